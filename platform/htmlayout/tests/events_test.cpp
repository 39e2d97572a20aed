// Event delivery order, handled events, posting, behaviours attached by name, loading through the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "htmlayout.h"
#include "htmlayout_dom.hpp"
#include "htmlayout_test.h"

using htmlayout::dom::element;
using platform::htmlayout::test::document;

namespace {

// Returns the element's "id" attribute, or its element type when the id is missing or empty, or
// "?" when neither is available. For example, span#target gives "target", and an id-less <include>
// gives "include". Log lines compare these strings, so every handler below names elements the same
// way.
std::string id_of(HELEMENT he) {
  LPCWSTR id = nullptr;
  HTMLayoutGetAttributeByName(he, "id", &id);
  std::string s;
  // Each wide character is cast down to char one by one, so only ASCII ids come through intact. A
  // null id skips the loop and falls through to the type.
  for (const wchar_t* p = id; p && *p; ++p) s += static_cast<char>(*p);
  if (s.empty()) {
    LPCSTR t = nullptr;
    HTMLayoutGetElementType(he, &t);
    s = t ? t : "?";
  }
  return s;
}

// Records every behaviour event it sees as "<who>:<element>:<cmd in hex>".
struct recorder : htmlayout::event_handler {
  // This name starts every log line, so the tests can tell which handler saw an event.
  std::string who;
  // The log is not owned by the recorder. All recorders in a test push to one vector, so the
  // vector holds the order in which the engine called them across handlers.
  std::vector<std::string>* log;
  // The default matches no command the tests send, so a recorder answers FALSE unless a test sets
  // this. The comparison includes the phase bits: 0x123 matches only the bubbling call, not the
  // sinking 0x8123.
  UINT handle_cmd = 0xFFFFFFFF;  // answer TRUE for exactly this command
  // The groups value is passed to event_handler as the subscription mask. HANDLE_ALL is the
  // default, and SubscriptionFiltersGroups narrows it to HANDLE_KEY.
  recorder(std::string name, std::vector<std::string>* l, UINT groups = HANDLE_ALL)
      : event_handler(groups), who(std::move(name)), log(l) {}
  // The command is written in uppercase hex with no prefix, so 0x8123 logs as "8123". Sixteen
  // bytes hold any 32-bit value.
  BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& p) override {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", p.cmd);
    log->push_back(who + ":" + id_of(he) + ":" + buf);
    return p.cmd == handle_cmd;
  }
  void attached(HELEMENT he) override { log->push_back(who + ":attached:" + id_of(he)); }
  void detached(HELEMENT he) override { log->push_back(who + ":detached:" + id_of(he)); }
  // Logs the method name, answers 42 and returns TRUE. That is what lets
  // HTMLayoutCallBehaviorMethod report HLDOM_OK for "show".
  BOOL handle_scripting_call(HELEMENT, XCALL_PARAMS& p) override {
    log->push_back(who + ":call:" + p.method_name);
    p.retval = json::value(42);
    return TRUE;
  }
};

// Three nested elements, outer > mid > target, so an event sent to target passes through three
// element handlers plus the window's handler.
const char kTree[] = "<div id=outer><div id=mid><span id=target>t</span></div></div>";

struct EventsTest : ::testing::Test {
  std::vector<std::string> log;
  // These recorders are members, so they outlive every attach in SetUp. They are declared before
  // doc, and members are destroyed in reverse order, so doc goes first.
  recorder window{"win", &log}, outer{"outer", &log}, mid{"mid", &log}, target{"target", &log};
  document doc;  // after the handlers: it detaches them when it goes

  // Attach order does not matter for delivery. The log lines that the attached() callbacks write
  // here are cleared at the end, so each test sees only its own events.
  void SetUp() override {
    ASSERT_TRUE(doc.load(kTree));
    // The window-level handler goes through the static element_proc trampoline, with &window as
    // the tag that identifies the recorder.
    HTMLayoutWindowAttachEventHandler(doc.hwnd(), &htmlayout::event_handler::element_proc, &window, HANDLE_ALL);
    element(doc.find("#outer")).attach_event_handler(&outer);
    element(doc.find("#mid")).attach_event_handler(&mid);
    element(doc.find("#target")).attach_event_handler(&target);
    log.clear();
  }
};

}  // namespace

