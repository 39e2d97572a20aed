// The shell's notification area, popup menus, message boxes and the event log: what they record for tests, the
// notices they send back, and the shell's restart.
#include <gmock/gmock.h>
#include <platform/eventlog.h>
#include <platform/shell_record.h>
#include <shellapi.h>
#include <windows.h>

#include "window_recorder.h"

namespace {

using test_windows::rec;

class Shell : public test_windows::recorder_test {
 protected:
  // Passing true makes the base SetUp create the recorder window in hwnd, which notify, balloon
  // and the menu calls need as their owner.
  Shell() : recorder_test(true) {}
  void TearDown() override {
    // The chooser is process-wide, so it is cleared before the base teardown; otherwise a lambda
    // set by one test would still pick items in the next.
    platform::shell::set_menu_chooser(nullptr);
    recorder_test::TearDown();
  }

  // Handles every posted message of the thread; answers the callback messages' lParams seen.
  std::vector<LPARAM> pump(UINT callback = WM_USER + 1) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    std::vector<LPARAM> out;
    for (auto& r : rec().of(callback)) out.push_back(r.lp);
    rec().clear();
    return out;
  }

  // The struct is zero-initialised, so uID is always 0 and the icon is known by (hwnd, 0). Copying
  // at most 127 characters leaves the last of the 128 tip characters as the terminator.
  BOOL notify(DWORD message, UINT flags, const wchar_t* tip = L"", HICON icon = nullptr) {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = hwnd;
    d.uFlags = flags;
    d.uCallbackMessage = WM_USER + 1;
    d.hIcon = icon;
    wcsncpy(d.szTip, tip, 127);
    return Shell_NotifyIconW(message, &d);
  }
  // NIM_MODIFY only succeeds once an icon with the same hwnd and uID 0 has been added. As in
  // notify, the copies of 63 and 255 characters leave the zeroed last element as the terminator.
  BOOL balloon(const wchar_t* title, const wchar_t* text, DWORD kind = NIIF_INFO) {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = hwnd;
    d.uFlags = NIF_INFO;
    wcsncpy(d.szInfoTitle, title, 63);
    wcsncpy(d.szInfo, text, 255);
    d.uTimeout = 10000;
    d.dwInfoFlags = kind;
    return Shell_NotifyIconW(NIM_MODIFY, &d);
  }
};

TEST_F(Shell, TheRecordFollowsTheIconAndKeepsEveryBalloon) {
  HICON normal = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(107));
  HICON other = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(130));
  // There is no icon yet, so a modify fails.
  EXPECT_FALSE(notify(NIM_MODIFY, NIF_TIP, L"none yet"));
  ASSERT_TRUE(notify(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP, L"Ready", normal));
  // A second add for the same hwnd and uID is refused, not treated as a modify.
  EXPECT_FALSE(notify(NIM_ADD, NIF_TIP, L"again"));
  ASSERT_TRUE(notify(NIM_MODIFY, NIF_ICON, L"", other));
  auto icons = platform::shell::icons();
  ASSERT_EQ(icons.size(), 1u);
  // The record keeps the resource id the icon was loaded from, so the modify shows up as the
  // second id.
  EXPECT_EQ(icons[0].icon, 130u);
  EXPECT_EQ(icons[0].tip, L"Ready");  // a change of the icon alone keeps the tip
  EXPECT_EQ(icons[0].callback, WM_USER + 1u);

  ASSERT_TRUE(balloon(L"Scan", L"Done\nno threats", NIIF_WARNING));
  auto shown = platform::shell::balloons();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, L"Scan");
  EXPECT_EQ(shown[0].text, L"Done\nno threats");
  EXPECT_EQ(shown[0].kind, static_cast<unsigned>(NIIF_WARNING));

  // With flags 0 a delete still finds the icon by hwnd and uID. The balloon history outlives the
  // icon, as the next two checks show.
  ASSERT_TRUE(notify(NIM_DELETE, 0));
  EXPECT_TRUE(platform::shell::icons().empty());
  EXPECT_EQ(platform::shell::balloons().size(), 1u);
}

