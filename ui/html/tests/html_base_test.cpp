// The host window: the loader chain, the engine's notifications and events on the window's operations, and
// what happens when a handler fails.
#include "ui/html/html_base.h"

#include <gmock/gmock.h>

#include "foundation/exception.h"
#include "foundation/gui/window_class.h"
#include "htmlayout_test.h"
#include "ui/html/engine_library.h"
#include "ui_test.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace drive = platform::htmlayout::test;

// Creates a real top-level host window over a page folder, writes pages and stylesheets as files,
// and loads an index page. It then checks what the loader serves or refuses, which of the window's
// operations each user action reaches and in what order, and how a throwing handler or a destroyed
// object is dealt with. test_window is both the resource folder and the host: it records every
// operation it is called on as text, naming elements as tag#id or null, and throws from each one
// when asked. Behaviours that pages name are objects at namespace scope, and the engine library's
// path is checked on its own.
std::string id_of(const htmlaux::element& e) {
  if (!e.is_valid()) return "null";
  const std::wstring id = e.attribute("id");
  return std::string(e.get_element_type()) + "#" + std::string(id.begin(), id.end());
}

// application_resources is the first base, so it is built before html_base, which takes its
// application_loader; pages are served from C:\App\html.
class test_window : public trhtml::application_resources, public trhtml::html_base {
 public:
  test_window() : application_resources(L"C:\\App\\html"), html_base(&application_loader) {}

  std::vector<std::string> calls;
  bool throw_in_handlers = false;

  // The call is recorded before the throw, so a failing handler still shows in calls.
  void record(const std::string& what) {
    calls.push_back(what);
    if (throw_in_handlers) throw replay::exception("handler failed");
  }
  void on_html_button_click(element e) override { record("click " + id_of(e)); }
  void on_button_state_changed(element e, BEHAVIOR_EVENT_PARAMS&) override { record("state " + id_of(e)); }
  void on_edit_value_changed(element e, BEHAVIOR_EVENT_PARAMS&) override { record("edit " + id_of(e)); }
  void on_table_row_click(element e, BEHAVIOR_EVENT_PARAMS& p) override {
    record("row " + id_of(e) + " " + std::to_string(p.reason));
  }
  void on_html_hyperlink_click(element e, BEHAVIOR_EVENT_PARAMS&) override { record("link " + id_of(e)); }
  void on_focus_got(element e, FOCUS_PARAMS&) override { record("focus " + id_of(e)); }
  void on_focus_lost(element e, FOCUS_PARAMS&) override { record("blur " + id_of(e)); }
  void on_left_mouse_up(element e, MOUSE_PARAMS&) override { record("up " + id_of(e)); }
  void on_document_complete() override { record("complete"); }
  // WM_USER + 1 is answered with 42 after record, which may throw; every other message goes to the
  // host's own handler.
  LRESULT on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_USER + 1) {
      record("user");
      return 42;
    }
    return html_base::on_message(hwnd, msg, wp, lp);
  }
};

// A behaviour that consumes every button click of the element it sits on.
struct click_eater : htmlayout::behavior {
  // Registered under click-eater, the name the page's style uses; it asks for behaviour events
  // only.
  click_eater() : behavior(HANDLE_BEHAVIOR_EVENT, "click-eater") {}
  // TRUE for BUTTON_CLICK marks the click handled so it goes no further; every other event passes
  // on.
  BOOL handle_event(HELEMENT, BEHAVIOR_EVENT_PARAMS& p) override { return p.cmd == BUTTON_CLICK; }
};

class HostWindow : public ui_test::fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    // The window class is built before the window and removed after it.
    cls_.emplace(L"HtmlHostTest");
    window_.emplace();
    window_->create_top_level(*cls_);
  }
  void TearDown() override {
    // The window is destroyed before its object is reset and before its class goes.
    window_->destroy();
    window_.reset();
    cls_.reset();
    fixture::TearDown();
  }
  // Pages are written under App\html, the folder the window serves from.
  void page(const std::string& name, const std::string& html) { write_file("App\\html\\" + name, html); }
  HELEMENT find(const char* selector) {
    HELEMENT found = nullptr;
    HTMLayoutSelectElements(
        window_->root_element(), selector,
        [](HELEMENT he, LPVOID p) -> BOOL {
          *static_cast<HELEMENT*>(p) = he;
          return TRUE;
        },
        &found);
    // Null when nothing matches the selector.
    return found;
  }
  std::wstring style(const char* selector, const char* property) {
    LPCWSTR v = nullptr;
    HTMLayoutGetStyleAttribute(find(selector), property, &v);
    // Empty string when the property has no value.
    return v ? v : L"";
  }

  std::optional<replay::gui::window_class> cls_;
  std::optional<test_window> window_;
};

