// The screen end to end: programs of the machine show their windows, documents and notification-area icons
// on the screen server, and headless Chromium, driven over the DevTools protocol through a pipe, draws them
// and sends a person's input back. Each test saves a screenshot beside the test results.
#include <gtest/gtest.h>
#include <platform/screen_link.h>
#include <platform/testing/browser.h>
#include <platform/testing/child_process.h>
#include <platform/testing/joined_thread.h>
#include <platform/testing/screen_session.h>
#include <platform/testing/test_machine.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windows.h>
#include <winuser.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <cwchar>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "htmlayout.h"
#include "htmlayout_dom.hpp"

namespace {

using htmlayout::dom::element;
using platform::testing::browser;

// Given to the shell as each icon's callback message, so the icon's notices reach this window's
// procedure with the notice in lParam.
constexpr UINT kTrayMessage = WM_APP + 1;
// Private message whose lParam points to a std::function<void()> on the sender's stack; it lets a
// test run code on the program's thread.
constexpr UINT kRunMessage = WM_APP + 2;

// Reads the whole file as text. A file that cannot be opened yields an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A program's window hosting a document, on a thread of its own (as a program's user-interface thread), so
// that the test's thread can drive the browser while the program waits in a menu.
class app : public htmlayout::event_handler {
 public:
  // files: what the program's loader serves to the document by address (none: no loader at all).
  app(std::wstring title, std::string html, RECT at, std::map<std::wstring, std::string> files = {})
      : event_handler(HANDLE_BEHAVIOR_EVENT), files_(std::move(files)) {
    // The constructor blocks on this promise until the window exists, so hwnd() is valid when it
    // returns. That wait also keeps the by-reference capture of ready alive for the thread.
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, title, html, at, &ready] {
      // A function-local static registers the window class once per process, however many app
      // objects are made. Every later thread reuses it.
      static const ATOM cls = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &app::proc;
        wc.lpszClassName = L"ScreenTestWindow";
        return RegisterClassExW(&wc);
      }();
      (void)cls;
      // The procedure does not read the creation parameter. It finds the object through
      // GWLP_USERDATA, set on the next line, so messages sent during creation see a null self.
      hwnd_ = CreateWindowExW(0, L"ScreenTestWindow", title.c_str(), WS_OVERLAPPEDWINDOW, at.left, at.top,
                              at.right - at.left, at.bottom - at.top, nullptr, nullptr, nullptr, this);
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      // Routes the document's behaviour events (button clicks among them) to handle_event on this
      // object.
      HTMLayoutWindowAttachEventHandler(hwnd_, &htmlayout::event_handler::element_proc, this, HANDLE_BEHAVIOR_EVENT);
      // Only a non-empty file map installs the loader. With an empty map the engine has no loader
      // callback at all.
      if (!files_.empty()) HTMLayoutSetCallback(hwnd_, &app::load_data, this);
      HTMLayoutLoadHtml(hwnd_, reinterpret_cast<LPCBYTE>(html.data()), static_cast<UINT>(html.size()));
      // ShowWindow comes before the promise is set, so the window is already shown when the
      // constructor returns.
      ShowWindow(hwnd_, SW_SHOW);
      ready.set_value();
      MSG msg;
      // The loop runs until WM_QUIT, which proc posts on WM_DESTROY. The thread's life is the
      // window's life.
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    });
    started.wait();
  }
  // WM_CLOSE is posted rather than sent, so the window's own thread destroys the window. That ends
  // its loop, and only then does join return.
  ~app() {
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }

  HWND hwnd() const { return hwnd_; }

  // Runs fn on the program's thread and waits for it.
  void run(std::function<void()> fn) { SendMessageW(hwnd_, kRunMessage, 0, reinterpret_cast<LPARAM>(&fn)); }

  // Looks through the whole log, so an entry noted before the call still counts. It returns false
  // only if no equal entry appears within the timeout, which is eight seconds by default.
  bool wait_log(const std::string& entry, std::chrono::milliseconds timeout = std::chrono::seconds(8)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] {
      for (auto& e : log_)
        if (e == entry) return true;
      return false;
    });
  }
  // Called on the program's thread, from the tray handler, the click handler and the loader. It
  // wakes every thread waiting in wait_log.
  void note(std::string entry) {
    std::lock_guard guard(m_);
    log_.push_back(std::move(entry));
    cv_.notify_all();
  }

 private:
  // The engine sees each message first, and whatever it handles never reaches the cases below.
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    BOOL handled = FALSE;
    LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
    if (handled) return r;
    auto* self = reinterpret_cast<app*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
      // lp is the address of the caller's std::function, which stays alive because the caller is
      // blocked in SendMessageW.
      case kRunMessage:
        (*reinterpret_cast<std::function<void()>*>(lp))();
        return 0;
      case kTrayMessage:
        // self is checked because messages can arrive before GWLP_USERDATA is set. The notice code
        // travels in lParam, for example WM_RBUTTONUP or NIN_BALLOONSHOW.
        if (self) self->tray_notice(static_cast<UINT>(lp));
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  // Every notice is logged as "tray:<code>", but only a right-button release opens the menu. For
  // example WM_RBUTTONUP is 0x205, logged as "tray:517".
  void tray_notice(UINT what) {
    note("tray:" + std::to_string(what));
    if (what != WM_RBUTTONUP) return;
    // The menu has five appended entries: four items and a separator. The separator is why the
    // page test counts four .menu .item elements. "Scan" opens a submenu with ids 21 and 22.
    HMENU sub = CreatePopupMenu();
    AppendMenuW(sub, MF_STRING, 21, L"Quick scan");
    AppendMenuW(sub, MF_STRING, 22, L"Full scan");
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 10, L"&Open Dornavel");
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Scan");
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 11, L"Update definitions");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, 12, L"Exit");
    // With TPM_RETURNCMD the call blocks this thread until the menu closes and returns the chosen
    // id, or 0 on dismissal. Choosing "Full scan" logs "menu:22". The point 1800,1030 is in screen
    // coordinates.
    note("menu:" +
         std::to_string(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 1800, 1030, 0, hwnd_, nullptr)));
    DestroyMenu(menu);
    DestroyMenu(sub);
  }

  // Only BUTTON_CLICK events whose target has id "ok" count. Each one bumps clicks_, rewrites #out
  // as "Clicked N" and logs "click". FALSE leaves the event unhandled for the engine.
  BOOL handle_event(HELEMENT, BEHAVIOR_EVENT_PARAMS& p) override {
    if (p.cmd == BUTTON_CLICK) {
      element source(p.heTarget);
      if (source.attribute("id") == L"ok") {
        ++clicks_;
        // The lookup starts from the document root each time. A page without #out still logs the
        // click but changes no text.
        element out = element::root_element(hwnd_).find_first("#out");
        if (out.is_valid()) out.set_text(L"Clicked " + std::to_wstring(clicks_));
        note("click");
      }
    }
    return FALSE;
  }

  // The loader callback gets every notification, but it answers only HLN_LOAD_DATA requests and
  // returns 0 for all others.
  static LRESULT CALLBACK load_data(UINT, WPARAM, LPARAM lp, LPVOID param) {
    auto* self = static_cast<app*>(param);
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    if (hdr->code != HLN_LOAD_DATA) return 0;
    auto* request = reinterpret_cast<LPNMHL_LOAD_DATA>(lp);
    // Each requested address is logged, whether it is served or refused. Each wide character is
    // narrowed to one char, so the test can wait for "load:../../secret.png".
    self->note("load:" + std::string(request->uri, request->uri + std::wcslen(request->uri)));
    // The match must be exact on the address as the document wrote it, e.g. L"gfx/back.png". A
    // path the map does not hold is discarded, and the engine gets no data.
    auto it = self->files_.find(request->uri);
    if (it == self->files_.end()) return LOAD_DISCARD;
    // The bytes are handed over from the map entry, which lives as long as the app.
    HTMLayoutDataReady(self->hwnd_, request->uri, reinterpret_cast<LPBYTE>(it->second.data()),
                       static_cast<DWORD>(it->second.size()));
    return LOAD_OK;
  }

  // Set before the thread starts and only read afterwards, by the loader on the program's thread.
  std::map<std::wstring, std::string> files_;
  std::thread thread_;
  HWND hwnd_ = nullptr;
  // Touched only on the program's thread, inside handle_event.
  int clicks_ = 0;
  // Guards log_. The program's thread writes it through note, and the test's thread reads it in
  // wait_log.
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> log_;
};

