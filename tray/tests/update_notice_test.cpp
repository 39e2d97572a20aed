// Update notices: what a notice's XML reads as, the listener on a real notice pipe (every kind, bad notices
// skipped, a broken pipe opened again, a cancel while a read waits), and the pipe's overlapped reads.
#include <gmock/gmock.h>
#include <platform/services/notice_pipe.h>

#include <condition_variable>
#include <mutex>

#include "tray/common_update.h"
#include "tray/update_listener.h"
#include "tray_test.h"

namespace {

using CommonUpdate::notice_ptr;
using ::testing::HasSubstr;

// What an observer heard, one line per notice.
class transcript : public CommonUpdate::Observer {
 public:
  // Each override passes its kind name and its extra fields, already formatted, to add, so a
  // notice becomes one comparable string; for example, on_progress with 100 and 400 adds the
  // fields "100/400".
  void on_idle(const CommonUpdate::Notice& n) override { add(L"Idle", n, L""); }
  void on_working(const CommonUpdate::Notice& n) override { add(L"Working", n, L""); }
  void on_progress(const CommonUpdate::Notice& n, std::uint64_t d, std::uint64_t t) override {
    add(L"Progress", n, std::to_wstring(d) + L"/" + std::to_wstring(t));
  }
  void on_check_complete(const CommonUpdate::Notice& n, double date, bool valid, const std::wstring& v) override {
    // When valid is false the date is replaced by "no date". The cast truncates the date, so
    // 45000.5 reads as 45000. The version always follows a space, so an absent Version leaves a
    // trailing space, as in "CheckComplete DNPRO I 45000 ".
    add(L"CheckComplete", n, (valid ? std::to_wstring(static_cast<long long>(date)) : L"no date") + L" " + v);
  }
  void on_download_complete(const CommonUpdate::Notice& n, const std::wstring& p) override {
    add(L"DownloadComplete", n, p);
  }
  void on_error(const CommonUpdate::Notice& n, std::int32_t code) override { add(L"Error", n, std::to_wstring(code)); }
  // One entry per observer call, in call order; heard reads only the first.
  std::vector<std::wstring> lines;