TEST_F(HostWindow, LoadsThePageAndItsResourcesFromTheFolder) {
  page("index.html",
       "<link rel=stylesheet href='css/main.css'><link rel=stylesheet href='empty.css'><img id=icon src='res:icon.png'>"
       "<button id=ok>OK</button>");
  page("css\\main.css", "@import url(more.css); #ok { color: red; }");
  page("more.css", "#icon { display: none; }");
  page("empty.css", "");  // served empty: the engine's own loading answers
  // Both stylesheets and the import apply, and the only operation reached is on_document_complete.
  window_->load_index_page(L"index.html");
  EXPECT_EQ(style("#ok", "color"), L"red");
  EXPECT_EQ(style("#icon", "display"), L"none");
  EXPECT_THAT(window_->calls, ElementsAre("complete"));
  // The logged lines are printed, so a failure shows what was logged.
  EXPECT_EQ(errors(), 0u) << ::testing::PrintToString(lines());
}

TEST_F(HostWindow, AMissingResourceIsLoggedAndTheDocumentShowsWithoutIt) {
  page("index.html", "<link rel=stylesheet href='gone.css'><button id=ok>OK</button>");
  window_->load_index_page(L"index.html");
  EXPECT_THAT(logged("on_html_load_data"),
              ElementsAre("3 on_html_load_data Exception: [failed to open html resource: 'gone.css']"));
  EXPECT_NE(find("#ok"), nullptr);
}

TEST_F(HostWindow, AnAddressThatLeavesTheFolderIsRefused) {
  // A file just above the page folder, named three ways: a parent step, a rooted path and a drive
  // path.
  write_file("App\\secret.css", "#ok { color: red; }");
  page("index.html",
       "<link rel=stylesheet href='../secret.css'><link rel=stylesheet href='/App/secret.css'>"
       "<link rel=stylesheet href='C:\\App\\secret.css'><button id=ok>OK</button>");
  window_->load_index_page(L"index.html");
  EXPECT_EQ(style("#ok", "color"), L"");
  // None of the three is applied, and each is logged as being outside the folder.
  EXPECT_EQ(logged("outside its folder").size(), 3u);

  trhtml::directory_loader folder(L"C:\\App\\html");
  std::vector<BYTE> bytes;
  // A path that climbs out through .. after a subfolder is refused with an exception.
  EXPECT_THROW(folder.load(L"css/../../secret.css", bytes), replay::exception_w);
  page("css\\main.css", "x");
  // '.' and '..' that stay inside the folder are resolved: 0 is returned and the single byte is
  // read.
  EXPECT_EQ(folder.load(L"css/./../css/main.css", bytes), 0);
  EXPECT_EQ(bytes.size(), 1u);
  // Only a leading "res:" is the engine's; anywhere else the address names a file of the folder (here one that
  // Windows cannot have, since ':' is no file-name character).
  try {
    folder.load(L"img/res:x.png", bytes);
    ADD_FAILURE() << "served";
  } catch (const replay::exception_w& e) {
    EXPECT_STREQ(e.what(), "[failed to open html resource: 'img/res:x.png']");
  }
  bytes.clear();
  // A leading res: returns 0 and reads nothing, leaving that resource to the engine.
  EXPECT_EQ(folder.load(L"res:icon.png", bytes), 0);
  EXPECT_TRUE(bytes.empty());
}

TEST_F(HostWindow, AnEmptyOrMissingPageFailsTheLoad) {
  page("empty.html", "");
  // An empty file and a missing file both end in an exception that mentions the index page.
  for (const wchar_t* name : {L"empty.html", L"missing.html"}) {
    try {
      window_->load_index_page(name);
      ADD_FAILURE() << "loaded";
    } catch (const replay::exception& e) {
      EXPECT_NE(std::string(e.what()).find("failed to load index page"), std::string::npos) << e.what();
    }
  }
}