TEST_F(Shell, BalloonNoticesGoToTheIconAndAReplacedBalloonIsReportedClosed) {
  ASSERT_TRUE(notify(NIM_ADD, NIF_MESSAGE | NIF_TIP, L"t"));
  ASSERT_TRUE(balloon(L"one", L"first"));
  // Showing a balloon posts no notice of its own. Only its end is reported.
  EXPECT_THAT(pump(), ::testing::IsEmpty());
  ASSERT_TRUE(balloon(L"two", L"second"));
  EXPECT_THAT(pump(), ::testing::ElementsAre(NIN_BALLOONTIMEOUT));  // the first one went
  EXPECT_TRUE(platform::shell::click_balloon());
  EXPECT_THAT(pump(), ::testing::ElementsAre(NIN_BALLOONUSERCLICK));
  EXPECT_FALSE(platform::shell::close_balloon());  // nothing on display any more
  // Id 0 is the uID that notify always sends. The chosen mouse message comes back as the
  // callback's lParam.
  ASSERT_TRUE(platform::shell::click_icon(hwnd, 0, WM_RBUTTONUP));
  EXPECT_THAT(pump(), ::testing::ElementsAre(WM_RBUTTONUP));
}

TEST_F(Shell, ARestartEmptiesTheAreaAndBroadcastsTaskbarCreated) {
  ASSERT_TRUE(notify(NIM_ADD, NIF_MESSAGE | NIF_TIP, L"t"));
  // The restart drops every icon and posts the TaskbarCreated broadcast. The pump drains it before
  // the icon is added again.
  platform::shell::restart_shell();
  EXPECT_TRUE(platform::shell::icons().empty());
  pump();
  EXPECT_FALSE(notify(NIM_MODIFY, NIF_TIP, L"gone"));  // the icon has to be added again
  ASSERT_TRUE(notify(NIM_ADD, NIF_MESSAGE | NIF_TIP, L"back"));
  EXPECT_EQ(platform::shell::icons().at(0).tip, L"back");
}

TEST_F(Shell, TaskbarCreatedReachesTopLevelWindows) {
  // RegisterWindowMessageW answers the same id for the same string, so this is the id the
  // broadcast was posted with.
  const UINT created = RegisterWindowMessageW(L"TaskbarCreated");
  platform::shell::restart_shell();
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  // Exactly one top-level window exists, the fixture's, so the broadcast is recorded once.
  EXPECT_EQ(rec().of(created).size(), 1u);
}

TEST_F(Shell, MenuChoicesIncludingIdZeroArriveAsCommandsAndADismissalAsNothing) {
  HMENU menu = CreatePopupMenu();
  // Id 0 is still a valid command id. The test checks below that choosing it still produces a
  // WM_COMMAND.
  ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 0, L"Open"));
  ASSERT_TRUE(AppendMenuW(menu, MF_SEPARATOR, 1, nullptr));
  ASSERT_TRUE(AppendMenuW(menu, MF_GRAYED | MF_DISABLED, 2, L"Off"));
  // The chooser picks an item by its text, and std::nullopt or an unchoosable item counts as a
  // dismissal.
  platform::shell::set_menu_chooser([](const platform::shell::menu&) { return std::optional<std::wstring>(L"Open"); });
  POINT p;
  ASSERT_TRUE(GetCursorPos(&p));
  // Without TPM_RETURNCMD the choice is posted as WM_COMMAND. The record keeps the y passed in,
  // unchanged by TPM_VCENTERALIGN, as the check on menus[0].y shows.
  ASSERT_TRUE(TrackPopupMenuEx(menu, TPM_VCENTERALIGN, p.x, p.y - 33, hwnd, nullptr));
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(rec().of(WM_COMMAND).size(), 1u);
  platform::shell::set_menu_chooser([](const platform::shell::menu&) { return std::optional<std::wstring>(L"Off"); });
  rec().clear();
  ASSERT_TRUE(TrackPopupMenuEx(menu, 0, 1, 2, hwnd, nullptr));  // a grayed item cannot be chosen
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_TRUE(rec().of(WM_COMMAND).empty());
  const auto menus = platform::shell::menus();
  ASSERT_EQ(menus.size(), 2u);
  ASSERT_TRUE(menus[0].chosen);
  EXPECT_EQ(*menus[0].chosen, L"Open");
  EXPECT_EQ(menus[0].y, p.y - 33);
  ASSERT_EQ(menus[0].items.size(), 3u);
  EXPECT_TRUE(menus[0].items[1].separator);
  EXPECT_TRUE(menus[0].items[2].grayed);
  // The grayed choice is recorded as a dismissal with no chosen item.
  EXPECT_FALSE(menus[1].chosen);
  DestroyMenu(menu);
  // Once the menu is destroyed its handle is refused.
  EXPECT_FALSE(TrackPopupMenuEx(menu, 0, 0, 0, hwnd, nullptr));
}