// handled starts TRUE to show that the send itself writes FALSE when no handler answers. Sinking
// calls carry the 0x8000 bit (0x123 arrives as 8123) from the window down to target; bubbling
// calls carry the bare 0x123 back up.
TEST_F(EventsTest, SinkingFromTheWindowDownThenBubblingBackUp) {
  BOOL handled = TRUE;
  ASSERT_EQ(HLDOM_OK, HTMLayoutSendEvent(doc.find("#target"), 0x123, doc.find("#mid"), 7, &handled));
  EXPECT_FALSE(handled);
  std::vector<std::string> expected = {// the window-level handler gets the source for behaviour events
                                       "win:mid:8123",      "outer:outer:8123", "mid:mid:8123",    "target:target:8123",
                                       "target:target:123", "mid:mid:123",      "outer:outer:123", "win:mid:123"};
  EXPECT_EQ(expected, log);
}

// mid answers only 0x123, so sinking (0x8123) still reaches target. Bubbling stops at mid, so
// outer and the window never see 123.
TEST_F(EventsTest, HandledWhileBubblingStopsIt) {
  mid.handle_cmd = 0x123;
  BOOL handled = FALSE;
  HTMLayoutSendEvent(doc.find("#target"), 0x123, doc.find("#target"), 0, &handled);
  EXPECT_TRUE(handled);
  std::vector<std::string> expected = {"win:target:8123",    "outer:outer:8123",  "mid:mid:8123",
                                       "target:target:8123", "target:target:123", "mid:mid:123"};
  EXPECT_EQ(expected, log);
}

// The window answers the sinking call, so no element sees the sinking phase. Bubbling still runs
// from target up to the window, flagged with 0x10000 (10080). The window does not answer again
// because 0x10080 differs from 0x8080.
TEST_F(EventsTest, HandledWhileSinkingEndsSinkingAndBubblesFlagged) {
  window.handle_cmd = 0x8080;  // as the host window takes hyperlink clicks
  BOOL handled = FALSE;
  HTMLayoutSendEvent(doc.find("#target"), HYPERLINK_CLICK, doc.find("#target"), 0, &handled);
  EXPECT_TRUE(handled);
  std::vector<std::string> expected = {"win:target:8080", "target:target:10080", "mid:mid:10080", "outer:outer:10080",
                                       "win:target:10080"};
  EXPECT_EQ(expected, log);
}

// Posting logs nothing. The pump delivers both events in the order they were posted, each with a
// full sinking and bubbling pass through window, outer and mid only. target is below mid, so it is
// off the path. A second pump finds the queue empty.
TEST_F(EventsTest, PostedEventsArriveAtTheNextPumpInOrder) {
  HTMLayoutPostEvent(doc.find("#mid"), TABLE_ROW_CLICK, doc.find("#mid"), 3);
  HTMLayoutPostEvent(doc.find("#mid"), TABLE_ROW_DBL_CLICK, doc.find("#mid"), 4);
  EXPECT_TRUE(log.empty());
  platform::htmlayout::test::pump(doc.hwnd());
  std::vector<std::string> expected = {"win:mid:8082",   "outer:outer:8082", "mid:mid:8082",   "mid:mid:82",
                                       "outer:outer:82", "win:mid:82",       "win:mid:8083",   "outer:outer:8083",
                                       "mid:mid:8083",   "mid:mid:83",       "outer:outer:83", "win:mid:83"};
  EXPECT_EQ(expected, log);
  log.clear();
  platform::htmlayout::test::pump(doc.hwnd());
  EXPECT_TRUE(log.empty());
}

// The log is cleared after the delete, so only what the pump delivers is checked, and that must be
// nothing for the deleted element.
TEST_F(EventsTest, PostedEventForADeletedElementIsDropped) {
  HELEMENT t = doc.find("#target");
  HTMLayoutPostEvent(t, TABLE_ROW_CLICK, t, 0);
  HTMLayoutDeleteElement(t);
  log.clear();
  platform::htmlayout::test::pump(doc.hwnd());
  EXPECT_TRUE(log.empty());
}