// A call that waits for the person on the page (a message box, the folder browser), on a thread of its own.
// However the test ends, the link's end first wakes the call with nothing (it gives its answer for no screen),
// then the thread is joined.
template <class Result>
class asking {
 public:
  // The thread runs the blocking call and stores its result in the promise. The second lambda ends
  // the screen link, which, as the class comment says, wakes a call still waiting so the join can
  // return.
  explicit asking(std::function<Result()> call)
      : thread_([this, call = std::move(call)] { promise_.set_value(call()); },
                [] { platform::screen_link::shutdown(); }) {}
  std::future<Result>& answer() { return answer_; }

 private:
  std::promise<Result> promise_;
  // Members are set up in declaration order: promise_, then answer_ from it, then thread_. The
  // thread therefore starts only once both exist.
  std::future<Result> answer_ = promise_.get_future();
  platform::testing::joined_thread thread_;  // last: joined before what it uses goes
};

// The ids title, out, ok and name are what the tests find on the page as data-a-id attributes and
// in the engine as #ids.
const char* const kPage =
    "<html><head><style>body{margin:0;padding:16px} #out{height:24px;margin:8px 0} button{width:120px;height:28px}"
    "input{height:24px;width:200px;margin:8px 0}</style></head>"
    "<body><div id=title>Dornavel status</div><div id=out>Not clicked</div>"
    "<button id=ok>Scan now</button><input id=name type=text></body></html>";

