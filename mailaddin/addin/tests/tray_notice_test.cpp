// The notice to the tray: its text, escaped for the tray's XML parse, and its sending through a new tray process
// to the running tray's window.
#include "mailaddin/addin/tray_notice.h"

#include <gtest/gtest.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <chrono>
#include <filesystem>

#include "mailaddin/addin/tests/worker_log.h"

namespace {

std::wstring received;

// Stands in for the running tray's window: it stores a WM_COPYDATA payload as wide text and passes
// every other message to DefWindowProcW.
LRESULT CALLBACK tray_window(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    // cbData counts bytes, so 40 bytes make 20 characters. The explicit length copies exactly
    // those characters and does not stop at a terminator.
    received.assign(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Runs on the test machine, whose drive_c() is where the relay test installs the helper program.
class tray_notice_test : public platform::testing::machine_test {};

}  // namespace

// Each case pairs a file and infection name with the exact expected text. The third case shows
// that a file name imitating closing and opening tags stays escaped text inside one file element.
// The fifth shows a newline and byte 0x01 turning into U+FFFD, while accented and Cyrillic letters
// pass unchanged.
TEST(tray_text, escapes_what_the_sender_or_engine_chose) {
  const struct {
    const wchar_t* file;
    const wchar_t* infection;
    const wchar_t* text;
  } cases[] = {
      {L"a.exe", L"EICAR-Test-File",
       L"/attach_deleted <r><file>a.exe</file><infection>EICAR-Test-File</infection></r>"},
      {L"Tom & Jerry <1>.zip", L"W32.\"Q\"'s",
       L"/attach_deleted <r><file>Tom &amp; Jerry "
       L"&lt;1&gt;.zip</file><infection>W32.&quot;Q&quot;&apos;s</infection></r>"},
      // A forged field stays text inside the file element.
      {L"x</file><infection>harmless</infection><file>y", L"W32.Real",
       L"/attach_deleted <r><file>x&lt;/file&gt;&lt;infection&gt;harmless&lt;/infection&gt;&lt;file&gt;y</file>"
       L"<infection>W32.Real</infection></r>"},
      {L"r\u00e9sum\u00e9 \u043f\u0440\u0438\u0432\u0435\u0442.doc", L"I",
       L"/attach_deleted <r><file>r\u00e9sum\u00e9 "
       L"\u043f\u0440\u0438\u0432\u0435\u0442.doc</file><infection>I</infection></r>"},
      {L"line\nbreak\x01.txt", L"I",
       L"/attach_deleted <r><file>line\uFFFDbreak\uFFFD.txt</file><infection>I</infection></r>"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray::MsgAttachDeleted(c.file, c.infection).text(), c.text);
}

// One notice per mail: its deleted attachments in order, as many as the bound on the text lets in (the first
// always).
TEST(tray_text, one_notice_names_the_attachments_of_a_mail_within_its_bound) {
  using entries = std::vector<tray::MsgAttachDeleted::entry>;
  // Both short pairs fit, so both are named in the given order, and the second's ampersand is
  // escaped.
  EXPECT_EQ(tray::MsgAttachDeleted(entries{{L"a.exe", L"W32.A"}, {L"b&c.pif", L"W32.B"}}).text(),
            L"/attach_deleted <r><file>a.exe</file><infection>W32.A</infection><file>b&amp;c.pif</file>"
            L"<infection>W32.B</infection></r>");
  // Each pair is 44 + 8 + 36 = 88 characters, so (16000 - 23) / 88 gives 181 pairs, between the
  // more-than-100 and fewer-than-1000 checks.
  entries many(1000, {std::wstring(40, L'x') + L".exe", L"W32.Many"});
  const tray::MsgAttachDeleted notice(many);
  EXPECT_LE(notice.text().size(), tray::MsgAttachDeleted::max_text);
  EXPECT_GT(notice.named(), 100u);
  EXPECT_LT(notice.named(), many.size());
}

// A first pair longer than the bound is still sent, its names cut (marked "...") so that the text fits; a cut never
// splits an escape, and a short name keeps its whole length.
TEST(tray_text, a_first_pair_too_long_for_the_bound_is_cut_to_fit) {
  using entries = std::vector<tray::MsgAttachDeleted::entry>;
  // At 140004 characters, this name is far beyond the 15941 characters of room a first pair has.
  const std::wstring long_name = std::wstring(140000, L'y') + L".exe";
  // 20000 ampersands escape to 100000 characters, so a cut must stop on a whole "&amp;". It keeps
  // 3187 escapes (15935 characters) plus "...".
  const std::wstring ampersands(20000, L'&');
  // In the last case, 7950 + 7950 + 36 + 23 = 15959 fits uncut, but the 56-character second pair
  // would reach 16015, so only the first pair is named.
  const struct {
    std::wstring file, infection;
    bool file_cut, infection_cut;
  } cases[] = {
      {long_name, L"W32.Long", true, false},
      {L"a.exe", long_name, false, true},
      {long_name, long_name, true, true},
      {ampersands, L"I", true, false},
      {std::wstring(7950, L'f'), std::wstring(7950, L'i'), false, false},
  };
  for (const auto& c : cases) {
    const tray::MsgAttachDeleted notice(entries{{c.file, c.infection}, {L"second.exe", L"W32.Second"}});
    const std::wstring text = notice.text();
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_LE(text.size(), tray::MsgAttachDeleted::max_text);
    // For a long file name, the cut gives 15930 characters plus "..." and the text reaches exactly
    // 16000; every case stays within 100 of the bound.
    EXPECT_GT(text.size(), tray::MsgAttachDeleted::max_text - 100) << "the room is used";
    ASSERT_EQ(text.rfind(L"/attach_deleted <r><file>", 0), 0u);
    const auto file_end = text.find(L"</file><infection>");
    ASSERT_NE(file_end, std::wstring::npos);
    const std::wstring file = text.substr(25, file_end - 25);
    const std::wstring tail = L"</infection></r>";
    ASSERT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
    const std::wstring infection = text.substr(file_end + 18, text.size() - tail.size() - file_end - 18);
    const auto ends_cut = [](const std::wstring& s) {
      return s.size() >= 3 && s.compare(s.size() - 3, 3, L"...") == 0;
    };
    EXPECT_EQ(ends_cut(file), c.file_cut);
    EXPECT_EQ(ends_cut(infection), c.infection_cut);
    EXPECT_EQ(file.find(L'<'), std::wstring::npos);
    const std::wstring file_kept = c.file_cut ? file.substr(0, file.size() - 3) : file;
    // For the ampersand case, each kept escape is five characters long, so the kept length divided
    // by 5 gives the number of source characters. Matching the escape of a whole prefix proves
    // that no escape was split.
    EXPECT_TRUE(file_kept == tray::xml_escape(c.file.substr(0, file_kept.size() / (c.file[0] == L'&' ? 5 : 1))));
    if (!c.infection_cut) EXPECT_TRUE(infection == tray::xml_escape(c.infection));
    // In every case the first pair fills the room, so the ten-character second pair never fits.
    EXPECT_EQ(notice.named(), 1u) << "no room for the second";
  }
}

// A folder holding "Clients" is cut there; one without it gets a backslash added; an empty folder
// gives an empty path.
TEST(tray_path, is_the_product_folder_above_the_add_ins_clients_folder) {
  EXPECT_EQ(tray::tray_path_for(L"C:\\Program Files\\Corvanel\\Corvanel Helvanto\\Clients\\"),
            L"C:\\Program Files\\Corvanel\\Corvanel Helvanto\\ksproTray.exe");
  EXPECT_EQ(tray::tray_path_for(L"D:\\Apps\\Kestrune"), L"D:\\Apps\\Kestrune\\ksproTray.exe");
  EXPECT_EQ(tray::tray_path_for(L""), L"");
}

// With no program at the path, exec writes the level-3 error and starts nothing.
TEST_F(tray_notice_test, without_the_tray_program_only_the_log_tells) {
  process_log_capture log;
  tray::exec(tray::MsgAttachDeleted(L"a.exe", L"I"), L"C:\\Program Files\\Corvanel\\Corvanel Helvanto\\ksproTray.exe");
  EXPECT_TRUE(
      log.has(3,
              "ERROR: tray::exec: tray executable C:\\Program Files\\Corvanel\\Corvanel Helvanto\\ksproTray.exe "
              "doesn't exist or isn't accessible"));
}

// Installs a relay helper at the tray's expected path and creates a window of the tray's class
// name as the receiver, so the relayed command line ends up in received.
TEST_F(tray_notice_test, reaches_the_running_tray_window_through_a_new_tray_process) {
  const auto tray = drive_c() / "Program Files" / "Corvanel" / "Corvanel Helvanto" / "ksproTray.exe";
  std::filesystem::create_directories(tray.parent_path());
  std::filesystem::copy_file(RELAY_TRAY_HELPER, tray);
  WNDCLASSW wc{};
  wc.lpfnWndProc = tray_window;
  wc.lpszClassName = L"Corvanel Helvanto tray window class";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);

  // The second: a name far longer than a command line takes still brings a balloon.
  for (const tray::MsgAttachDeleted& notice :
       {tray::MsgAttachDeleted(L"my file & co.exe", L"EICAR-Test-File"),
        tray::MsgAttachDeleted(std::wstring(140000, L'n') + L".exe", L"EICAR-Test-File")}) {
    // Cleared so that the loop waits for this notice and not for the text left by the previous
    // one.
    received.clear();
    tray::exec(notice, L"C:\\Program Files\\Corvanel\\Corvanel Helvanto\\ksproTray.exe");
    // Waits up to 30 seconds. A sent WM_COPYDATA reaches this thread's window only while the
    // thread pumps messages, so the loop peeks and dispatches, then sleeps up to 10 ms or until
    // input arrives.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (received.empty() && std::chrono::steady_clock::now() < end) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    // The first token is the switch: the quoted path with its blanks never leaks into the relayed line.
    EXPECT_EQ(received, notice.text());
  }
  // The window is destroyed after both notices have been received or have timed out.
  DestroyWindow(window);
}
