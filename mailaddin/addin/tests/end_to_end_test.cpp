// The add-in in the real mail client, on a machine made by setup: the client program loads the add-in through
// the registry, the engine service scans, mail delivered into the Maildir is handled, the client unloads the
// add-in when it closes, and killing the client in the middle of rewrites never loses a message.
#include <gtest/gtest.h>
#include <objbase.h>
#include <platform/gravik/engine.h>
#include <platform/outlook_install.h>
#include <platform/outlook_message.h>
#include <platform/paths.h>
#include <platform/shell_record.h>
#include <platform/testing/browser.h>
#include <platform/testing/screen_session.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "core/engine/tests/engine_fixture.h"
#include "mailaddin/mime/entity.h"
#include "platform/programs/setup/setup.h"

namespace {

using namespace std::chrono_literals;
using platform::outlook::message;

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The decoded texts of the message's parts of the type, joined, with bare line feeds.
std::wstring texts_of(const std::string& text, const std::string& type) {
  auto root = replay::internet::message2::entity::parse(text);
  std::wstring out;
  for (auto* part : root->find_parts(type, true))
    for (wchar_t c : part->get_text())
      if (c != L'\r') out += c;
  return out;
}

std::string b64(const std::string& bytes) {
  static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {a[v >> 18], a[(v >> 12) & 63], i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=', '='};
  }
  return out;
}

std::string mail(const std::string& id, const std::string& middle, const std::string& middle_disposition) {
  return "From: Ann <ann@example.com>\nTo: Bob <bob@example.com>, carol@example.com\n"
         "Date: Sat, 12 Dec 2026 09:30:00 +0000\nSubject: Figures " +
         id + "\nMessage-ID: <" + id +
         "@example.com>\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"o\"\n\n"
         "--o\nContent-Type: multipart/alternative; boundary=\"a\"\n\n"
         "--a\nContent-Type: text/plain\n\nSee attached.\n"
         "--a\nContent-Type: text/html\n\n<html><body><p>See attached.</p></body></html>\n--a--\n"
         "--o\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=\"report.pdf\"\n"
         "Content-Transfer-Encoding: base64\n\n" +
         b64(std::string(100 * 1024, 'r')) +
         "\n--o\nContent-Type: application/octet-stream\nContent-Disposition: attachment; " + middle_disposition +
         "\nContent-Transfer-Encoding: base64\n\n" + b64(middle) +
         "\n--o\nContent-Type: text/csv\nContent-Disposition: attachment; "
         "filename=\"figures.csv\"\n\na,b\n1,2\n--o--\n";
}

class end_to_end : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    std::ostringstream report;
    platform::programs::setup::make_machine({}, report);
    maildir = platform::paths::to_host(platform::outlook::maildir_path()).host;
    // An infected mail's notice starts the tray when none runs, and that tray would outlive the test: only the
    // tray's own test keeps the program, and stops what it starts.
    if (!with_tray()) std::filesystem::remove(platform::paths::to_host(tray_program()).host);
  }
  virtual bool with_tray() const { return false; }
  static std::wstring tray_program() {
    return platform::programs::setup::program_folder(platform::programs::setup::editions()[1]) + L"ksproTray.exe";
  }
  void TearDown() override {
    if (client.hProcess != nullptr) stop_client(true);
    browser_.reset();
    screen_.reset();
    EXPECT_TRUE(platform::gravik::stop_service());
    machine_test::TearDown();
  }

  void start_client() {
    std::wstring command = L"\"" + std::wstring(platform::outlook::client_program_path) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    ASSERT_TRUE(CreateProcessW(platform::outlook::client_program_path, command.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &si, &client));
    const std::size_t connected = journal_count("add-in DNOutlook.OutlookAddIn connected");
    ASSERT_TRUE(wait_for([&] { return journal_count("add-in DNOutlook.OutlookAddIn connected") > connected_before_; }))
        << journal();
    connected_before_ = journal_count("add-in DNOutlook.OutlookAddIn connected");
    (void)connected;
  }
  // Asks the client to close (or kills it) and waits for its end.
  void stop_client(bool kill) {
    if (kill) {
      TerminateProcess(client.hProcess, 9);
    } else {
      HWND window = FindWindowW(L"MailClientMainWindow", nullptr);
      ASSERT_NE(window, nullptr);
      std::wstring quit = L"/quit";
      COPYDATASTRUCT data{0, static_cast<DWORD>(quit.size() * sizeof(wchar_t)), quit.data()};
      SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    }
    EXPECT_EQ(WaitForSingleObject(client.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(client.hThread);
    CloseHandle(client.hProcess);
    client = {};
  }
  void deliver(const std::string& name, const std::string& text) {
    const auto tmp = maildir / "tmp" / (name + ".delivering");
    std::ofstream(tmp, std::ios::binary) << text;
    std::filesystem::rename(tmp, maildir / "new" / name);
  }
  std::filesystem::path stored(const std::string& id) {
    for (const auto& e : std::filesystem::directory_iterator(maildir / "cur"))
      if (e.path().filename().string().rfind(id + ":", 0) == 0) return e.path();
    return {};
  }
  std::string journal() { return read(platform::paths::to_host(platform::outlook::journal_path).host); }
  std::size_t journal_count(const std::string& line) {
    std::istringstream in(journal());
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
  }
  bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  // The machine's screen for the programs started from now on, when a browser can draw it (the tests run without
  // it otherwise).
  void show_screen() {
    if (platform::testing::browser::program()) screen_.emplace(SCREEN_SERVER_PATH);
  }
  // Saves what the screen shows once the mail client's window with `title` is on it (test-artefacts/mail-client).
  void screenshot(const std::string& name, const std::string& title) {
    if (!screen_) return;
    if (!browser_) {
      const std::string address = screen_->address();
      ASSERT_FALSE(address.empty()) << "no screen server";
      browser_.emplace();
      page_ = browser_->open(address);
    }
    const std::string shown = "[...document.querySelectorAll('.window .title .text')].some(t => t.textContent === " +
                              platform::screen::json::quoted(title) + ")";
    EXPECT_TRUE(browser_->wait_for(page_, shown, nullptr)) << "the screen shows no window " << title;
    const auto file = std::filesystem::path(ARTEFACTS_DIR) / (name + ".png");
    std::filesystem::create_directories(file.parent_path());
    browser_->screenshot(page_, file);
  }

  std::filesystem::path maildir;
  std::optional<platform::testing::screen_session> screen_;
  std::optional<platform::testing::browser> browser_;
  std::string page_;
  PROCESS_INFORMATION client{};
  std::size_t connected_before_ = 0;
};

}  // namespace