// Each test gets a fresh machine, a screen server session and, once open_screen is called, one
// browser tab.
class screen_e2e : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    // The skip comes before the machine is set up, so a host without Chromium runs no setup and no
    // teardown of a machine.
    if (!browser::program()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    machine_test::SetUp();
    session_.emplace(SCREEN_SERVER_PATH);
  }
  // Teardown runs in the reverse of setup: the browser closes before the session, and the session
  // ends before the machine goes.
  void TearDown() override {
    browser_.reset();
    session_.reset();
    machine_test::TearDown();
  }

  // The browser on the screen's page, once the server is up.
  std::string open_screen() {
    // The address is known only once a program's first window has started the server, which is why
    // tests create their app before calling this.
    std::string address = session_->address();
    // EXPECT rather than ASSERT, since a non-void helper cannot use ASSERT. An empty address then
    // shows up as a failed open and failing waits.
    EXPECT_FALSE(address.empty()) << "the first window started no screen server";
    browser_.emplace();
    page_ = browser_->open(address);
    return page_;
  }
  // Waits for a condition on the page; on time-out says what the page shows instead, and its errors.
  bool wait(const std::string& condition) {
    // On success nothing is reported. On time-out the failure message carries the page's address
    // and visible text, plus up to 300 characters of each drawn document with its window's class.
    if (browser_->wait_for(page_, condition, nullptr)) return true;
    ADD_FAILURE() << "waited for " << condition << "\nthe page at " << text_of("location.href")
                  << " shows: " << text_of("document.body.innerText") << " docs: "
                  << text_of(
                         "[...document.querySelectorAll('.doc')].map(d => d.parentNode.className + ' ' + "
                         "d.innerHTML.slice(0, 300)).join(' / ')");
    // Collected browser events become failures when they are uncaught exceptions or console
    // errors. Errors about a missing favicon are ignored.
    for (auto& e : browser_->take_events())
      if (e.find("exceptionThrown") != std::string::npos ||
          (e.find("\"level\":\"error\"") != std::string::npos && e.find("favicon") == std::string::npos))
        ADD_FAILURE() << "page: " << e.substr(0, 600);
    return false;
  }
  // The centre of the first element matching selector, in page coordinates.
  std::pair<double, double> centre(const std::string& selector) {
    // The selector is quoted as JSON, so quotes inside it are safe within the script. A selector
    // matching nothing throws in the page, which leaves no two-item array.
    auto v = browser_->evaluate(
        page_, "(() => { const b = document.querySelector(" + platform::screen::json::quoted(selector) +
                   ").getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; })()");
    EXPECT_EQ(v.items.size(), 2u);
    // Without two numbers the point is 0,0, after a recorded failure, so a later click lands at
    // the page's corner rather than crashing.
    return v.items.size() == 2 ? std::pair{v.items[0].num, v.items[1].num} : std::pair{0.0, 0.0};
  }
  std::string text_of(const std::string& expression) {
    auto v = browser_->evaluate(page_, expression);
    // A non-string result becomes "<not text>", so a comparison with expected text fails and shows
    // why.
    return v.k == platform::screen::json::value::kind::string ? v.str : "<not text>";
  }
  void screenshot(const std::string& name) {
    // Files go to ARTEFACTS_DIR as <name>.png, so each test's picture sits beside its results.
    std::filesystem::path file = std::filesystem::path(ARTEFACTS_DIR) / (name + ".png");
    browser_->screenshot(page_, file);
    // A file of 1000 bytes or fewer counts as no real picture.
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
  }

  std::optional<platform::testing::screen_session> session_;
  std::optional<browser> browser_;
  // The DevTools target of the screen's tab, passed to every browser call.
  std::string page_;
};

TEST_F(screen_e2e, a_page_loaded_by_a_program_is_drawn_and_a_click_reaches_its_handler) {
  app program(L"Dornavel", kPage, RECT{120, 90, 820, 590});
  open_screen();
  // The program's title is drawn in its window frame on the page.
  ASSERT_TRUE(wait("document.querySelector('.window .title .text')?.textContent === 'Dornavel'"));
  // Elements of the document are mirrored as e-<tag> elements carrying the engine's id in
  // data-a-id.
  ASSERT_TRUE(wait("document.querySelector('e-div[data-a-id=\"out\"]')?.textContent === 'Not clicked'"));
  auto [x, y] = centre("e-button[data-a-id=\"ok\"]");
  browser_->click(page_, x, y);
  // The click must travel browser, then screen server, then engine, then handle_event before
  // "click" is logged.
  ASSERT_TRUE(program.wait_log("click")) << "the click reached the button's behaviour";
  EXPECT_TRUE(wait("document.querySelector('e-div[data-a-id=\"out\"]').textContent === 'Clicked 1'"))
      << "the handler's change is painted";
  screenshot("a_click_reaches_its_handler");
}

TEST_F(screen_e2e, typing_into_an_edit_box) {
  app program(L"Dornavel", kPage, RECT{120, 90, 820, 590});
  open_screen();
  ASSERT_TRUE(wait("document.querySelector('e-input[data-a-id=\"name\"]') !== null"));
  auto [x, y] = centre("e-input[data-a-id=\"name\"]");
  browser_->click(page_, x, y);
  // The focus state is read from the mirror's data-s attribute. Typing waits for it so the text
  // goes to this box.
  ASSERT_TRUE(wait("document.querySelector('e-input[data-a-id=\"name\"]').dataset.s?.includes('focus')"));
  // The text is sent as UTF-8 bytes. The page's value in data-v must then equal the same text.
  browser_->insert_text(page_, "Hello, \xC3\xA9t\xC3\xA9");
  ASSERT_TRUE(wait("document.querySelector('e-input[data-a-id=\"name\"]').dataset.v === 'Hello, \u00e9t\u00e9'"));
  // A single Backspace (key code 8) must delete one whole character, not one byte.
  browser_->key(page_, "Backspace", 8);
  ASSERT_TRUE(wait("document.querySelector('e-input[data-a-id=\"name\"]').dataset.v === 'Hello, \u00e9t'"));
  std::wstring engine_value;
  // The engine's element is read on the program's thread, where the engine lives.
  program.run([&] { engine_value = element::root_element(program.hwnd()).find_first("#name").text(); });
  EXPECT_EQ(engine_value, L"Hello, \u00e9t") << "the engine holds what the page shows";
  screenshot("typing_into_an_edit_box");
}

