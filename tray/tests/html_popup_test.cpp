// The HTML popup window: sized to its page, centred on the desktop, hidden by its close button and shown again
// with its content, and its class free again once it is gone.
#include "tray/html_popup.h"

#include "tray_test.h"

namespace {

class HtmlPopup : public tray_test::fixture {
 protected:
  void page(const std::string& html) { write_file(L"C:\\Popup\\html\\page.html", html); }
};

TEST_F(HtmlPopup, ShowsCentredAtThePageSizeAndCloseOnlyHides) {
  page("<html><body style='margin:0'><div id=box style='width:300px;height:120px'>x</div></body></html>");
  {
    tray::html_popup popup(L"page.html", L"Popup Test Class", L"C:\\Popup\\html");
    EXPECT_FALSE(IsWindowVisible(popup.hwnd()));
    EXPECT_EQ(GetWindowLongW(popup.hwnd(), GWL_STYLE) & 0x00CA0000, 0x00CA0000);
    popup.show();
    EXPECT_TRUE(IsWindowVisible(popup.hwnd()));
    RECT w{}, c{};
    GetWindowRect(popup.hwnd(), &w);
    GetClientRect(popup.hwnd(), &c);
    EXPECT_EQ(c.right - c.left, static_cast<LONG>(HTMLayoutGetMinWidth(popup.hwnd())));
    const LONG frame_w = (w.right - w.left) - c.right, frame_h = (w.bottom - w.top) - c.bottom;
    EXPECT_EQ(w.left, (1920 - frame_w - c.right) / 2);
    EXPECT_EQ(w.top, (1080 - frame_h - c.bottom) / 2);

    SendMessageW(popup.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(popup.hwnd()));
    EXPECT_FALSE(IsWindowVisible(popup.hwnd()));
    popup.show();
    EXPECT_TRUE(IsWindowVisible(popup.hwnd()));
    EXPECT_TRUE(popup.element_by_id(L"box").is_valid());
  }
  // The window went before its class: the class name is free for the next popup.
  tray::html_popup again(L"page.html", L"Popup Test Class", L"C:\\Popup\\html");
  EXPECT_TRUE(again.hwnd());
}

TEST_F(HtmlPopup, APageWiderThanTheDesktopGetsANegativeLeftEdge) {
  page("<html><body style='margin:0'><div style='width:2400px;height:50px'>wide</div></body></html>");
  tray::html_popup popup(L"page.html", L"Wide Popup", L"C:\\Popup\\html");
  popup.show();
  RECT w{};
  GetWindowRect(popup.hwnd(), &w);
  EXPECT_LT(w.left, 0);
}

TEST_F(HtmlPopup, AMissingPageFailsTheConstruction) {
  EXPECT_THROW(tray::html_popup(L"none.html", L"Missing Popup", L"C:\\Popup\\html"), std::exception);
  // Nothing is left behind: the class can be registered again.
  page("<html><body>ok</body></html>");
  EXPECT_NO_THROW(tray::html_popup(L"page.html", L"Missing Popup", L"C:\\Popup\\html"));
}

}  // namespace