 private:
  void add(const wchar_t* kind, const CommonUpdate::Notice& n, const std::wstring& fields) {
    // Product and Path are always joined with spaces even when empty, so a Working notice with an
    // empty Path gives "Working DNPRO ". Only an empty fields string adds no separator.
    lines.push_back(std::wstring(kind) + L" " + n.Product + L" " + n.Path + (fields.empty() ? L"" : L" " + fields));
  }
};

// Visits the notice with a fresh transcript and returns the first line it recorded; at(0) throws
// std::out_of_range if accept called no observer method.
std::wstring heard(const notice_ptr& n) {
  transcript t;
  n->accept(t);
  return t.lines.at(0);
}

// Every case is checked twice: once as parsed, and once after write_notice and a second parse, so
// the writer and the parser must agree on every field, including the escaped "&amp;" and the
// 64-bit maximum Total.
TEST(Notice, EveryKindReadsItsFields) {
  const struct {
    const wchar_t* xml;
    const wchar_t* heard;
  } cases[] = {
      {L"<Idle><Task><Product>DNPRO</Product><Path>Installer</Path></Task></Idle>", L"Idle DNPRO Installer"},
      {L"<Working><Task><Product>DNPRO</Product><Path></Path></Task></Working>", L"Working DNPRO "},
      {L"<Progress><Task><Product>DNPRO</Product><Path>Installer</Path></Task><Downloaded>100</Downloaded>"
       L"<Total>400</Total></Progress>",
       L"Progress DNPRO Installer 100/400"},
      {L"<Progress><Task><Product>P</Product><Path>x</Path></Task><Total>18446744073709551615</Total>"
       L"<Downloaded> 7 </Downloaded><Other a='1'/></Progress>",
       L"Progress P x 7/18446744073709551615"},
      {L"<CheckComplete><Task><Product>DNPRO</Product><Path>Installer</Path></Task><Date>45000.5</Date>"
       L"<Version>3.9.1</Version></CheckComplete>",
       L"CheckComplete DNPRO Installer 45000 3.9.1"},
      // The writer leaves out an empty Version or LocalPath: such a notice still reads.
      {L"<CheckComplete><Task><Product>DNPRO</Product><Path>I</Path></Task><Date>45000</Date></CheckComplete>",
       L"CheckComplete DNPRO I 45000 "},
      {L"<DownloadComplete><Task><Product>DNPRO</Product><Path>Installer</Path></Task>"
       L"<LocalPath>C:\\Updates\\setup &amp; more.msi</LocalPath></DownloadComplete>",
       L"DownloadComplete DNPRO Installer C:\\Updates\\setup & more.msi"},
      {L"<DownloadComplete><Task><Product>DNPRO</Product><Path>Installer</Path></Task></DownloadComplete>",
       L"DownloadComplete DNPRO Installer"},
      {L"<Error><Task><Product>DNPRO</Product><Path>Installer</Path></Task><Code>-2147467259</Code></Error>",
       L"Error DNPRO Installer -2147467259"},
  };
  CommonUpdate::notice_factory factory;
  for (const auto& c : cases) {
    // Each wchar_t is copied into a char, which reads correctly only because every case is ASCII.
    SCOPED_TRACE(std::string(c.xml, c.xml + std::wcslen(c.xml)));
    const notice_ptr n = CommonUpdate::parse_notice(factory, c.xml);
    EXPECT_EQ(heard(n), c.heard);
    // What the notice writes reads back as the same notice.
    EXPECT_EQ(heard(CommonUpdate::parse_notice(factory, CommonUpdate::write_notice(*n))), c.heard);
  }
  // A date that does not read keeps the notice, marked as having none.
  EXPECT_EQ(heard(CommonUpdate::parse_notice(
                factory,
                L"<CheckComplete><Task><Product>D</Product><Path>I</Path></Task><Date>soon</Date>"
                L"</CheckComplete>")),
            L"CheckComplete D I no date ");
}

// Parses twice with one factory and checks that the second parse leaves the first notice's fields
// untouched, and that the first notice's reference count is still 1.
TEST(Notice, AParsedNoticeIsItsOwnAndTheNextParseLeavesItAlone) {
  CommonUpdate::notice_factory factory;
  const notice_ptr first = CommonUpdate::parse_notice(
      factory,
      L"<DownloadComplete><Task><Product>A</Product><Path>B</Path></Task><LocalPath>C</LocalPath>"
      L"</DownloadComplete>");
  // The result is dropped at once; only its effect on the first notice matters.
  CommonUpdate::parse_notice(factory,
                             L"<DownloadComplete><Task><Product>X</Product><Path>Y</Path></Task></DownloadComplete>");
  EXPECT_EQ(heard(first), L"DownloadComplete A B C");
  EXPECT_EQ(first->reference_count(), 1);
}

// Each case must throw replay::exception_w whose text contains the reason. Downloaded -1 and "1x"
// fail as numbers, and Code 2147483648 is one past the largest int32. A duplicated Path, Task or
// Version, or a missing Downloaded, fails node selection.
TEST(Notice, MalformedNoticesAreRefusedWithTheirReason) {
  const struct {
    const wchar_t* xml;
    const char* reason;
  } cases[] = {
      {L"<Finished><Task><Product>DNPRO</Product><Path>I</Path></Task></Finished>",
       "Bad input data, unknown tag: Finished"},
      {L"", "Bad input data, unknown tag: "},
      {L"not xml at all", "Bad input data, unknown tag: "},
      // Product directly under the root, not under Task.
      {L"<Idle><Product>DNPRO</Product><Task><Path>I</Path></Task></Idle>", "Couldn't select node"},
      {L"<Idle><Task><Product>A</Product><Path>I</Path><Path>J</Path></Task></Idle>", "Couldn't select node"},
      {L"<Idle><Task><Product>A</Product><Path>I</Path></Task><Task/></Idle>", "Couldn't select node"},
      {L"<Progress><Task><Product>A</Product><Path>I</Path></Task><Total>4</Total></Progress>", "Couldn't select node"},
      {L"<Progress><Task><Product>A</Product><Path>I</Path></Task><Downloaded>-1</Downloaded><Total>4</Total>"
       L"</Progress>",
       "Bad number in Downloaded"},
      {L"<Progress><Task><Product>A</Product><Path>I</Path></Task><Downloaded>1x</Downloaded><Total>4</Total>"
       L"</Progress>",
       "Bad number in Downloaded"},
      {L"<Error><Task><Product>A</Product><Path>I</Path></Task><Code>2147483648</Code></Error>", "Bad number in Code"},
      {L"<CheckComplete><Task><Product>A</Product><Path>I</Path></Task><Version>1</Version><Version>2</Version>"
       L"<Date>1</Date></CheckComplete>",
       "Couldn't select node"},
  };
  CommonUpdate::notice_factory factory;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xml, c.xml + std::wcslen(c.xml)));
    try {
      CommonUpdate::parse_notice(factory, c.xml);
      // ADD_FAILURE rather than an assertion, so the remaining cases still run.
      ADD_FAILURE() << "parsed";
    } catch (const replay::exception_w& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.reason));
    }
  }
}

// ---- the listener on a real pipe ------------------------------------------------------------------------------