TEST_F(screen_e2e, a_balloon_and_a_menu_of_the_notification_area) {
  app program(L"Dornavel", kPage, RECT{120, 90, 820, 590});
  open_screen();
  ASSERT_TRUE(wait("document.querySelector('.window') !== null"));
  program.run([&] {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = program.hwnd();
    // uID and hWnd together name the icon to the shell. NIF_INFO asks for a balloon along with the
    // icon.
    nid.uID = 7;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    nid.uCallbackMessage = kTrayMessage;
    nid.hIcon = reinterpret_cast<HICON>(1);
    wcscpy(nid.szTip, L"Dornavel: protected");
    wcscpy(nid.szInfoTitle, L"Scan complete");
    // A name with no place to break a line (an attachment's, say) still keeps within the balloon.
    wcscpy(nid.szInfo, (L"No threats were found in " + std::wstring(200, L'x') + L".txt").c_str());
    nid.dwInfoFlags = NIIF_INFO;
    // Inside the lambda a failed ASSERT returns from the lambda only. The failure is recorded on
    // the program's thread.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
  });
  ASSERT_TRUE(wait("document.querySelector('.balloon .btitle')?.textContent === 'Scan complete'"));
  // The balloon's right edge must lie within the viewport, and the text's right edge within the
  // balloon.
  EXPECT_TRUE(wait("(() => { const b = document.querySelector('.balloon').getBoundingClientRect(), "
                   "t = document.querySelector('.balloon .btext').getBoundingClientRect(); "
                   "return b.right <= innerWidth && t.right <= b.right; })()"))
      << "the balloon's text runs out of the balloon or the balloon off the screen";
  // The program hears that its balloon was shown, as NIN_BALLOONSHOW through kTrayMessage.
  EXPECT_TRUE(program.wait_log("tray:" + std::to_string(NIN_BALLOONSHOW)));
  screenshot("a_balloon_of_the_notification_area");
  auto [bx, by] = centre(".balloon .btext");
  // A click on the balloon's text reports NIN_BALLOONUSERCLICK and removes the balloon.
  browser_->click(page_, bx, by);
  EXPECT_TRUE(program.wait_log("tray:" + std::to_string(NIN_BALLOONUSERCLICK)));
  ASSERT_TRUE(wait("document.querySelector('.balloon') === null"));

  auto [ix, iy] = centre(".tray-icon");
  // A right click on the icon reaches tray_notice as WM_RBUTTONUP, which opens the menu and blocks
  // the program's thread until it closes.
  browser_->click(page_, ix, iy, "right");
  ASSERT_TRUE(program.wait_log("tray:" + std::to_string(WM_RBUTTONUP)));
  // The menu shows four items: Open, Scan, the greyed Update and Exit. The separator is not an
  // item.
  ASSERT_TRUE(wait("document.querySelectorAll('.menu .item').length === 4"));
  EXPECT_EQ(text_of("document.querySelector('.menu .item').textContent"), "Open Dornavel");
  auto [sx, sy] = centre(".menu .item.sub");
  // Hovering over the Scan item, with no button held, opens its submenu as menu level 1.
  browser_->mouse(page_, "mouseMoved", sx, sy, "none");
  ASSERT_TRUE(wait("document.querySelector('.menu[data-menu-level=\"1\"]') !== null"));
  screenshot("a_menu_of_the_notification_area");
  // Ids travel to the page one up (0 is the page's dismissal), so item 22 is drawn as 23.
  auto [mx, my] = centre(".menu[data-menu-level=\"1\"] .item[data-item=\"23\"]");
  browser_->click(page_, mx, my);
  // The id returned to TrackPopupMenu is the program's own 22 again.
  EXPECT_TRUE(program.wait_log("menu:22")) << "TrackPopupMenu answers the chosen item";
  EXPECT_TRUE(wait("document.querySelector('.menu') === null"));
}

// What is on display before the page opens (a balloon, a message box waiting for its answer) is drawn when it
// opens, and again after a reload; the message box answers the button pressed on the reloaded page.
TEST_F(screen_e2e, a_balloon_and_a_message_box_shown_before_the_page_opens_survive_a_reload) {
  app program(L"Dornavel", kPage, RECT{120, 90, 820, 590});
  program.run([&] {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = program.hwnd();
    nid.uID = 7;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    nid.uCallbackMessage = kTrayMessage;
    nid.hIcon = reinterpret_cast<HICON>(1);
    wcscpy(nid.szTip, L"Dornavel: protected");
    wcscpy(nid.szInfoTitle, L"Checking for updates");
    wcscpy(nid.szInfo, L"Dornavel is looking for new threat definitions.");
    nid.dwInfoFlags = NIIF_INFO;
    // The balloon is asked to stay 30 seconds, long enough to be still shown once the page opens
    // and reloads.
    nid.uTimeout = 30000;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
  });
  // MessageBoxW blocks on the asking thread until the page answers. Its owner is the program's
  // window on another thread.
  asking<int> box([&] {
    return MessageBoxW(program.hwnd(), L"Remove the selected items from quarantine?", L"Dornavel", MB_YESNO);
  });
  auto& pressed = box.answer();
  open_screen();
  const std::string both =
      "document.querySelector('.balloon .btitle')?.textContent === 'Checking for updates' && "
      "document.querySelector('.msgbox .mbody')?.textContent === 'Remove the selected items from quarantine?'";
  ASSERT_TRUE(wait(both));
  // A zero wait shows the box has not been answered before anyone pressed a button.
  EXPECT_EQ(std::future_status::timeout, pressed.wait_for(std::chrono::milliseconds(0)))
      << "the box waits for the person";
  // The flag lives only in the old page. After the reload it is undefined, which proves the checks
  // below run on a fresh page.
  browser_->evaluate(page_, "window.beforeReload = true, location.reload(), true");
  ASSERT_TRUE(wait("window.beforeReload === undefined && " + both));
  // The document must be drawn again too, not just the balloon and the box.
  ASSERT_TRUE(wait("document.querySelectorAll('.window .doc [data-h]').length > 0")) << "and the document, whole";
  screenshot("shown_again_after_a_reload");
  // The last button of a yes/no box is pressed, and the box answers IDNO.
  auto [x, y] = centre(".msgbox button:last-child");
  browser_->click(page_, x, y);
  ASSERT_EQ(std::future_status::ready, pressed.wait_for(std::chrono::seconds(15)));
  EXPECT_EQ(pressed.get(), IDNO);
}