// Detaching produces exactly one "detached" line. Afterwards the window and outer may still log
// 0x200, but no line may come from mid's handler on mid.
TEST_F(EventsTest, DetachedHandlerHearsNothingMore) {
  element m = doc.find("#mid");
  m.detach_event_handler(&mid);
  EXPECT_EQ(std::vector<std::string>{"mid:detached:mid"}, log);
  log.clear();
  m.send_event(0x200);
  for (auto& line : log) EXPECT_EQ(std::string::npos, line.find("mid:mid")) << line;
}

// only_keys subscribes only to HANDLE_KEY, so behaviour event 0x101 must not reach it. The log is
// cleared after the attach so its "attached" line does not count. It is detached before the local
// goes out of scope.
TEST_F(EventsTest, SubscriptionFiltersGroups) {
  recorder only_keys("keys", &log, HANDLE_KEY);
  element t = doc.find("#target");
  t.attach_event_handler(&only_keys);
  log.clear();
  t.send_event(0x101);
  for (auto& line : log) EXPECT_EQ(std::string::npos, line.find("keys:")) << line;
  t.detach_event_handler(&only_keys);
}

// The call reaches the handler of the element it names and is logged only once. An unknown
// methodID sent to outer is left to the recorder's base handling, and the result is
// HLDOM_OK_NOT_HANDLED.
TEST_F(EventsTest, ScriptingCallsGoToTheElementsHandlers) {
  XCALL_PARAMS p{};
  p.methodID = XCALL;
  p.method_name = "show";
  ASSERT_EQ(HLDOM_OK, HTMLayoutCallBehaviorMethod(doc.find("#mid"), &p));
  EXPECT_EQ(42, p.retval.get(0));
  EXPECT_EQ(std::vector<std::string>{"mid:call:show"}, log);
  METHOD_PARAMS unknown{0x1234};
  EXPECT_EQ(HLDOM_OK_NOT_HANDLED, HTMLayoutCallBehaviorMethod(doc.find("#outer"), &unknown));
}

// A root-level handler hears focus events bubbling up from any element. Moving focus from mid to
// target logs mid's loss before target's gain, and afterwards mid no longer has STATE_FOCUS.
TEST_F(EventsTest, FocusMovesWithLostThenGot) {
  struct focus_log : htmlayout::event_handler {
    std::vector<std::string>* log;
    explicit focus_log(std::vector<std::string>* l) : event_handler(HANDLE_FOCUS), log(l) {}
    BOOL handle_focus(HELEMENT, FOCUS_PARAMS& p) override {
      // Sinking calls are skipped, so each change is logged once; any command other than FOCUS_GOT
      // is logged as a loss.
      if (!(p.cmd & SINKING)) log->push_back(id_of(p.target) + (p.cmd == FOCUS_GOT ? ":got" : ":lost"));
      return FALSE;
    }
  } f(&log);
  element(doc.root()).attach_event_handler(&f);
  element(doc.find("#mid")).set_state(STATE_FOCUS);
  element(doc.find("#target")).set_state(STATE_FOCUS);
  EXPECT_EQ((std::vector<std::string>{"mid:got", "mid:lost", "target:got"}), log);
  EXPECT_FALSE(element(doc.find("#mid")).get_state(STATE_FOCUS));
  EXPECT_EQ(doc.find("#target"), platform::htmlayout::test::focused(doc.hwnd()));
  element(doc.root()).detach_event_handler(&f);
}

// ---- loading and named behaviours -------------------------------------------------------------------------------

namespace {

// Serves as the callback context for HTMLayoutSetCallback. It answers load requests from files,
// optionally refuses them all, and hands the named recorder to the behaviour called "mine".
struct host {
  std::vector<std::string> log;
  // The search is linear and does not stop at a match, so every entry with a matching address is
  // served.
  std::vector<std::pair<std::string, std::string>> files;  // address -> content
  recorder* named = nullptr;
  HWND hwnd = nullptr;
  bool discard = false;

