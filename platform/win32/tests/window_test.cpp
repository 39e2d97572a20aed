/*
 * Exercises Win32 window behaviour: class registration, the order of creation and destruction
 * messages, which thread may destroy a window, window words, text and icons in the default
 * procedure, geometry, z-order, activation and lookup. Every test uses the recorder fixture. It
 * supplies the registered "Recorder" class with 16 extra bytes, the make_window helper and a log
 * of the messages that recording_proc receives. rec().clear() empties that log between phases.
 * rec().handler sees each message first and takes it over by returning true and setting the
 * result. Each error check comes right after the call that failed, because GetLastError only holds
 * the code of the latest failing call.
 */
#include <windows.h>

#include <platform/message_pump.h>
#include <platform/testing/test_machine.h>

#include <gtest/gtest.h>

#include <thread>

#include "window_recorder.h"

namespace {

using namespace test_windows;

class Windows : public recorder_test {};

TEST_F(Windows, ClassNamesAreUniquePerInstanceWithoutCase) {
  // The fixture has already registered "Recorder", and class names compare without case, so
  // registering "RECORDER" fails and returns atom 0.
  EXPECT_EQ(register_recorder(L"RECORDER"), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

  WNDCLASSEXW info{};
  ASSERT_TRUE(GetClassInfoExW(nullptr, L"recorder", &info));
  EXPECT_EQ(info.lpfnWndProc, &recording_proc);
  EXPECT_EQ(info.cbWndExtra, 16);

  HWND h = make_window();
  ASSERT_TRUE(h);
  // A class that still has a live window cannot be unregistered. Once the window is destroyed the
  // call succeeds, and a further call fails because the class is gone.
  EXPECT_FALSE(UnregisterClassW(L"Recorder", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  ASSERT_TRUE(DestroyWindow(h));
  EXPECT_TRUE(UnregisterClassW(L"Recorder", nullptr));
  EXPECT_FALSE(UnregisterClassW(L"Recorder", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));

  // With no argument, register_recorder registers the fixture's class again. MAKEINTATOM then
  // shows that the returned atom works in place of the name.
  const ATOM again = register_recorder();  // by atom, too
  ASSERT_NE(again, 0);
  EXPECT_TRUE(UnregisterClassW(MAKEINTATOM(again), nullptr));

  EXPECT_FALSE(CreateWindowExW(0, L"Recorder", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(Windows, CreationSendsMinMaxThenNcCreateThenCreateWithTheParameter) {
  int marker = 0;
  std::vector<void*> seen;
  // Returning false lets recording_proc handle and log every message. The handler only collects
  // lpCreateParams from the CREATESTRUCTW that both creation messages carry.
  rec().handler = [&](HWND, UINT msg, WPARAM, LPARAM lp, LRESULT*) {
    if (msg == WM_NCCREATE || msg == WM_CREATE) seen.push_back(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    return false;
  };
  HWND h = make_window(L"Title", 0, nullptr, L"Recorder", &marker);
  ASSERT_TRUE(h);
  const auto m = rec().messages(h);
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m[0], static_cast<UINT>(WM_GETMINMAXINFO));
  EXPECT_EQ(m[1], static_cast<UINT>(WM_NCCREATE));
  EXPECT_EQ(m[2], static_cast<UINT>(WM_CREATE));
  EXPECT_EQ(seen, (std::vector<void*>{&marker, &marker}));
  wchar_t title[16];
  // The count excludes the terminator: "Title" gives 5.
  EXPECT_EQ(GetWindowTextW(h, title, 16), 5);
  EXPECT_STREQ(title, L"Title");
}

TEST_F(Windows, RefusedCreationLeavesNoWindow) {
  // WM_NCCREATE refuses creation by returning FALSE and WM_CREATE by returning -1. Either way
  // creation yields null, and the last logged message is WM_NCDESTROY for a handle that is no
  // longer a window.
  for (UINT refuse : {WM_NCCREATE, WM_CREATE}) {
    // The log is cleared on each pass, so messages() and log.back() see only this attempt.
    rec().clear();
    rec().handler = [&](HWND, UINT msg, WPARAM, LPARAM, LRESULT* r) {
      if (msg != refuse) return false;
      *r = refuse == WM_CREATE ? -1 : FALSE;
      return true;
    };
    EXPECT_FALSE(make_window());
    const auto m = rec().messages();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), static_cast<UINT>(WM_NCDESTROY));
    EXPECT_FALSE(IsWindow(rec().log.back().hwnd));
  }
}

TEST_F(Windows, DestroyGoesToChildrenBeforeTheParentEnds) {
  HWND parent = make_window();
  HWND child = make_window(L"", WS_CHILD, parent);
  HWND grandchild = make_window(L"", WS_CHILD, child);
  ASSERT_TRUE(parent && child && grandchild);
  EXPECT_EQ(GetParent(grandchild), child);
  EXPECT_TRUE(IsChild(parent, grandchild));
  // The log is cleared after creation, so it holds only the destruction messages.
  rec().clear();
  ASSERT_TRUE(DestroyWindow(parent));
  std::vector<std::pair<HWND, UINT>> order;
  for (auto& r : rec().log)
    if (r.msg == WM_DESTROY || r.msg == WM_NCDESTROY) order.emplace_back(r.hwnd, r.msg);
  // WM_DESTROY goes down from the parent, and WM_NCDESTROY comes back up from the grandchild, so
  // every parent ends after its children.
  const std::vector<std::pair<HWND, UINT>> expected = {{parent, WM_DESTROY},     {child, WM_DESTROY},
                                                       {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY},
                                                       {child, WM_NCDESTROY},    {parent, WM_NCDESTROY}};
  EXPECT_EQ(order, expected);
  for (HWND h : {parent, child, grandchild}) EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(DestroyWindow(parent));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Windows, OnlyTheOwningThreadDestroysAWindow) {
  HWND h = make_window();
  BOOL result = TRUE;
  DWORD error = 0;
  // The error code is kept per thread, so it is read on the worker thread. join() orders those
  // writes before the checks below.
  std::thread([&] {
    result = DestroyWindow(h);
    error = GetLastError();
  }).join();
  EXPECT_FALSE(result);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(IsWindow(h));
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(h, &pid), 0u);
  EXPECT_NE(pid, 0u);
}

TEST_F(Windows, WindowWordsAnswerThePreviousValueAndLeaveTheErrorAlone) {
  HWND h = make_window(L"", WS_VISIBLE);
  SetLastError(0);
  // The call answers the previous value, 0 here, and 0 is also the failure answer. Clearing the
  // error first tells the two cases apart.
  EXPECT_EQ(SetWindowLongPtrW(h, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetLastError(), 0u);  // a previous value of 0 is not a failure
  EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 1234);

  // 0xCA0000 lacks WS_VISIBLE, so this replacement hides the window. The answer is the old style,
  // which was only WS_VISIBLE.
  EXPECT_EQ(static_cast<DWORD>(SetWindowLongW(h, GWL_STYLE, 0xCA0000)), static_cast<DWORD>(WS_VISIBLE));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)), 0xCA0000u);
  EXPECT_FALSE(IsWindowVisible(h));  // the style word holds visibility
  SetLastError(0);
  EXPECT_EQ(SetWindowLongW(h, GWL_EXSTYLE, 0), 0);
  EXPECT_EQ(GetLastError(), 0u);

  // With an 8-byte LONG_PTR, a value at index 8 ends at byte 16, the class's limit. At index 9 it
  // would end at byte 17, so that read fails, as does -99, which is no GWL/GWLP index.
  EXPECT_EQ(SetWindowLongPtrW(h, 8, 77), 0);  // class extra bytes: 16
  EXPECT_EQ(GetWindowLongPtrW(h, 8), 77);
  EXPECT_EQ(GetWindowLongPtrW(h, 9), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  EXPECT_EQ(GetWindowLongPtrW(h, -99), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));

  auto other = [](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    return msg == WM_USER ? 99 : DefWindowProcW(w, msg, wp, lp);
  };
  // The unary + turns the captureless lambda into a plain function pointer, which can be stored as
  // the window procedure.
  const auto old = SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+other));
  EXPECT_EQ(old, reinterpret_cast<LONG_PTR>(&recording_proc));
  EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), 99);

  ASSERT_TRUE(DestroyWindow(h));
  EXPECT_EQ(SetWindowLongPtrW(h, GWLP_USERDATA, 1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Windows, DefaultProcedureKeepsWideTextAndIconsAndClosesOnWmClose) {
  HWND h = make_window(L"first");
  ASSERT_TRUE(SetWindowTextW(h, L"Dornavel \u00e9\u4e2d"));
  wchar_t text[64];
  // Eleven UTF-16 units: 8 letters, a space and two characters beyond ASCII.
  EXPECT_EQ(GetWindowTextW(h, text, 64), 11);
  EXPECT_STREQ(text, L"Dornavel \u00e9\u4e2d");
  EXPECT_EQ(GetWindowTextLengthW(h), 11);
  // A 4-character buffer holds 3 characters plus the terminator, and the answer is 3.
  EXPECT_EQ(GetWindowTextW(h, text, 4), 3);  // cut, always terminated
  EXPECT_STREQ(text, L"Dor");
  EXPECT_EQ(DefWindowProcA(h, WM_GETTEXTLENGTH, 0, 0), 11);

  HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
  EXPECT_EQ(icon, LoadIconW(nullptr, IDI_APPLICATION));
  // WM_SETICON answers the icon it replaces: none at first, then the one just set when null
  // replaces it.
  EXPECT_EQ(SendMessageW(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon)), 0);
  EXPECT_EQ(SendMessageW(h, WM_SETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(icon));

  // The default procedure answers WM_CLOSE by destroying the window.
  SendMessageW(h, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(Windows, GeometryFollowsTheStyleFrame) {
  // The expectations below assume a 3-pixel frame on each side and a 23-pixel caption. The client
  // area is then 300-6 = 294 by 200-6-23 = 171. The child's screen origin is the client origin
  // (10+3, 20+3+23) plus its own (5, 6).
  HWND h = CreateWindowExW(0, L"Recorder", L"", WS_CAPTION, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExW(0, L"Recorder", L"", WS_CHILD, 5, 6, 50, 40, h, nullptr, nullptr, nullptr);
  RECT r;
  ASSERT_TRUE(GetWindowRect(h, &r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 220);
  ASSERT_TRUE(GetClientRect(h, &r));
  EXPECT_EQ(r.right, 300 - 6);
  EXPECT_EQ(r.bottom, 200 - 6 - 23);
  ASSERT_TRUE(GetWindowRect(child, &r));  // screen coordinates: inside the parent's client area
  EXPECT_EQ(r.left, 10 + 3 + 5);
  EXPECT_EQ(r.top, 20 + 3 + 23 + 6);

  rec().clear();
  ASSERT_TRUE(MoveWindow(h, 0, 0, 400, 300, TRUE));
  ASSERT_TRUE(GetWindowRect(h, &r));
  EXPECT_EQ(r.right, 400);
  EXPECT_EQ(r.bottom, 300);
  // A single WM_SIZE is sent, and its low word is the new client width, 400-6 = 394.
  const auto sizes = rec().of(WM_SIZE);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(LOWORD(sizes[0].lp), 394);
  ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &r));
  EXPECT_EQ(r.right, 1920);
}

TEST_F(Windows, ZOrderMovesWithSetWindowPosAndKeepsTopmostInFront) {
  HWND a = make_window(L"a");
  HWND b = make_window(L"b");
  HWND c = make_window(L"c");  // newest in front: c b a
  EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), b);
  RECT before;
  GetWindowRect(c, &before);
  // Passing a as the insert-after window places c behind a. SWP_NOMOVE|SWP_NOSIZE keep its
  // rectangle, as the comparison below checks.
  ASSERT_TRUE(SetWindowPos(c, a, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));  // b a c
  RECT after;
  GetWindowRect(c, &after);
  EXPECT_EQ(before.right, after.right);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), c);
  EXPECT_EQ(GetWindow(b, GW_HWNDFIRST), b);
  ASSERT_TRUE(SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));  // a b c
  // HWND_TOPMOST put a in front and set WS_EX_TOPMOST. HWND_TOP then brings c only to the front of
  // the windows that are not topmost, so a stays first.
  ASSERT_TRUE(SetWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));      // a c b
  EXPECT_EQ(GetWindow(c, GW_HWNDFIRST), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), c);
  EXPECT_TRUE(GetWindowLongW(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(Windows, ShowActivateFocusAndEnable) {
  HWND h = make_window();
  HWND child = make_window(L"", WS_CHILD | WS_VISIBLE, h);
  // A window counts as visible only when it and every ancestor have WS_VISIBLE.
  EXPECT_FALSE(IsWindowVisible(child));  // its parent is hidden
  rec().clear();
  // ShowWindow answers whether the window was visible before: false here, true at the SW_HIDE
  // below.
  EXPECT_FALSE(ShowWindow(h, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_EQ(GetActiveWindow(), h);
  EXPECT_EQ(rec().of(WM_SHOWWINDOW).size(), 1u);
  EXPECT_EQ(rec().of(WM_ACTIVATE).size(), 1u);
  EXPECT_TRUE(ShowWindow(h, SW_HIDE));

  // SetFocus answers the previous focus, which is none. The child takes the focus even though its
  // parent is now hidden.
  EXPECT_EQ(SetFocus(child), nullptr);
  EXPECT_EQ(GetFocus(), child);
  EXPECT_EQ(rec().of(WM_SETFOCUS).size(), 1u);

  // EnableWindow answers whether the window was disabled before, so it answers false first and
  // true when the window is enabled again.
  EXPECT_FALSE(EnableWindow(h, FALSE));
  EXPECT_FALSE(IsWindowEnabled(h));
  EXPECT_TRUE(EnableWindow(h, TRUE));

  EXPECT_TRUE(SetForegroundWindow(h));
  EXPECT_EQ(GetForegroundWindow(), h);
  // The focus sits on h's child, so destroying h clears both the foreground window and the focus.
  DestroyWindow(h);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(Windows, FindWindowMatchesClassAndTitleWithoutCase) {
  HWND tray = make_window(L"Dornavel");
  HWND other = make_window(L"Other");
  HWND child = make_window(L"Dornavel", WS_CHILD, other);
  // HWND_MESSAGE makes this a message-only window. FindWindowW skips it and finds tray, while
  // FindWindowExW under HWND_MESSAGE finds it.
  HWND hidden = CreateWindowExW(0, L"Recorder", L"Dornavel", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  // The class and the title both match without case. The child titled "Dornavel" is not returned
  // because FindWindowW looks only at top-level windows.
  EXPECT_EQ(FindWindowW(L"recorder", L"DORNAVEL"), tray);
  EXPECT_EQ(FindWindowW(nullptr, L"Other"), other);
  EXPECT_EQ(FindWindowW(L"Nothing", nullptr), nullptr);
  EXPECT_EQ(FindWindowExW(other, nullptr, nullptr, L"Dornavel"), child);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"Recorder", nullptr), hidden);
  EXPECT_EQ(FindWindowExW(nullptr, other, L"Recorder", nullptr), tray);  // after other in z-order
}

}  // namespace