// Pictures: a document's images (an img's source, a CSS background) come from the program's own loader and reach
// the page as the bytes themselves; an address the loader refuses shows nothing. The notification-area icon and
// the title bar show the pictures the program's binary carries (the test binary carries the tray's icons).
TEST_F(screen_e2e, images_come_from_the_documents_loader_and_icons_from_the_programs_resources) {
  // The test reads a real PNG from the icons' folder, and the size check stops it if the file is
  // missing or empty.
  std::ifstream in(std::string(ICONS_DIR) + "/tray_normal_32.png", std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(png.size(), 100u);
  // Two addresses map to the same bytes, and "../../secret.png" is not in the map, so the loader
  // refuses it.
  app program(L"Dornavel",
              "<html><head><style>body { margin: 0; padding: 16px } #bg { width: 64px; height: 64px; "
              "background-image: url(gfx/back.png); background-repeat: stretch }</style></head><body>"
              "<img id=header src=\"gfx/scan/manual_scan.png\" style=\"width: 40px; height: 40px\">"
              "<img id=again src=\"gfx/scan/manual_scan.png\" style=\"width: 40px; height: 40px\">"
              "<img id=outside src=\"../../secret.png\" style=\"width: 40px; height: 40px\">"
              "<div id=bg></div></body></html>",
              RECT{120, 90, 820, 590}, {{L"gfx/scan/manual_scan.png", png}, {L"gfx/back.png", png}});
  program.run([&] {
    // Icon resource 107 is loaded from the test's own binary. The same handle becomes the title
    // bar's small icon and the tray icon.
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(107));
    SendMessageW(program.hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = program.hwnd();
    nid.uID = 3;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kTrayMessage;
    nid.hIcon = icon;
    wcscpy(nid.szTip, L"Dornavel: protected");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
  });
  open_screen();
  // Pictures are read from the mirror's computed background image. The div "bg" is an e-div, and
  // the others are e-img elements.
  auto picture = [](const std::string& id) {
    return "getComputedStyle(document.querySelector('e-" + std::string(id == "bg" ? "div" : "img") +
           "[data-a-id=\"" + id + "\"]')).backgroundImage";
  };
  ASSERT_TRUE(wait(picture("header") + ".startsWith('url(\"data:image/png;base64,')"));
  ASSERT_TRUE(wait(picture("bg") + ".startsWith('url(\"data:image/png;base64,')"));
  // Both img elements use one address, and they must show identical data.
  EXPECT_EQ(text_of(picture("again")), text_of(picture("header"))) << "one picture, sent once, shown twice";
  EXPECT_EQ(text_of(picture("outside")), "none") << "the loader refused it: nothing is shown, nothing fetched";
  // The refused address was asked of the loader, as the log shows.
  EXPECT_TRUE(program.wait_log("load:../../secret.png")) << "the address went to the loader, and only there";
  ASSERT_TRUE(wait("document.querySelector('.tray-icon img')?.src.startsWith('data:image/png;base64,')"));
  // naturalWidth above 0 means the browser decoded the data as a picture.
  ASSERT_TRUE(wait("document.querySelector('.tray-icon img').naturalWidth > 0")) << "a picture the browser draws";
  ASSERT_TRUE(wait("document.querySelector('.window .title .ticon img')?.naturalWidth > 0"));
  screenshot("images_and_icons");
}

// The screen's side of a message box: a modal question the page draws over its owner and answers.
TEST_F(screen_e2e, a_message_box_is_drawn_over_its_owner_and_answers_the_button_pressed) {
  app program(L"Dornavel", kPage, RECT{120, 90, 820, 590});
  open_screen();
  ASSERT_TRUE(wait("document.querySelector('.window') !== null"));
  // The owner is written as the window handle's decimal value, the form the request's "w" field
  // carries.
  std::string owner = std::to_string(reinterpret_cast<std::uintptr_t>(program.hwnd()));
  // ask blocks until the page answers or 15 seconds pass, so it runs apart from the test's thread,
  // which does the clicking.
  auto answer = std::async(std::launch::async, [&] {
    return platform::screen_link::ask(
        "msgbox",
        "\"w\":\"" + owner +
            "\",\"title\":\"Dornavel\",\"text\":\"Remove the selected items from quarantine?\","
            "\"buttons\":[{\"id\":6,\"text\":\"Yes\"},{\"id\":7,\"text\":\"No\"}]",
        std::chrono::seconds(15));
  });
  ASSERT_TRUE(wait("document.querySelectorAll('.msgbox button').length === 2"));
  screenshot("a_message_box");
  auto [x, y] = centre(".msgbox button:last-child");
  browser_->click(page_, x, y);
  // An empty reply would mean no answer came within the time limit.
  auto reply = answer.get();
  ASSERT_TRUE(reply);
  auto v = platform::screen::json::parse(*reply);
  ASSERT_TRUE(v);
  // The last button drawn is "No", so the reply's "button" is 7.
  EXPECT_EQ(v->integer("button"), 7);
  EXPECT_TRUE(wait("document.querySelector('.msgbox') === null"));
}

// A name with no place to break a line (a quarantined file's path, say) keeps within the message box.
TEST_F(screen_e2e, a_message_box_keeps_a_long_name_within_it) {
  app program(L"Dornavel", kPage, RECT{120, 90, 820, 590});
  open_screen();
  ASSERT_TRUE(wait("document.querySelector('.window') !== null"));
  const std::string owner = std::to_string(reinterpret_cast<std::uintptr_t>(program.hwnd()));
  // The message is 17 characters, then 150 x's, then ".exe?", with no space to break at after the
  // drive.
  const std::string text = "Restore C:\\Users\\" + std::string(150, 'x') + ".exe?";
  auto answer = std::async(std::launch::async, [&] {
    // The request lists no buttons, and the test then waits for whatever button the page draws.
    return platform::screen_link::ask(
        "msgbox", "\"w\":\"" + owner + "\",\"title\":\"Dornavel\",\"text\":" + platform::screen::json::quoted(text),
        std::chrono::seconds(60));
  });
  ASSERT_TRUE(wait("document.querySelector('.msgbox button') !== null"));
  // A scroll width no larger than the client width means the name was broken to fit, not left to
  // overflow.
  EXPECT_TRUE(
      wait("(() => { const b = document.querySelector('.msgbox .mbody'); "
           "return b.scrollWidth <= b.clientWidth; })()"))
      << "the message box's text runs out of the box";
  screenshot("a_message_box_with_a_long_name");
  auto [x, y] = centre(".msgbox button");
  browser_->click(page_, x, y);
  EXPECT_TRUE(answer.get());
}

TEST_F(screen_e2e, two_processes_windows_on_one_screen) {
  // The child makes its window, signals, and then sleeps until it is killed, so its window stays
  // up for the whole test.
  platform::testing::child_process other([](platform::testing::child_process& self) {
    app second(L"Kestrune",
               "<html><body style='margin:0;padding:20px'><div id=who>The second program</div></body></html>",
               RECT{900, 200, 1500, 600});
    self.signal();
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    return 0;
  });
  // Waiting for the signal puts the second program's window on the screen before the first
  // program's.
  ASSERT_TRUE(other.wait_signal());
  app first(L"Dornavel", kPage, RECT{120, 90, 820, 590});
  open_screen();
  // Titles are sorted before comparing, so the order of the windows on the page does not matter.
  ASSERT_TRUE(
      wait("[...document.querySelectorAll('.window .title .text')].map(e => e.textContent).sort().join() === "
           "'Dornavel,Kestrune'"));
  ASSERT_TRUE(wait("document.querySelector('e-div[data-a-id=\"who\"]')?.textContent === 'The second program'"));
  // Each program's window gets one entry in the task list.
  ASSERT_TRUE(wait("document.querySelectorAll('.task').length === 2"));
  EXPECT_TRUE(wait("document.querySelectorAll('.window.active').length === 1")) << "one window is active on a screen";
  screenshot("two_processes_windows_on_one_screen");
  // Killing the child process, with no window closed by it, must still remove its window from the
  // page.
  other.kill();
  EXPECT_TRUE(wait("document.querySelectorAll('.window').length === 1")) << "a program's end takes its windows";
}

// The engine decides what the product's code sees; the browser must draw every element where the engine
// put it. (Elements flowing beside text are drawn inline, as a reader expects, and left out here: see
// htmlayout_mirror.h.)
TEST_F(screen_e2e, element_boxes_agree_with_the_engine_for_the_page_files) {
  // One browser serves all three pages. Each app is destroyed at the end of its pass, and the next
  // page's window is found by its own handle.
  for (const char* name : {"main.htm", "controls.htm", "lines.htm"}) {
    SCOPED_TRACE(name);
    app program(L"Parity", read_file(std::string(PAGES_DIR) + "/" + name), RECT{40, 40, 1000, 760});
    if (!browser_) open_screen();
    std::map<std::string, RECT> engine;
    program.run([&] {
      element root = element::root_element(program.hwnd());
      // The root is added by hand because find_all("*") returns only its descendants.
      std::vector<element> all = root.find_all("*");
      all.push_back(root);
      for (element e : all) {
        RECT r = e.get_location(VIEW_RELATIVE | BORDER_BOX);
        // Engine boxes are keyed by the element handle's number, the same number the page mirrors
        // in data-h.
        engine[std::to_string(reinterpret_cast<std::uintptr_t>(static_cast<HELEMENT>(e)))] = r;
      }
    });
    // The window's mirror has a data-window attribute ending in ":<handle>". The part before the
    // colon is not matched.
    std::string doc = "document.querySelector('.window[data-window$=\":" +
                      std::to_string(reinterpret_cast<std::uintptr_t>(program.hwnd())) + "\"] .doc')";
    // All the engine's elements must be mirrored before boxes are measured. The count includes the
    // root.
    ASSERT_TRUE(wait(doc + " && " + doc + ".querySelectorAll('[data-h]').length === " + std::to_string(engine.size())));
    // Boxes are taken relative to the .doc area, like the engine's view-relative ones. Hidden and
    // inline elements are left out.
    auto boxes = browser_->evaluate(page_, "(() => { const d = " + doc +
                                               "; const o = d.getBoundingClientRect(); const r = {};"
                                               "for (const e of d.querySelectorAll('[data-h]')) {"
                                               "  const display = getComputedStyle(e).display;"
                                               "  if (display === 'none' || display.startsWith('inline')) continue;"
                                               "  const b = e.getBoundingClientRect();"
                                               "  r[e.dataset.h] = [b.left - o.left, b.top - o.top, b.right - o.left,"
                                               "                    b.bottom - o.top, e.tagName.toLowerCase()]; }"
                                               "return r; })()");
    int compared = 0;
    for (auto& [h, b] : boxes.members) {
      auto it = engine.find(h);
      // Every mirrored handle must be one the engine reported.
      ASSERT_NE(it, engine.end());
      const RECT& r = it->second;
      // An empty box in the engine, such as 0,0,0,0, is skipped rather than compared.
      if (r.right == r.left && r.bottom == r.top) continue;  // not laid out in the engine
      ++compared;
      std::string what = b.items[4].str + " " + h;
      // Each edge may differ by at most 3 pixels.
      EXPECT_NEAR(b.items[0].num, r.left, 3) << what;
      EXPECT_NEAR(b.items[1].num, r.top, 3) << what;
      EXPECT_NEAR(b.items[2].num, r.right, 3) << what;
      EXPECT_NEAR(b.items[3].num, r.bottom, 3) << what;
    }
    // More than ten boxes must have been compared, so a page whose boxes were nearly all skipped
    // fails.
    EXPECT_GT(compared, 10);
    screenshot(std::string("parity_") + name);
  }
}

}  // namespace