class collector : public Toolkit::MessageConsumer<notice_ptr> {
 public:
  // Runs on the listener's thread. The lock guards got_ and throw_next_ against the test thread. A
  // pending throw_next_ is cleared before throwing, so exactly one notice is lost and later ones
  // are recorded. The notify follows the push so a waiter sees the new size.
  void consume(const notice_ptr& n) override {
    std::lock_guard g(lock_);
    if (throw_next_) {
      throw_next_ = false;
      throw replay::exception_w(L"consumer is busy");
    }
    got_.push_back(heard(n));
    changed_.notify_all();
  }
  // Returns false if fewer than n notices arrive within 20 seconds. The predicate makes spurious
  // wakeups harmless.
  bool wait_for(std::size_t n) {
    std::unique_lock g(lock_);
    return changed_.wait_for(g, std::chrono::seconds(20), [&] { return got_.size() >= n; });
  }
  // Returns a copy taken under the lock, so the caller can inspect it while the listener keeps
  // appending.
  std::vector<std::wstring> got() {
    std::lock_guard g(lock_);
    return got_;
  }
  void throw_next() {
    std::lock_guard g(lock_);
    throw_next_ = true;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::wstring> got_;
  bool throw_next_ = false;
};

// Shared by every Listener test that runs its own notice_server.
const wchar_t pipe[] = L"\\\\.\\pipe\\test_update_notices";

class Listener : public tray_test::fixture {
 protected:
  // Builds the notice XML with Path fixed to "Installer"; each pair in fields becomes an extra
  // element.
  std::string notice(const wchar_t* kind, const wchar_t* product = L"DNPRO",
                     const std::vector<std::pair<std::wstring, std::wstring>>& fields = {}) {
    return platform::services::notice_xml(kind, product, L"Installer", fields);
  }
  collector consumer_;
};

// Of the notices sent before the throw, only Working, Progress and CheckComplete arrive. KSPRO
// goes to other subscribers, and three are skipped. After the throw, Idle is lost and
// DownloadComplete and Error arrive, making five in all. The listener subscribes as "dnpro" yet
// hears "DNPRO" notices.
TEST_F(Listener, HearsEveryKindOfItsProductInOrderAndSkipsWhatItCannotUse) {
  platform::services::notice_server server(pipe);
  service::update_listener listener(pipe, L"dnpro", consumer_);
  ASSERT_TRUE(server.wait_for_subscribers(1, std::chrono::seconds(20)));

  EXPECT_TRUE(server.publish(L"DNPRO", notice(L"Working")));
  EXPECT_TRUE(server.publish(L"KSPRO", notice(L"Working", L"KSPRO")));  // another product's subscribers only
  EXPECT_TRUE(server.publish(L"DNPRO", notice(L"Progress", L"DNPRO", {{L"Downloaded", L"100"}, {L"Total", L"400"}})));
  // Too long for the reader: its rest is dropped, and the listener goes on with the next notice.
  std::string big = notice(L"Idle");
  // The 6000 spaces go just before the last 7 characters, the closing "</Idle>", so the XML stays
  // well formed but exceeds the reader's 5120 limit.
  big.insert(big.size() - 7, std::string(6000, ' '));
  // The checked publish refuses the oversized message; publish_unchecked then sends it anyway.
  EXPECT_FALSE(server.publish(L"DNPRO", big));
  server.publish_unchecked(L"DNPRO", big);
  server.publish_unchecked(L"DNPRO", "<Finished><Task><Product>DNPRO</Product><Path>I</Path></Task></Finished>");
  server.publish_unchecked(L"DNPRO", "<Idle><Product>DNPRO</Product></Idle>");
  EXPECT_TRUE(server.publish(L"DNPRO", notice(L"CheckComplete", L"DNPRO", {{L"Date", L"45000"}, {L"Version", L"4"}})));
  // Waiting for the first three before arming throw_next makes the throw land on the following
  // Idle, not on an earlier notice.
  ASSERT_TRUE(consumer_.wait_for(3));
  consumer_.throw_next();  // a consumer's failure is logged and the next notice read
  EXPECT_TRUE(server.publish(L"DNPRO", notice(L"Idle")));
  EXPECT_TRUE(server.publish(L"DNPRO", notice(L"DownloadComplete", L"DNPRO", {{L"LocalPath", L"C:\\u.msi"}})));
  EXPECT_TRUE(server.publish(L"DNPRO", notice(L"Error", L"DNPRO", {{L"Code", L"-5"}})));
  ASSERT_TRUE(consumer_.wait_for(5));
  EXPECT_EQ(consumer_.got(),
            (std::vector<std::wstring>{L"Working DNPRO Installer", L"Progress DNPRO Installer 100/400",
                                       L"CheckComplete DNPRO Installer 45000 4",
                                       L"DownloadComplete DNPRO Installer C:\\u.msi", L"Error DNPRO Installer -5"}));
  // The skipped notices are logged in send order: the oversized one, the unknown Finished tag,
  // then the Idle with Product outside Task.
  const auto skipped = logged("skipped notice: ");
  ASSERT_EQ(skipped.size(), 3u);
  EXPECT_THAT(skipped[0], HasSubstr("longer than 5120"));
  EXPECT_THAT(skipped[1], HasSubstr("Bad input data, unknown tag: Finished"));
  EXPECT_THAT(skipped[2], HasSubstr("Couldn't select node"));
  EXPECT_EQ(logged("consumer error: consumer is busy").size(), 1u);
}

// With no server on the pipe, the constructor throws rather than returning a listener that never
// hears anything.
TEST_F(Listener, WithoutTheServiceTheConstructorSaysSo) {
  try {
    service::update_listener listener(L"\\\\.\\pipe\\nobody_serves_this", L"DNPRO", consumer_);
    ADD_FAILURE() << "connected";
  } catch (const replay::exception_w& e) {
    EXPECT_THAT(e.what(), HasSubstr("Failed to connect to update notification service"));
  }
}

TEST_F(Listener, StopsPromptlyWhileAReadWaitsAndComesBackAfterTheServiceRestarts) {
  auto server = std::make_unique<platform::services::notice_server>(pipe);
  {
    service::update_listener listener(pipe, L"DNPRO", consumer_);
    ASSERT_TRUE(server->wait_for_subscribers(1, std::chrono::seconds(20)));
    // The service goes and comes back: the listener subscribes again and hears the new one.
    server.reset();
    server = std::make_unique<platform::services::notice_server>(pipe);
    ASSERT_TRUE(server->wait_for_subscribers(1, std::chrono::seconds(20)));
    server->publish(L"DNPRO", notice(L"Working"));
    ASSERT_TRUE(consumer_.wait_for(1));
    EXPECT_EQ(logged("update listener: connected again").size(), 1u);
    // Leaving the scope stops the listener while its read waits; the cancelled read is waited for, so that
    // nothing writes into the reader's buffer afterwards (the sanitizer would see it).
  }
  // At most one thread error may be logged while the listener stops.
  EXPECT_TRUE(logged("thread error:").size() <= 1u);
  // The listener is gone, so this Idle must not reach the consumer and the count stays at 1.
  server->publish(L"DNPRO", notice(L"Idle"));
  EXPECT_EQ(consumer_.got().size(), 1u);
}

// ---- overlapped pipe reads ------------------------------------------------------------------------------------

TEST_F(Listener, ACancelledReadCompletesAbortedAndLeavesTheMessageForTheNextRead) {
  platform::services::notice_server server(pipe);
  // A raw overlapped client on the same pipe, to check the reads the listener relies on.
  const HANDLE h = CreateFileW(pipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Message mode makes each ReadFile return at most one message and report ERROR_MORE_DATA when it
  // does not fit.
  DWORD mode = PIPE_READMODE_MESSAGE;
  ASSERT_TRUE(SetNamedPipeHandleState(h, &mode, nullptr, nullptr));
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED o{};
  o.hEvent = event;
  DWORD n = 0;
  // Writing the product name subscribes this client. The assertion requires the overlapped write
  // to complete at once.
  ASSERT_TRUE(WriteFile(h, "DNPRO", 5, &n, &o));
  ASSERT_TRUE(server.wait_for_subscribers(1, std::chrono::seconds(20)));

  char buffer[16] = {};
  // Nothing is published yet, so the read stays pending.
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &n, &o));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  // With bWait FALSE the call only polls, so a still-pending read gives ERROR_IO_INCOMPLETE.
  EXPECT_FALSE(GetOverlappedResult(h, &o, &n, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  EXPECT_TRUE(CancelIoEx(h, &o));
  // With bWait TRUE the call waits until the cancelled read has finished. Only then may buffer and
  // o be reused.
  EXPECT_FALSE(GetOverlappedResult(h, &o, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  // The manual-reset event stays signalled after the aborted completion.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(CancelIoEx(h, &o));  // nothing pending any more
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));

  // A message longer than the buffer: the buffer's worth with ERROR_MORE_DATA, then the rest.
  // (A Unix socket's send has queued the message at the reader's end when it returns.)
  server.publish(L"DNPRO", std::string("0123456789abcdefXYZ"));
  // The message is 19 bytes and the buffer 16, so this read returns the first 16 bytes with
  // ERROR_MORE_DATA, and the next read returns the remaining 3.
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &n, &o));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(std::string(buffer, n), "0123456789abcdef");
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, &o));
  EXPECT_EQ(std::string(buffer, n), "XYZ");
  CloseHandle(event);
  CloseHandle(h);
}

}  // namespace