TEST_F(HostWindow, EventsReachTheirOperations) {
  page("index.html",
       "<button id=ok>OK</button><input id=check type=checkbox><input id=name>"
       "<a id=link href='http://example.org/'>site</a><div id=plain>text</div>");
  window_->load_index_page(L"index.html");
  // The complete record is cleared, so only what the actions reach remains.
  window_->calls.clear();

  drive::click(find("#ok"));
  drive::click(find("#check"));
  drive::type(find("#name"), L"x");
  drive::click(find("#link"));
  drive::mouse(find("#plain"), MOUSE_UP, MAIN_MOUSE_BUTTON | PROP_MOUSE_BUTTON, 0, POINT{1, 1});
  // Posted, not sent, so the loop below delivers it; reason 7 must come back as the row
  // operation's reason.
  htmlaux::element(find("#plain")).post_event(TABLE_ROW_CLICK, 7);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);

  // The release with both buttons held reaches no operation.
  std::vector<std::string> expected = {
      "focus button#ok",   "click button#ok",   "up button#ok",      "blur button#ok",
      "focus input#check", "state input#check", "click input#check", "up input#check",
      "blur input#check",  "focus input#name",  "edit input#name",   "blur input#name",
      "focus a#link",      "link a#link",       "up a#link",         "row div#plain 7"};
  // Each click focuses its element and blurs the one before; the checkbox reports its state change
  // before its click, and the link reports a link operation but no click.
  EXPECT_EQ(window_->calls, expected);
}

click_eater eater;  // outlives every window, as named behaviours do

// Records what the element procedure hands it; a method call of id 0x101 throws.
struct probe : htmlayout::behavior {
  std::vector<std::string> seen;
  // HANDLE_ALL so it also gets scripting and method calls; pages name it probe.
  probe() : behavior(HANDLE_ALL, "probe") {}
  void attached(HELEMENT) override { seen.push_back("attached"); }
  BOOL handle_scripting_call(HELEMENT, XCALL_PARAMS& p) override {
    seen.push_back(std::string("xcall ") + p.method_name);
    return TRUE;
  }
  BOOL handle_method_call(HELEMENT, METHOD_PARAMS& p) override {
    if (p.methodID == 0x101) throw replay::exception("method failed");
    seen.push_back("method " + std::to_string(p.methodID));
    return TRUE;
  }
} probe_behaviour;

TEST_F(HostWindow, AButtonClickAnElementBehaviourConsumedNeverReachesTheWindow) {
  page("index.html",
       "<style>#eaten { behavior: button click-eater; }</style><button id=eaten>x</button>"
       "<div id=nobody style='behavior: no-such-behaviour'>y</div>");
  window_->load_index_page(L"index.html");
  window_->calls.clear();
  drive::click(find("#eaten"));
  // The eaten click misses the window's click operation, but the focus and the release still
  // arrive.
  EXPECT_THAT(window_->calls, ElementsAre("focus button#eaten", "up button#eaten"));
  EXPECT_EQ(errors(), 0u);
}

TEST_F(HostWindow, NamedBehavioursGetTheirCallsThroughTheElementProcedure) {
  page("index.html", "<div id=p style='behavior: probe'>x</div>");
  window_->load_index_page(L"index.html");
  XCALL_PARAMS x{};
  x.methodID = XCALL;
  x.method_name = "show";
  // A scripting call reaches handle_scripting_call along with its method name.
  EXPECT_EQ(HTMLayoutCallBehaviorMethod(find("#p"), &x), HLDOM_OK);
  METHOD_PARAMS m{};
  m.methodID = 0x100;
  EXPECT_EQ(HTMLayoutCallBehaviorMethod(find("#p"), &m), HLDOM_OK);
  m.methodID = 0x101;
  EXPECT_NE(HTMLayoutCallBehaviorMethod(find("#p"), &m), HLDOM_OK);  // failed: not handled
  EXPECT_THAT(probe_behaviour.seen, ElementsAre("attached", "xcall show", "method 256"));
  // The exception thrown by method 0x101 is logged by the element procedure and not passed to the
  // caller.
  EXPECT_THAT(logged("element_proc"), ElementsAre("3 element_proc exception: [method failed]"));
  // The behaviour is global, so its record is cleared for later tests.
  probe_behaviour.seen.clear();
}