namespace {

// The result is the chosen path, "(cancel)" when no folder comes back, or "(no path)" when the
// choice has no file-system path.
std::wstring browse_for_folder(HWND owner) {
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.lpszTitle = L"Choose a folder to leave out of scans";
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  if (!item) return L"(cancel)";
  wchar_t path[MAX_PATH] = {};
  const BOOL ok = SHGetPathFromIDListW(item, path);
  // The item list comes from the shell's allocator and is freed with CoTaskMemFree once the path
  // is copied out.
  CoTaskMemFree(item);
  return ok ? std::wstring(path) : L"(no path)";
}

}  // namespace

// With no scripted answer the folder browser is drawn on the screen: the person opens the drive and a folder,
// picks a subfolder and presses OK; Cancel answers nothing.
TEST_F(screen_e2e, the_folder_browser_opens_folders_and_answers_the_one_picked) {
  // The folder is made under the machine's drive_c, which the browser shows as C:\Data\Reports.
  std::filesystem::create_directories(machine_root() / "drive_c" / "Data" / "Reports");
  app program(L"Dornavel", kPage, RECT{120, 90, 820, 590});
  open_screen();
  ASSERT_TRUE(wait("document.querySelector('.window') !== null"));
  auto item = [](const std::string& name) {
    return "[...document.querySelectorAll('.folders .fitem')].find(e => e.textContent === '" + name + "')";
  };
  auto item_centre = [&](const std::string& name) {
    auto v =
        browser_->evaluate(page_, "(() => { const b = " + item(name) +
                                      ".getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; })()");
    return v.items.size() == 2 ? std::pair{v.items[0].num, v.items[1].num} : std::pair{0.0, 0.0};
  };
  // A click selects the item, and a press and release with a click count of 2 make the
  // double-click that opens it.
  auto open = [&](const std::string& name) {
    ASSERT_TRUE(wait(item(name) + " !== undefined"));
    auto [x, y] = item_centre(name);
    browser_->click(page_, x, y);
    browser_->mouse(page_, "mousePressed", x, y, "left", 2);
    browser_->mouse(page_, "mouseReleased", x, y, "left", 2);
  };

  // The folder browser blocks on its own thread while the test works the page.
  asking<std::wstring> browser_first([&] { return browse_for_folder(program.hwnd()); });
  auto& picked = browser_first.answer();
  open("C:\\\\");
  open("Data");
  ASSERT_TRUE(wait(item("Reports") + " !== undefined"));
  // C++ "C:\\Data" is the text C:\Data, the folder now open.
  EXPECT_EQ(text_of("document.querySelector('.folders .fwhere').textContent"), "C:\\Data");
  EXPECT_EQ(text_of("document.querySelector('.folders .fhint').textContent"),
            "Double-click a folder to open it. Select the folder you want, then click OK.")
      << "the browser says how it is used";
  auto [x, y] = item_centre("Reports");
  browser_->click(page_, x, y);
  ASSERT_TRUE(wait(item("Reports") + ".classList.contains('selected')"));
  screenshot("the_folder_browser");
  // The first button is OK, and it answers with the selected folder.
  auto [ox, oy] = centre(".folders .mbuttons button:first-child");
  browser_->click(page_, ox, oy);
  ASSERT_EQ(std::future_status::ready, picked.wait_for(std::chrono::seconds(15)));
  EXPECT_EQ(picked.get(), L"C:\\Data\\Reports");
  EXPECT_TRUE(wait("document.querySelector('.folders') === null"));

  // The second browser must again start at the top, with the drive listed.
  asking<std::wstring> browser_again([&] { return browse_for_folder(program.hwnd()); });
  auto& cancelled = browser_again.answer();
  ASSERT_TRUE(wait(item("C:\\\\") + " !== undefined"));
  // The last button is Cancel, which makes SHBrowseForFolderW answer nothing and the helper return
  // "(cancel)".
  auto [cx, cy] = centre(".folders .mbuttons button:last-child");
  browser_->click(page_, cx, cy);
  ASSERT_EQ(std::future_status::ready, cancelled.wait_for(std::chrono::seconds(15)));
  EXPECT_EQ(cancelled.get(), L"(cancel)");
}