TEST_F(end_to_end, the_client_loads_the_add_in_which_cures_infected_mail_and_leaves_clean_mail_alone) {
  start_client();
  const std::string infected = mail("m1", engine_testing::eicar(), "filename=\"eicar.com\"");
  const std::string clean = mail("m2", "harmless bytes", "filename*=UTF-8''r%C3%A9sum%C3%A9.bin");
  const std::string named = mail("m3", engine_testing::eicar(), "filename*=UTF-8''%D0%B2%D0%B8%D1%80%D1%83%D1%81.com");
  deliver("1.m1", infected);
  deliver("2.m2", clean);
  deliver("3.m3", named);
  ASSERT_TRUE(wait_for([&] {
    for (const char* id : {"1.m1", "3.m3"}) {
      const auto p = stored(id);
      if (p.empty() || message(read(p)).header("Subject").rfind(L"[Virus removed by ", 0) != 0) return false;
    }
    return true;
  })) << journal();

  const message original(infected);
  const message cured(read(stored("1.m1")));
  ASSERT_EQ(cured.attachments().size(), 2u);
  EXPECT_EQ(cured.attachment_bytes(0), original.attachment_bytes(0)) << "100 KB of report, byte for byte";
  EXPECT_EQ(cured.attachment_bytes(1), original.attachment_bytes(2));
  // The texts of the English language file setup installed (the user's language is English).
  EXPECT_EQ(cured.header("Subject"), L"[Virus removed by Corvanel Helvanto] Figures m1");
  ASSERT_EQ(cured.recipients().size(), 2u);
  EXPECT_EQ(cured.recipients()[1].address, L"carol@example.com");
  const std::wstring plain = texts_of(cured.raw(), "text/plain");
  EXPECT_EQ(
      plain.rfind(L"Attached files contained viruses and were removed:\neicar.com was infected with EICAR-Test-File\n",
                  0),
      0u)
      << cured.raw();
  EXPECT_NE(plain.find(L"See attached."), std::wstring::npos);
  EXPECT_NE(texts_of(cured.raw(), "text/html").find(L"<body>\n<!-- Kestrune Signature -->"), std::wstring::npos)
      << cured.raw();
  EXPECT_NE(texts_of(read(stored("3.m3")), "text/plain")
                .find(L"\u0432\u0438\u0440\u0443\u0441.com was infected with EICAR-Test-File"),
            std::wstring::npos)
      << "the RFC 2231 name, decoded";
  EXPECT_EQ(read(stored("2.m2")), clean) << "a clean mail is never rewritten";

  stop_client(false);
  const std::string j = journal();
  EXPECT_NE(j.find("add-in DNOutlook.OutlookAddIn disconnected"), std::string::npos) << j;
  EXPECT_NE(j.find("DNOutlook.dll unloaded"), std::string::npos) << j;
  const auto number_after = [&](const std::string& label) {
    const auto at = j.rfind(label);
    return at == std::string::npos ? -1 : std::stoi(j.substr(at + label.size()));
  };
  EXPECT_GT(number_after("threads before add-ins: "), 0) << j;
  EXPECT_EQ(number_after("threads at exit: "), number_after("threads before add-ins: "))
      << "no thread of the add-in is left: " << j;

  // Unregistration removes what registration wrote.
  EXPECT_EQ(platform::outlook::run_regsvr32(platform::outlook::add_in_path, true), 0);
  CLSID clsid{};
  EXPECT_NE(CLSIDFromProgID(L"DNOutlook.OutlookAddIn", &clsid), S_OK);
}

