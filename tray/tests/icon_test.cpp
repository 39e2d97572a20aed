// The notification-area icon and the popup menu on their own: what reaches the shell, what is cut to the
// shell's fields, the animation, the hooks, and menu ids that start at 0.
#include <gmock/gmock.h>
#include <shellapi.h>

#include "tray/shell_text.h"
#include "tray/system_tray_icon.h"
#include "tray/win_menu.h"
#include "tray_test.h"

namespace {

namespace shell = platform::shell;

// Records each handler call by name in arrival order, so a test can compare the whole sequence at
// once.
struct hooks : tray::tray_handler {
  std::vector<std::string> seen;
  void show_tray_menu() override { seen.push_back("menu"); }
  void on_tray_click() override { seen.push_back("click"); }
  void on_balloon_click() override { seen.push_back("balloon click"); }
  void on_balloon_timeout() override { seen.push_back("balloon closed"); }
};

class TrayIcon : public tray_test::fixture {
 protected:
  HICON icon(int id) { return LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id)); }
  // The first icon the shell recorded; at(0) throws when nothing has been shown yet.
  shell::tray_icon shown() { return shell::icons().at(0); }
};

TEST_F(TrayIcon, AnIconSetBeforeShowIsAddedWithItAndTipsAreCutToTheField) {
  hooks h;
  tray::dornavel_tray_icon i(h);
  // Setting the icon and tip before show succeeds but sends nothing: the shell stays empty until
  // show() adds the icon with both.
  EXPECT_TRUE(i.setIcon(icon(130)));
  EXPECT_TRUE(i.changeTip(std::wstring(300, L'x')));
  EXPECT_TRUE(shell::icons().empty());
  ASSERT_TRUE(i.show());
  EXPECT_EQ(shown().icon, 130u);
  // A 300-character tip becomes 127 characters, which with its terminator fill the shell's
  // 128-character tip field.
  EXPECT_EQ(shown().tip, std::wstring(127, L'x'));
  EXPECT_TRUE(i.changeTip(L""));
  EXPECT_EQ(shown().tip, L"");
  ASSERT_TRUE(i.showBalloonTip(std::wstring(80, L't'), std::wstring(200, L'b'), 10000, NIIF_WARNING));
  const auto b = shell::balloons().at(0);
  // An 80-character title comes out as 63 characters and a 200-character text as 127.
  EXPECT_EQ(b.title, std::wstring(63, L't'));
  EXPECT_EQ(b.text, std::wstring(127, L'b'));
  EXPECT_EQ(b.kind, static_cast<unsigned>(NIIF_WARNING));
  ASSERT_TRUE(i.hide());
  EXPECT_FALSE(i.hide());  // a failure is logged with the system's text
  EXPECT_EQ(logged("SystemTrayIcon::hide: Shell_NotifyIcon returned false").size(), 1u);
}

// After the shell restart the icon is gone, so the change is refused and tip() still answers the
// old text.
TEST_F(TrayIcon, AFailedChangeKeepsThePreviousTip) {
  hooks h;
  tray::dornavel_tray_icon i(h);
  i.changeTip(L"before");
  ASSERT_TRUE(i.show());
  shell::restart_shell();  // the shell forgot the icon: the change fails
  EXPECT_FALSE(i.changeTip(L"after"));
  EXPECT_EQ(i.tip(), L"before");
  EXPECT_EQ(logged("changeTip: Shell_NotifyIcon returned false").size(), 1u);
}

TEST_F(TrayIcon, AnimationRunsThroughItsFramesAndAnEmptyListStopsIt) {
  hooks h;
  tray::dornavel_tray_icon i(h);
  ASSERT_TRUE(i.show());
  // Frames cycle 130, 107, 130 on a timer, with 10 as the animation's interval argument; the first
  // frame is shown at once.
  ASSERT_TRUE(i.animate({icon(130), icon(107)}, 10));
  EXPECT_EQ(shown().icon, 130u);
  ASSERT_TRUE(pump_until([&] { return shown().icon == 107u; }));
  ASSERT_TRUE(pump_until([&] { return shown().icon == 130u; }));  // and round again
  // An empty frame list answers false and stops the animation, after which setIcon is shown
  // directly again.
  EXPECT_FALSE(i.animate({}, 10));
  EXPECT_FALSE(i.animating());
  EXPECT_TRUE(i.setIcon(icon(129)));
  EXPECT_EQ(shown().icon, 129u);
}

TEST_F(TrayIcon, MouseAndBalloonNoticesReachTheHandler) {
  hooks h;
  tray::dornavel_tray_icon i(h);
  ASSERT_TRUE(i.show());
  // Of the four mouse messages only two reach the handler, as a click and then the menu request.
  for (UINT m : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONUP}) shell::click_icon(i.hwnd(), 0, m);
  i.showBalloonTip(L"a", L"first", 10000, NIIF_INFO);
  i.showBalloonTip(L"b", L"second", 10000, NIIF_INFO);  // the first is reported closed
  shell::click_balloon();
  ASSERT_TRUE(pump_until([&] { return h.seen.size() == 4; }));
  EXPECT_THAT(h.seen, ::testing::ElementsAre("click", "menu", "balloon closed", "balloon click"));
}

// Ids come from one counter shared by items and separators, so the separator takes 1. Choosing the
// disabled item calls nothing, and a throwing callback is logged once rather than escaping show().
TEST_F(TrayIcon, MenuIdsCountFromZeroAndADismissalCallsNothing) {
  win_menu::menu m;
  std::vector<unsigned> called;
  EXPECT_EQ(m.add_item(L"First", true, [&](unsigned id) { called.push_back(id); }), 0u);
  EXPECT_EQ(m.add_separator(), 1u);
  EXPECT_EQ(m.add_item(L"Off", false, [&](unsigned id) { called.push_back(id); }), 2u);
  EXPECT_EQ(m.add_item(L"Throws", true, [](unsigned) { throw std::runtime_error("menu failure"); }), 3u);
  for (const wchar_t* choice : {L"First", L"Off", L"Throws"}) {
    shell::set_menu_chooser([&](const shell::menu&) { return std::optional<std::wstring>(choice); });
    m.show(10, 20);
  }
  // A chooser answering nullopt dismisses the menu, which calls no callback; the shell still
  // records it as the fourth menu.
  shell::set_menu_chooser([](const shell::menu&) { return std::nullopt; });
  m.show(10, 20);
  pump_until([] { return true; });
  EXPECT_THAT(called, ::testing::ElementsAre(0u));
  EXPECT_EQ(logged("popup menu: ").size(), 1u);
  EXPECT_EQ(shell::menus().size(), 4u);
}

// The translator's HTML as the shell shows it: line breaks, entities, no tags (a threat's name stays as written).
TEST(ShellText, TranslatorMarkupBecomesPlainText) {
  // Each row pairs translator markup with the plain text the shell should get.
  const struct {
    const wchar_t* html;
    const wchar_t* text;
  } cases[] = {
      {L"Scan complete.\n<br />No threats.", L"Scan complete.\nNo threats."},
      {L"one<BR>two", L"one\ntwo"},
      {L"\n&nbsp;- item", L"\n - item"},
      {L"&lt;b&gt; &amp; &quot;x&quot; &#39;y&#39;", L"<b> & \"x\" 'y'"},
      {L"<b>bold</b> and a stray < sign", L"bold and a stray < sign"},
      {L"&unknown; stays", L"&unknown; stays"},
  };
  // Streaming the input names the failing row in the test output.
  for (const auto& c : cases) EXPECT_EQ(tray::shell_text(c.html), c.text) << c.html;
}

}  // namespace