// A page longer than its window: the wheel in the browser reaches the engine, which scrolls, and the page shows
// the engine's offset (what was cut off comes into view).
TEST_F(screen_e2e, the_wheel_scrolls_a_long_page_and_the_screen_shows_the_offset) {
  std::string rows;
  // 40 rows of 30 pixels make a page 1200 pixels tall, in a window 400 pixels high.
  for (int i = 0; i < 40; ++i) rows += "<div class=r id=r" + std::to_string(i) + ">Row " + std::to_string(i) + "</div>";
  app program(
      L"Dornavel",
      "<html><head><style>body { margin: 0 } .r { height: 30px }</style></head><body>" + rows + "</body></html>",
      RECT{120, 90, 820, 490});
  open_screen();
  const std::string last = "document.querySelector('e-div[data-a-id=\"r39\"]')";
  ASSERT_TRUE(wait(last + " !== null"));
  auto [x, y] = centre("e-div[data-a-id=\"r3\"]");
  // Each event is one wheel notch of 120 units, dispatched straight to DevTools at the point over
  // row 3.
  for (int i = 0; i < 20; ++i)
    browser_->call("Input.dispatchMouseEvent",
                   "{\"type\":\"mouseWheel\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
                       ",\"deltaX\":0,\"deltaY\":120}",
                   page_);
  // Twenty notches take it past its end: it stops where the last row meets the window's bottom.
  int height = 0;
  program.run([&] {
    RECT r{};
    HTMLayoutGetElementLocation(element::root_element(program.hwnd()), &r, VIEW_RELATIVE | BORDER_BOX);
    height = r.bottom - r.top;
  });
  // How far the engine can scroll: the page's height less the view's. With a root 360 pixels high
  // that is 1200 - 360 = 840.
  const int engine_offset = 40 * 30 - height;
  ASSERT_GT(engine_offset, 0);
  const std::string root = "document.querySelector('.doc > [data-h]')";
  // The mirror of the document's root shows the engine's offset as its scrollTop.
  EXPECT_TRUE(wait(root + ".scrollTop === " + std::to_string(engine_offset)));
  int scrolled = 0;
  program.run([&] {
    RECT r{};
    HTMLayoutGetElementLocation(element::root_element(program.hwnd()).find_first("#r0"), &r,
                                VIEW_RELATIVE | BORDER_BOX);
    // Row 0 starts at the page's top, so how far it sits above the view is how far the engine
    // scrolled.
    scrolled = -r.top;
  });
  EXPECT_EQ(scrolled, engine_offset) << "the engine scrolled as far as the page shows";
  // The last row's bottom must sit within the document area, with 1 pixel to spare, and below its
  // top.
  EXPECT_TRUE(wait("(() => { const d = document.querySelector('.doc').getBoundingClientRect(), b = " + last +
                   ".getBoundingClientRect(); return b.bottom <= d.bottom + 1 && b.bottom > d.top; })()"))
      << "the last row is in view";
  // The scroll bar's thumb is shown.
  EXPECT_TRUE(wait("getComputedStyle(document.querySelector('.doc-thumb')).display !== 'none'"))
      << "a bar says there is more";
  screenshot("the_wheel_scrolls_a_long_page");
}