namespace {

std::string uuencoded(const std::string& name, const std::string& bytes) {
  const auto put = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : ' ' + v); };
  std::string out = "begin 644 " + name + "\n";
  for (std::size_t at = 0; at < bytes.size(); at += 45) {
    const std::string line = bytes.substr(at, 45);
    out += put(static_cast<unsigned>(line.size()));
    for (std::size_t i = 0; i < line.size(); i += 3) {
      unsigned v = static_cast<unsigned char>(line[i]) << 16;
      if (i + 1 < line.size()) v |= static_cast<unsigned char>(line[i + 1]) << 8;
      if (i + 2 < line.size()) v |= static_cast<unsigned char>(line[i + 2]);
      out += {put(v >> 18), put((v >> 12) & 63), put((v >> 6) & 63), put(v & 63)};
    }
    out += "\n";
  }
  return out + "`\nend\n";
}

// True when a reader can still get `bytes` out of the message: as a part's decoded body, as a uuencoded block, or
// as the client's attachment.
bool still_decodable(const std::string& text, const std::string& bytes) {
  replay::internet::message2::parse_options options;
  options.uuencoded = replay::internet::message2::uuencoded_blocks::as_attachments;
  const auto root = replay::internet::message2::entity::parse(text, options);
  for (const auto* part : root->find_parts("", false))
    if (part->body == bytes || part->body == bytes + "\r\n") return true;
  const message m(text);
  for (std::size_t i = 0; i < m.attachments().size(); ++i)
    if (!m.attachments()[i].unreadable && m.attachment_bytes(i) == bytes) return true;
  return text.find(b64(bytes).substr(0, 40)) != std::string::npos ||
         text.find(uuencoded("x", bytes).substr(16, 40)) != std::string::npos;
}

}  // namespace