  // param is the host passed to HTMLayoutSetCallback. Every notification is expected to arrive as
  // WM_NOTIFY, with the NMHDR code selecting the case.
  static LRESULT CALLBACK notify(UINT msg, WPARAM, LPARAM lp, LPVOID param) {
    auto* self = static_cast<host*>(param);
    EXPECT_EQ(static_cast<UINT>(WM_NOTIFY), msg);
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    switch (hdr->code) {
      // Logs the address as it was written, then either refuses it or serves it inside this
      // callback through HTMLayoutDataReady. LOAD_OK is returned even for addresses not in files,
      // and those get no data, as with missing.html.
      case HLN_LOAD_DATA: {
        auto* nm = reinterpret_cast<NMHL_LOAD_DATA*>(hdr);
        std::string uri;
        // The address is read up to its terminator with no null check.
        for (const wchar_t* p = nm->uri; *p; ++p) uri += static_cast<char>(*p);
        self->log.push_back("load:" + uri);
        if (self->discard) return LOAD_DISCARD;
        for (auto& [address, content] : self->files)
          if (address == uri) {
            EXPECT_TRUE(HTMLayoutDataReady(self->hwnd, nm->uri, reinterpret_cast<LPBYTE>(content.data()),
                                           static_cast<DWORD>(content.size())));
          }
        return LOAD_OK;
      }
      case HLN_DOCUMENT_COMPLETE:
        self->log.push_back("complete");
        return 0;
      // Every request is logged. Only "mine", and only when named is set, gets an element
      // procedure, a tag and HANDLE_BEHAVIOR_EVENT; any other name is left unanswered, like
      // "other".
      case HLN_ATTACH_BEHAVIOR: {
        auto* nm = reinterpret_cast<NMHL_ATTACH_BEHAVIOR*>(hdr);
        self->log.push_back(std::string("attach?") + nm->behaviorName);
        if (self->named && std::string(nm->behaviorName) == "mine") {
          nm->elementProc = &htmlayout::event_handler::element_proc;
          nm->elementTag = self->named;
          nm->elementEvents = HANDLE_BEHAVIOR_EVENT;
        }
        return 0;
      }
    }
    return 0;
  }
};

}  // namespace

// Loads come in document order, and the import inside page.css is asked for before the next
// element's image. Behaviours are then requested per name in the order the style lists them, and
// "complete" comes last.
TEST(Loading, ResourcesAreAskedAsWrittenThenBehavioursThenComplete) {
  host h;
  recorder mine("mine", &h.log);
  document doc;
  h.hwnd = doc.hwnd();
  h.named = &mine;
  h.files = {{"css/page.css", "@import url(\"../base.css\"); .b { behavior: mine other }"},
             {"../base.css", "#x { display: none }"}};
  HTMLayoutSetCallback(doc.hwnd(), &host::notify, &h);
  ASSERT_TRUE(
      doc.load("<link rel=stylesheet href='css/page.css'><img src='res:icon.png'>"
               "<div id=a class=b>a</div><div id=x>x</div><img src=img/res:x.png>"));
  std::vector<std::string> expected = {
      "load:css/page.css", "load:../base.css", "load:res:icon.png", "load:img/res:x.png",
      "mine:attached:a",   "attach?other",     "complete"};
  // The attach request for "mine" is answered by the host: the log shows the question, then the attach.
  expected.insert(expected.begin() + 4, "attach?mine");
  // After the insert the list reads: four loads, "attach?mine", "mine:attached:a", "attach?other",
  // "complete".
  EXPECT_EQ(expected, h.log);
  EXPECT_FALSE(element(doc.find("#x")).visible());  // the imported sheet applies

  // The behaviour hears its element's events and is detached when the document goes.
  h.log.clear();
  // The behaviour is the only handler on #a, so it sees the sinking 8300 and then the bubbling
  // 300.
  element(doc.find("#a")).send_event(0x300);
  EXPECT_EQ((std::vector<std::string>{"mine:a:8300", "mine:a:300"}), h.log);
  h.log.clear();
  // Loading a new document detaches the behaviour from the old #a before the new load completes.
  ASSERT_TRUE(doc.load("<p>next</p>"));
  EXPECT_EQ((std::vector<std::string>{"mine:detached:a", "complete"}), h.log);
}