// A drop-down list shows its choice; a click in the browser opens it over what follows, a click on an item
// chooses it (the engine holds the choice) and closes it. A context menu opens where the person right-clicked,
// over the page.
TEST_F(screen_e2e, a_drop_down_list_and_a_context_menu_open_over_the_page) {
  app program(L"Dornavel",
              "<html><head><style>body { margin: 0; padding: 20px } .row { context-menu: selector(#menu) }"
              "menu.context { background-color: #ffffff; border: 1px solid #888888 }</style></head><body>"
              "<div><span>Heuristics:</span> <select id=level><option value=high>High</option>"
              "<option value=normal>Normal</option><option value=off>Off</option></select></div>"
              "<div id=after>What follows the list</div><div class=row id=row>A row with a menu</div>"
              "<menu class=context id=menu><li>Restore</li><li>Delete</li></menu></body></html>",
              RECT{120, 90, 820, 490});
  open_screen();
  const std::string select = "document.querySelector('e-select[data-a-id=\"level\"]')";
  const std::string after = "document.querySelector('e-div[data-a-id=\"after\"]')";
  ASSERT_TRUE(wait(select + " !== null"));
  // Only children with height count. While the list is closed, only the chosen option "High"
  // shows.
  ASSERT_TRUE(
      wait("[..." + select + ".children].filter(e => e.offsetHeight > 0).map(e => e.textContent).join() === 'High'"));
  // The position of what follows is measured before the list opens. An open list that pushed it
  // down would fail the comparison below.
  const double after_top = browser_->evaluate(page_, after + ".getBoundingClientRect().top").num;
  auto [sx, sy] = centre("e-select[data-a-id=\"level\"]");
  browser_->click(page_, sx, sy);
  ASSERT_TRUE(wait("[..." + select + ".children].filter(e => e.offsetHeight > 0).length === 3"));
  EXPECT_EQ(after_top, browser_->evaluate(page_, after + ".getBoundingClientRect().top").num)
      << "the open list lies over what follows";
  screenshot("a_drop_down_list_open");
  // The option is found by its value, mirrored as data-a-value.
  auto [ox, oy] = centre("e-option[data-a-value=\"off\"]");
  browser_->click(page_, ox, oy);
  ASSERT_TRUE(
      wait("[..." + select + ".children].filter(e => e.offsetHeight > 0).map(e => e.textContent).join() === 'Off'"));
  std::wstring value;
  // The choice is read from the engine on the program's thread.
  program.run([&] { value = element::root_element(program.hwnd()).find_first("#level").get_attribute("value"); });
  EXPECT_EQ(value, L"off");

  auto [rx, ry] = centre("e-div[data-a-id=\"row\"]");
  // The row's context-menu style names #menu, so the engine opens that menu at the point
  // right-clicked.
  browser_->click(page_, rx, ry, "right");
  const std::string menu = "document.querySelector('e-menu[data-a-id=\"menu\"]')";
  ASSERT_TRUE(wait(menu + " && " + menu + ".offsetHeight > 0"));
  // The menu's top-left corner must lie within 3 pixels of the click.
  EXPECT_TRUE(wait("Math.abs(" + menu + ".getBoundingClientRect().left - " + std::to_string(rx) +
                   ") <= 3 && Math.abs(" + menu + ".getBoundingClientRect().top - " + std::to_string(ry) + ") <= 3"))
      << "where the person right-clicked";
  screenshot("a_context_menu");
}