TEST_F(HostWindow, LoadingAgainInstallsNothingTwice) {
  page("a.html", "<button id=ok>A</button>");
  page("b.html", "<button id=ok>B</button>");
  window_->load_index_page(L"a.html");
  window_->load_index_page(L"b.html");
  window_->calls.clear();
  drive::click(find("#ok"));
  // A single click is reported once: the second load installed the window's handlers no second
  // time.
  EXPECT_THAT(window_->calls, ElementsAre("focus button#ok", "click button#ok", "up button#ok"));
}

TEST_F(HostWindow, AThrowingHandlerIsLoggedAndTheMessageStillGetsItsDefault) {
  page("index.html", "<button id=ok>OK</button>");
  window_->load_index_page(L"index.html");
  window_->throw_in_handlers = true;
  drive::click(find("#ok"));
  // The focus and the click each fail in their handler; the mouse release in its own.
  EXPECT_THAT(logged("html_view::handle_event"), ElementsAre("3 html_view::handle_event exception: [handler failed]",
                                                             "3 html_view::handle_event exception: [handler failed]"));
  EXPECT_EQ(logged("html_view::handle_mouse").size(), 1u);

  // WM_USER + 1 throws in on_message: logged, then DefWindowProcW answers (0 for a message it does not know).
  EXPECT_EQ(SendMessageW(window_->hwnd(), WM_USER + 1, 0, 0), 0);
  EXPECT_EQ(logged("html_base::m_message_handler").size(), 1u);
  window_->throw_in_handlers = false;
  // With throwing off, the message gets the window's own answer again.
  EXPECT_EQ(SendMessageW(window_->hwnd(), WM_USER + 1, 0, 0), 42);
}

TEST_F(HostWindow, ElementLookupsRefuseMissingElements) {
  // No page is loaded yet, so there is no root element and asking for it throws.
  EXPECT_THROW(window_->root_element(), std::runtime_error);
  page("index.html", "<div><span id=there>x</span></div>");
  window_->load_index_page(L"index.html");
  EXPECT_STREQ(window_->element_by_id(L"there").get_element_type(), "span");
  try {
    // An id with no element throws instead of returning an empty element.
    window_->element_by_id(L"absent");
    ADD_FAILURE() << "found";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "attempt to access non existing dom element");
  }
}

TEST_F(HostWindow, AWindowThatOutlivesItsObjectCallsNothingOfIt) {
  page("index.html", "<button id=ok>OK</button>");
  HWND hwnd = nullptr;
  {
    // The object is destroyed at the end of this block while its window stays alive.
    test_window w;
    w.create_top_level(*cls_);
    w.load_index_page(L"index.html");
    hwnd = w.hwnd();
  }
  HELEMENT root = nullptr;
  ASSERT_EQ(HTMLayoutGetRootElement(hwnd, &root), HLDOM_OK);
  HELEMENT ok = nullptr;
  HTMLayoutSelectElements(
      root, "#ok", [](HELEMENT he, LPVOID p) -> BOOL { return *static_cast<HELEMENT*>(p) = he, TRUE; }, &ok);
  drive::click(ok);  // reaches no handler of the freed object (the sanitizer would see it)
  BOOL handled = FALSE;
  // WM_DESTROY goes through the engine's procedure before the window, which no object owns any
  // more, is destroyed.
  HTMLayoutProcND(hwnd, WM_DESTROY, 0, 0, &handled);
  DestroyWindow(hwnd);
}

TEST(EngineLibrary, TheEngineComesFromTheLibrarysOwnFolder) {
  platform::testing::scoped_machine machine;
  // With a null module, the path is the running program's folder with trhtml.dll appended.
  std::wstring own = trhtml::engine_library_path(nullptr);
  ASSERT_FALSE(own.empty());
  // "\trhtml.dll" is 11 characters long, so this is the file name at the end of the path.
  EXPECT_EQ(own.substr(own.size() - 11), L"\\trhtml.dll");
  wchar_t exe[2048];
  DWORD n = GetModuleFileNameW(nullptr, exe, 2048);
  // n is the length written, so the string holds exactly the program's path.
  std::wstring folder(exe, n);
  EXPECT_EQ(own, folder.substr(0, folder.rfind(L'\\')) + L"\\trhtml.dll");
  // Nothing is installed beside the test program: the engine is not searched for anywhere else.
  EXPECT_EQ(trhtml::load_delayed_library("trhtml.dll", nullptr), nullptr);
}

}  // namespace