// Infected files a person can open from a mail in ways other than a plain attachment: the client shows each as
// an attachment, the add-in scans and deletes it, and nothing of the file is left in the stored mail.
TEST_F(end_to_end, infected_files_hidden_by_format_tricks_are_found_and_removed) {
  const std::string eicar = engine_testing::eicar();
  const std::string head = "From: Ann <ann@example.com>\nTo: Bob <bob@example.com>\nMIME-Version: 1.0\n";
  const std::string file_part = "Content-Type: application/octet-stream\nContent-Disposition: attachment; "
                                "filename=\"eicar.com\"\nContent-Transfer-Encoding: base64\n\n" +
                                b64(eicar) + "\n";
  std::string deep = "Content-Type: multipart/mixed; boundary=\"d0\"\n\n";
  for (int i = 0; i < 40; ++i)
    deep += "--d" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=\"d" + std::to_string(i + 1) + "\"\n\n";
  deep += "--d40\nContent-Type: text/plain\n\ndeep\n--d40\n" + file_part + "--d40--\n";
  for (int i = 39; i >= 0; --i) deep += "--d" + std::to_string(i) + "--\n";
  const std::vector<std::pair<std::string, std::string>> mails = {
      {"single", head + "Subject: single\nContent-Type: application/octet-stream; name=\"eicar.com\"\n"
                        "Content-Transfer-Encoding: base64\n\n" + b64(eicar) + "\n"},
      {"forwarded", head + "Subject: forwarded\nContent-Type: multipart/mixed; boundary=\"o\"\n\n--o\n"
                           "Content-Type: text/plain\n\nSee the forwarded mail.\n--o\nContent-Type: message/rfc822\n\n"
                           "From: Carol <carol@example.com>\nSubject: original\nMIME-Version: 1.0\n"
                           "Content-Type: multipart/mixed; boundary=\"i\"\n\n--i\nContent-Type: text/plain\n\nHere.\n"
                           "--i\n" + file_part + "--i--\n--o--\n"},
      {"uuencoded", head + "Subject: uuencoded\nContent-Type: text/plain\n\nThe file:\n" + uuencoded("eicar.com", eicar) +
                        "Regards.\n"},
      {"xuuencode", head + "Subject: xuuencode\nContent-Type: multipart/mixed; boundary=\"o\"\n\n--o\n"
                           "Content-Type: text/plain\n\nAttached.\n--o\nContent-Type: application/octet-stream; "
                           "name=\"eicar.com\"\nContent-Transfer-Encoding: x-uuencode\n\n" +
                           uuencoded("eicar.com", eicar) + "--o--\n"},
      {"deep", head + "Subject: deep\n" + deep},
      {"unclosed", head + "Subject: unclosed\nContent-Type: multipart/mixed; boundary=\"o\"\n\n--o\n"
                          "Content-Type: text/plain\n\nAttached.\n--o\n" + file_part},
  };
  for (const auto& [id, text] : mails) ASSERT_TRUE(still_decodable(text, eicar)) << id << ": the probe itself";

  start_client();
  for (const auto& [id, text] : mails) deliver(id, text);
  ASSERT_TRUE(wait_for([&] {
    for (const auto& [id, text] : mails) {
      const auto p = stored(id);
      if (p.empty() || message(read(p)).header("Subject").rfind(L"[Virus removed by ", 0) != 0) return false;
    }
    return true;
  })) << journal();
  for (const auto& [id, text] : mails) {
    const std::string cured = read(stored(id));
    EXPECT_FALSE(still_decodable(cured, eicar)) << id << ":\n" << cured;
    EXPECT_NE(texts_of(cured, "text/plain").find(L"eicar.com was infected with EICAR-Test-File"), std::wstring::npos)
        << id << ":\n" << cured;
  }
  const std::string forwarded = read(stored("forwarded"));
  EXPECT_NE(forwarded.find("Subject: original"), std::string::npos) << "the forwarded mail stays, less the file";
  EXPECT_NE(forwarded.find("Here."), std::string::npos);
  stop_client(false);
}

// A cured mail gets the prefix in the user's language whatever its text: also when it has no text part of its own
// (every text part is an attached file). A body that only carries a name is the mail's text and gets the block.
TEST_F(end_to_end, a_cured_mail_without_text_of_its_own_is_marked_in_the_users_language) {
  const std::string head = "From: Ann <ann@example.com>\nTo: Bob <bob@example.com>\nMIME-Version: 1.0\n";
  const std::string infected = "--o\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
                               "filename=\"eicar.com\"\nContent-Transfer-Encoding: base64\n\n" +
                               b64(engine_testing::eicar()) + "\n";
  start_client();
  deliver("1.notext", head + "Subject: no text\nContent-Type: multipart/mixed; boundary=\"o\"\n\n" + infected +
                          "--o\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"notes.txt\"\n\n"
                          "notes\n--o--\n");
  deliver("2.named", head + "Subject: named body\nContent-Type: multipart/mixed; boundary=\"o\"\n\n"
                            "--o\nContent-Type: text/plain; name=\"body.txt\"\n\nSee attached.\n" + infected + "--o--\n");
  ASSERT_TRUE(wait_for([&] {
    for (const char* id : {"1.notext", "2.named"}) {
      const auto p = stored(id);
      if (p.empty()) return false;
      const std::wstring subject = message(read(p)).header("Subject");
      if (subject.rfind(L"[", 0) != 0 && subject.rfind(L"*", 0) != 0) return false;  // not marked yet
    }
    return true;
  })) << journal();
  const message notext(read(stored("1.notext")));
  EXPECT_EQ(notext.header("Subject"), L"[Virus removed by Corvanel Helvanto] no text");
  EXPECT_EQ(notext.attachments().size(), 1u);
  EXPECT_NE(notext.raw().find("\nnotes\n"), std::string::npos) << "the attached text is not changed";
  const message named(read(stored("2.named")));
  EXPECT_EQ(named.header("Subject"), L"[Virus removed by Corvanel Helvanto] named body");
  EXPECT_EQ(texts_of(named.raw(), "text/plain")
                .rfind(L"Attached files contained viruses and were removed:\neicar.com was infected with "
                       L"EICAR-Test-File\n",
                       0),
            0u)
      << named.raw();
  stop_client(false);
}