TEST_F(Shell, TheChosenIdZeroIsPosted) {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 0, L"First");
  platform::shell::set_menu_chooser([](const platform::shell::menu&) { return std::optional<std::wstring>(L"First"); });
  ASSERT_TRUE(TrackPopupMenuEx(menu, 0, 0, 0, hwnd, nullptr));
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  const auto commands = rec().of(WM_COMMAND);
  ASSERT_EQ(commands.size(), 1u);
  // The wParam is the item id 0 in the low word, with 0 in the high word for a menu source.
  EXPECT_EQ(commands[0].wp, 0u);
  DestroyMenu(menu);
}

TEST_F(Shell, MessageBoxesAreRecordedAndAnsweredWithTheDefault) {
  // With no one to click, each box answers its default button: OK for the default MB_OK, and Yes,
  // the first button, for MB_YESNO.
  EXPECT_EQ(MessageBoxW(nullptr, L"Failed to load", L"Product", MB_ICONERROR), IDOK);
  EXPECT_EQ(MessageBoxW(nullptr, L"Sure?", L"Product", MB_YESNO), IDYES);
  const auto boxes = platform::shell::message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, L"Failed to load");
  EXPECT_EQ(boxes[0].caption, L"Product");
  // The type is kept exactly as passed, icon flags included.
  EXPECT_EQ(boxes[0].type, static_cast<unsigned>(MB_ICONERROR));
}

TEST_F(Shell, EventLogThroughAdvapi32ByName) {
  HMODULE advapi = LoadLibraryW(L"ADVAPI32");
  ASSERT_TRUE(advapi);
  // Looking the functions up through GetProcAddress checks that the module can be loaded by name
  // and that it exports them, not just that the direct imports link.
  auto reg = reinterpret_cast<HANDLE (*)(LPCWSTR, LPCWSTR)>(GetProcAddress(advapi, "RegisterEventSourceW"));
  auto report = reinterpret_cast<BOOL (*)(HANDLE, WORD, WORD, DWORD, PSID, WORD, DWORD, LPCWSTR*, LPVOID)>(
      GetProcAddress(advapi, "ReportEventW"));
  auto dereg = reinterpret_cast<BOOL (*)(HANDLE)>(GetProcAddress(advapi, "DeregisterEventSource"));
  ASSERT_TRUE(reg && report && dereg);
  // This module exports only the event-log entry points asked for here, so a registry function is
  // not found.
  EXPECT_FALSE(GetProcAddress(advapi, "RegOpenKeyExW"));
  // An empty source name is refused.
  EXPECT_FALSE(reg(nullptr, L""));
  HANDLE source = reg(nullptr, L"Corvanel");
  ASSERT_TRUE(source);
  const wchar_t* line[] = {L"tab\there, Grüße, 線"};
  EXPECT_TRUE(report(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, line, nullptr));
  EXPECT_TRUE(dereg(source));
  // The handle stops working once deregistered, so this report fails and is not logged.
  EXPECT_FALSE(report(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, line, nullptr));
  EXPECT_TRUE(FreeLibrary(advapi));
  // The failure switch makes the next registration fail, and it is turned off again so later tests
  // can register.
  platform::eventlog::set_registration_failure(true);
  EXPECT_FALSE(RegisterEventSourceW(nullptr, L"Corvanel"));
  platform::eventlog::set_registration_failure(false);

  const auto events = platform::eventlog::read();
  // Only the one successful report reached the log.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, L"Corvanel");
  EXPECT_EQ(events[0].type, static_cast<unsigned>(EVENTLOG_ERROR_TYPE));
  // The string is stored as given, with its tab and its non-ASCII characters.
  EXPECT_THAT(events[0].strings, ::testing::ElementsAre(L"tab\there, Grüße, 線"));
}

}  // namespace