// bar.html is asked for first. self.html stops after eight loads. The button keeps its attributes
// and gets bar.css's colour, and it sits inside the <include>, which is child 1 of #top after the
// first span. #gone stays childless because missing.html is never served.
TEST(Loading, AnIncludedDocumentBecomesTheIncludeElementsContent) {
  host h;
  document doc;
  h.hwnd = doc.hwnd();
  // The included document names its own style sheet and includes one more; a document that includes itself
  // stops after a few levels; an address nobody serves leaves the element empty.
  h.files = {{"bar.html", "<link rel=stylesheet href=bar.css><button id=b pcode=KSPRO>go</button><include src=more.html>"},
             {"bar.css", "#b { color: red }"},
             {"more.html", "<span id=m>more</span>"},
             {"self.html", "<i>x</i><include src=self.html></include>"}};
  HTMLayoutSetCallback(doc.hwnd(), &host::notify, &h);
  ASSERT_TRUE(doc.load("<div id=top><span>first</span><include src=bar.html></include><span id=after>last</span></div>"
                       "<include id=gone src=missing.html></include><div id=loop><include src=self.html></div>"));
  EXPECT_EQ(h.log.front(), "load:bar.html");
  EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "load:self.html"), 8);
  EXPECT_EQ(h.log.back(), "complete");
  HELEMENT b = doc.find("#b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(element(b).get_attribute("pcode"), std::wstring(L"KSPRO"));
  EXPECT_EQ(element(b).get_style_attribute("color"), std::wstring(L"red"));
  EXPECT_EQ(element(element(b).parent()).get_element_type(), std::string("include"));
  EXPECT_EQ(element(element(b).parent()).index(), 1u) << "in the place the include stands";
  EXPECT_NE(doc.find("#m"), nullptr);
  EXPECT_NE(doc.find("#after"), nullptr);
  EXPECT_EQ(element(doc.find("#gone")).children_count(), 0u);
}

// Includes and style sheets are bounded per document, not only by depth: a document that includes itself five
// times asked for half a million includes eight deep (a style sheet that imports itself alike). Past 64 of a
// kind, or 4 MiB of one kind, the document shows what it loaded and the debug output says what was left out.
TEST(Loading, IncludesAndStyleSheetsAreBoundedPerDocument) {
  const std::string big(1000000, 'a');  // four fit in 4 MiB, not five
  // Each sheet is a huge comment followed by one rule that hides #eK, so the visibility of #eK
  // shows whether sheet K was applied.
  auto hidden_by = [&](int k) { return "/*" + big + "*/ #e" + std::to_string(k) + " { display: none }"; };
  auto times = [](int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct bounded_case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string page;
    std::string counted;  // the address whose loads are counted
    long loads;
    const char* shown;  // elements that show what loaded, and how many are visible
    std::size_t visible;
    std::string logged;
  };
  // Six sheet links, each followed by the paragraph its sheet would hide.
  const std::string six_sheets = [&] {
    std::string s;
    for (int k = 1; k <= 6; ++k)
      s += "<link rel=stylesheet href=s" + std::to_string(k) + ".css><p id=e" + std::to_string(k) + ">p</p>";
    return s;
  }();
  // Sheet case: sheets s1 to s4 total 4,000,000 bytes, which is under 4 MiB (4,194,304), so e1 to
  // e4 are hidden. s5 is asked for once but left out, and e5 and e6 stay visible, which gives 2.
  const bounded_case cases[] = {
      {"an include that includes itself five times",
       {{"self.html", "<i>x</i>" + times(5, "<include src=self.html></include>")}},
       "<include src=self.html></include>", "self.html", 64, "i", 64,
       "left out the include \"self.html\": a document loads at most 64 includes"},
      {"a style sheet that imports itself five times",
       {{"self.css", times(5, "@import url(self.css);") + " #k { display: none }"}},
       "<link rel=stylesheet href=self.css><p id=k>k</p><p>other</p>", "self.css", 64, "p", 1,
       "left out the style sheet \"self.css\": a document loads at most 64 style sheets"},
      {"includes of a large document", {{"big.html", "<b>" + big + "</b>"}},
       times(6, "<include src=big.html></include>"), "big.html", 6, "b", 4,
       "left out the include \"big.html\": a document loads at most 4 MiB of includes"},
      {"large style sheets",
       {{"s1.css", hidden_by(1)}, {"s2.css", hidden_by(2)}, {"s3.css", hidden_by(3)}, {"s4.css", hidden_by(4)},
        {"s5.css", hidden_by(5)}, {"s6.css", hidden_by(6)}},
       six_sheets, "s5.css", 1, "p", 2,
       "left out the style sheet \"s5.css\": a document loads at most 4 MiB of style sheets"},
  };
  // Each case gets a new host and document. Debug output is drained before the load so only this
  // load's lines are searched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host h;
    document doc;
    h.hwnd = doc.hwnd();
    h.files = c.files;
    HTMLayoutSetCallback(doc.hwnd(), &host::notify, &h);
    platform::htmlayout::test::take_debug_output();
    ASSERT_TRUE(doc.load(c.page));
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "load:" + c.counted), c.loads);
    EXPECT_EQ(h.log.back(), "complete");
    std::size_t visible = 0;
    for (auto& e : element(doc.root()).find_all(c.shown)) visible += e.visible() ? 1 : 0;
    EXPECT_EQ(visible, c.visible);
    const auto lines = platform::htmlayout::test::take_debug_output();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.logged), lines.end()) << testing::PrintToString(lines);
  }
}