TEST_F(end_to_end, killing_the_client_during_rewrites_loses_no_mail) {
  const int mails = 6;
  for (int i = 0; i < mails; ++i) {
    start_client();
    const std::string id = "k" + std::to_string(i);
    deliver(id, mail(id, engine_testing::eicar(), "filename=\"eicar.com\""));
    // Wait until the rewrite has begun (the mail was taken), then kill at a different moment each time.
    ASSERT_TRUE(wait_for([&] { return !stored(id).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(40 * i));
    stop_client(true);
  }
  for (int i = 0; i < mails; ++i) {
    const std::string id = "k" + std::to_string(i);
    const auto path = stored(id);
    ASSERT_FALSE(path.empty()) << id << " was lost";
    const message m(read(path));
    EXPECT_EQ(m.header("Message-ID"), L"<" + std::wstring(id.begin(), id.end()) + L"@example.com>")
        << "a whole message";
    EXPECT_GE(m.attachments().size(), 2u);
  }
}

TEST_F(end_to_end, the_block_and_the_prefix_speak_the_users_language_and_fall_back_to_english) {
  // A German language file beside the English one setup installed (in the product's language folder, above the
  // add-in's "Clients" folder), and the user's language German.
  const auto languages = platform::paths::to_host(L"C:\\Program Files\\Corvanel\\Corvanel Helvanto\\Languages").host;
  ASSERT_TRUE(std::filesystem::exists(languages / "Language_EN.xml"));
  std::ofstream(languages / "Language_DE.xml")
      << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<strings>\n"
         "  <string id=\"File_Languagename\">Deutsch</string>\n"
         "  <string id=\"File_Languagename_EN\">German</string>\n"
         "  <string id=\"MAIL_FOREHEAD_WARNING\">Angeh\xc3\xa4ngte Dateien enthielten Viren und wurden entfernt:\n"
         "</string>\n"
         "  <string id=\"MAIL_FOREHEAD_INFECTED_BY\">war infiziert mit</string>\n"
         "  <string id=\"MAIL_INFECTED\">[VIRUS |ProductName|]</string>\n</strings>\n";
  config::initialize(GetModuleHandleW(nullptr));  // the add-in's own strings: its data folders
  config::product(config::product_cfg_path()).set_language(L"DE");

  show_screen();
  start_client();
  deliver("1.de", mail("de1", engine_testing::eicar(), "filename=\"eicar.com\""));
  ASSERT_TRUE(wait_for([&] {
    const auto p = stored("1.de");
    return !p.empty() && message(read(p)).header("Subject").rfind(L"[", 0) == 0;
  })) << journal();
  const message cured(read(stored("1.de")));
  EXPECT_EQ(cured.header("Subject"), L"[VIRUS Corvanel Helvanto] Figures de1");
  const std::wstring plain = texts_of(cured.raw(), "text/plain");
  EXPECT_EQ(plain.rfind(L"Angeh\u00e4ngte Dateien enthielten Viren und wurden entfernt:\n"
                        L"eicar.com war infiziert mit EICAR-Test-File\n",
                        0),
            0u)
      << plain;
  // What German lacks comes from the fixed English texts.
  EXPECT_NE(plain.find(L"Your system is still safe because you use Corvanel Helvanto."), std::wstring::npos) << plain;
  screenshot("inbox_german_user", "Inbox (1) - Mail Client");
  stop_client(false);
}

// The virus edition's tray, started as the installation starts it, shows the balloon for the deleted attachment:
// the add-in starts a second tray process with the notice, which hands it to the running tray. The name comes in
// RFC 2231 form, is not ASCII and holds a character the notice's XML must escape.
class end_to_end_with_tray : public end_to_end {
 protected:
  bool with_tray() const override { return true; }
};

TEST_F(end_to_end_with_tray, the_tray_shows_the_deleted_attachment_naming_the_file_and_the_infection) {
  show_screen();
  std::wstring line = L"\"" + tray_program() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION tray{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &tray));
  const auto tray_icon_shown = [&] {
    for (const auto& i : platform::shell::icons())
      if (i.pid == static_cast<int>(tray.dwProcessId)) return true;
    return false;
  };
  const auto stop_tray = [&] {
    TerminateProcess(tray.hProcess, 9);
    WaitForSingleObject(tray.hProcess, 20000);
    CloseHandle(tray.hThread);
    CloseHandle(tray.hProcess);
  };
  if (!wait_for(tray_icon_shown)) {
    stop_tray();
    FAIL() << "the tray never showed its icon";
  }

  start_client();
  // The screen is watched from before the mail comes, so that it shows the balloon when the tray raises it.
  screenshot("inbox_empty", "Inbox (0) - Mail Client");
  const std::wstring name = L"\u0432\u0438\u0440\u0443\u0441 & co.com";
  deliver("0.t", mail("t0", "harmless bytes", "filename=\"notes.bin\""));
  // The infected attachment's name, then a second infected attachment in the place of the csv: one notice names
  // both, so one balloon shows the first and, with no room left for the second, "..." (the tray's log names it).
  std::string two = mail("t1", engine_testing::eicar(), "filename*=UTF-8''%D0%B2%D0%B8%D1%80%D1%83%D1%81%20%26%20co.com");
  const std::string csv = "Content-Type: text/csv\nContent-Disposition: attachment; filename=\"figures.csv\"\n\na,b\n1,2\n";
  ASSERT_NE(two.find(csv), std::string::npos);
  two.replace(two.find(csv), csv.size(),
              "Content-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"second.com\"\n"
              "Content-Transfer-Encoding: base64\n\n" + b64(engine_testing::eicar()) + "\n");
  deliver("1.t", two);
  const auto balloon_shown = [&] {
    for (const auto& b : platform::shell::balloons())
      if (b.pid == static_cast<int>(tray.dwProcessId) && b.text.find(name) != std::wstring::npos &&
          b.text.size() > 4 && b.text.compare(b.text.size() - 4, 4, L"\n...") == 0)
        return true;
    return false;
  };
  // What the tray wrote about the notice: also whether this tray knows the switch at all.
  std::filesystem::path tray_log_file;
  for (const auto& e : std::filesystem::recursive_directory_iterator(machine_root()))
    if (e.path().filename() == "Tray.log.txt") tray_log_file = e.path();
  const auto unknown_switch = [&] {
    const std::string log = read(tray_log_file);
    return log.find("not handled yet: /attach_deleted") != std::string::npos ||
           log.find("not recognized: /attach_deleted") != std::string::npos;
  };
  wait_for([&] { return balloon_shown() || unknown_switch(); });
  const bool shown = balloon_shown();
  ASSERT_TRUE(wait_for([&] { return !stored("1.t").empty(); }));
  screenshot("inbox_with_tray_notice", "Inbox (2) - Mail Client");
  const std::string tray_log = read(tray_log_file);
  stop_client(false);
  std::vector<platform::shell::balloon> balloons;
  for (const auto& b : platform::shell::balloons())
    if (b.pid == static_cast<int>(tray.dwProcessId)) balloons.push_back(b);
  stop_tray();

  EXPECT_NE(texts_of(read(stored("1.t")), "text/plain").find(name + L" was infected with EICAR-Test-File"),
            std::wstring::npos);
  // A tray that does not know the notice is a missing feature: the test fails, it does not skip.
  ASSERT_TRUE(shown) << (unknown_switch() ? "the tray does not handle the deleted-attachment notice: " : "")
                     << tray_log;
  const auto& b = balloons.back();
  EXPECT_NE(b.text.find(L"EICAR-Test-File"), std::wstring::npos) << "the infection is named";
  EXPECT_NE(tray_log.find("File name: <second.com>, infection name: <EICAR-Test-File>"), std::string::npos)
      << "one notice named both: " << tray_log;
  EXPECT_FALSE(b.title.empty());
}