// Pictures are bounded per document as well: a document naming 300 files, links to one 3.9 MiB picture, had
// every address read and kept (2.88 GB). A document asks for at most 64 picture addresses and keeps at most
// 4 MiB of one picture and 16 MiB of all, whether the host gives them at once or later.
TEST(Loading, PicturesAreBoundedPerDocument) {
  struct picture_host {
    HWND hwnd = nullptr;
    std::string picture;  // served under every address
    bool later = false;   // the host answers that it brings the data later
    long loads = 0;
    // Counts each image request and either serves the same picture at once or returns 2 without
    // data. Any other notification is ignored.
    static LRESULT CALLBACK notify(UINT, WPARAM, LPARAM lp, LPVOID param) {
      auto* self = static_cast<picture_host*>(param);
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (hdr->code != HLN_LOAD_DATA) return 0;
      auto* nm = reinterpret_cast<NMHL_LOAD_DATA*>(hdr);
      EXPECT_EQ(nm->dataType, static_cast<UINT>(HLRT_DATA_IMAGE));
      ++self->loads;
      if (self->later) return 2;
      HTMLayoutDataReady(self->hwnd, nm->uri, reinterpret_cast<LPBYTE>(self->picture.data()),
                         static_cast<DWORD>(self->picture.size()));
      return LOAD_OK;
    }
  };
  // Four copies take 16,357,784 bytes, under 16 MiB (16,777,216). A fifth would make 20,447,230,
  // which is over.
  const std::size_t large = 4089446;  // 3.9 MiB: four fit in 16 MiB
  struct {
    const char* what;
    int images;  // <img src=p0.png> ... each its own address
    std::size_t size;
    bool later;
    long loads;
    std::size_t kept;
    std::vector<std::string> logged;
  } cases[] = {
      {"300 names of one picture", 300, large, false, 64, 4 * large,
       {"left out the picture \"p4.png\": a document loads at most 16 MiB of pictures",
        "left out 296 of what the document names in all (includes, style sheets, pictures)"}},
      {"300 names of one picture given later", 300, large, true, 64, 4 * large,
       {"left out the picture \"p64.png\": a document loads at most 64 pictures"}},
      {"a picture over 4 MiB", 3, (4u << 20) + 1, false, 3, 0,
       {"left out the picture \"p0.png\": one picture is at most 4 MiB"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    document doc;
    picture_host h;
    h.hwnd = doc.hwnd();
    // The picture starts with the PNG file signature and is padded with 'p' up to the case's size.
    h.picture = "\x89PNG\r\n\x1a\n";
    h.picture.resize(c.size, 'p');
    h.later = c.later;
    HTMLayoutSetCallback(doc.hwnd(), &picture_host::notify, &h);
    std::string page;
    for (int i = 0; i < c.images; ++i) page += "<img src=p" + std::to_string(i) + ".png>";
    platform::htmlayout::test::take_debug_output();
    // #after still exists after hundreds of images, so the page completes even when pictures are
    // left out.
    ASSERT_TRUE(doc.load(page + "<p id=after>after</p>"));
    EXPECT_EQ(h.loads, c.loads);
    if (c.later) {
      // Only the addresses asked for take data, within the bytes.
      long taken = 0;
      // HTMLayoutDataReady is summed as a count of addresses that accepted data. Feeding all 300
      // must be accepted exactly for the 64 that were asked for, and the byte bound still limits
      // what is kept.
      for (int i = 0; i < c.images; ++i) {
        const std::wstring address = L"p" + std::to_wstring(i) + L".png";
        taken += HTMLayoutDataReady(doc.hwnd(), address.c_str(), reinterpret_cast<LPBYTE>(h.picture.data()),
                                    static_cast<DWORD>(h.picture.size()));
      }
      EXPECT_EQ(taken, c.loads);
    }
    EXPECT_EQ(platform::htmlayout::test::picture_bytes_kept(doc.hwnd()), c.kept);
    EXPECT_NE(doc.find("#after"), nullptr);
    const auto lines = platform::htmlayout::test::take_debug_output();
    for (auto& line : c.logged)
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << testing::PrintToString(lines);
  }
}

// The host refuses a.css, so its rule never applies and #x stays visible.
TEST(Loading, DiscardedResourcesAreLeftOut) {
  document doc;
  host h;
  h.hwnd = doc.hwnd();
  h.discard = true;
  h.files = {{"a.css", "#x { display: none }"}};
  HTMLayoutSetCallback(doc.hwnd(), &host::notify, &h);
  ASSERT_TRUE(doc.load("<link rel=stylesheet href=a.css><div id=x>x</div>"));
  EXPECT_TRUE(element(doc.find("#x")).visible());
  // Data nobody asked for is refused.
  char data[] = "p{}";
  // A length of 3 leaves out the terminating NUL. No load asked for other.css, so the data is
  // refused.
  EXPECT_FALSE(HTMLayoutDataReady(doc.hwnd(), L"other.css", reinterpret_cast<LPBYTE>(data), 3));
}

// Changing the class attaches or detaches the behaviour. An element outside the document triggers
// no request, appending it makes one, and deleting it detaches. The log is cleared after the load
// so only these steps count.
TEST(Loading, BehaviourFollowsTheElementsStyleAndDeletion) {
  host h;
  recorder mine("mine", &h.log);
  document doc;
  h.hwnd = doc.hwnd();
  h.named = &mine;
  HTMLayoutSetCallback(doc.hwnd(), &host::notify, &h);
  ASSERT_TRUE(doc.load("<style>.m { behavior: mine }</style><div id=a>a</div><div id=list></div>"));
  h.log.clear();
  element a = doc.find("#a");
  a.set_attribute("class", L"m");  // named now: attached
  a.set_attribute("class", L"");   // no longer: detached
  element row = element::create("div");
  row.set_attribute("id", L"r");
  row.set_attribute("class", L"m");  // not in a document yet: nothing
  element(doc.find("#list")).append(row);
  HTMLayoutDeleteElement(row);
  EXPECT_EQ((std::vector<std::string>{"attach?mine", "mine:attached:a", "mine:detached:a", "attach?mine",
                                      "mine:attached:r", "mine:detached:r"}),
            h.log);
}

// With no host callback, the name in the style is looked up in the process-wide list, and only the
// newest registration attaches. doc is declared last, so it is destroyed before the behaviours,
// and then both names are gone from the list.
TEST(Loading, WithoutAHostTheProcessWideBehaviourListAnswers) {
  std::vector<std::string> log;
  struct named : htmlayout::behavior {
    std::vector<std::string>* log;
    named(const char* name, std::vector<std::string>* l) : behavior(HANDLE_BEHAVIOR_EVENT, name), log(l) {}
    void attached(HELEMENT he) override { log->push_back(std::string(name) + ":" + id_of(he)); }
  };
  {
    named older("late-behaviour", &log);
    named newer("late-behaviour", &log);  // newest first
    EXPECT_EQ(&newer, htmlayout::behavior::find("late-behaviour"));
    EXPECT_EQ(nullptr, htmlayout::behavior::find("Late-Behaviour"));  // exact, case-sensitive
    document doc;
    ASSERT_TRUE(doc.load("<div id=a style='behavior:late-behaviour'>a</div>"));
    EXPECT_EQ(std::vector<std::string>{"late-behaviour:a"}, log);
  }
  EXPECT_EQ(nullptr, htmlayout::behavior::find("late-behaviour"));  // unlinked when destroyed
}
