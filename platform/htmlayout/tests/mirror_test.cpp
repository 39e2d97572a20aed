// The mirror of a document: incremental updates applied to the previous tree always give the full
// serialisation of the current one (a property over random edit sequences), the layout dialect's
// translation into standard CSS, and what never reaches the page (scripts, addresses, odd names).
#include <gtest/gtest.h>
#include <platform/screen/json.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "htmlayout.h"
#include "htmlayout_dom.hpp"
#include "htmlayout_mirror.h"
#include "htmlayout_test.h"

namespace {

namespace json = platform::screen::json;
using htmlayout::dom::element;

// What a browser holds: a tree parsed from the mirror's own HTML, changed only by the operations.
struct replica_node {
  bool is_text = false;
  std::string text, tag;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<std::unique_ptr<replica_node>> kids;
};

// Decodes only the four references that escape produces. For example, "a&lt;b" becomes "a<b": at
// i=1 "&lt;" matches, '<' is pushed, and i skips to the ';'.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    static const std::pair<const char*, char> named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    bool done = false;
    for (auto& [name, c] : named)
      if (s.substr(i, std::strlen(name)) == name) {
        out.push_back(c);
        // The skip is one short of the name's length because the for loop's ++i then steps past
        // the ';'.
        i += std::strlen(name) - 1;
        done = true;
        break;
      }
    // An '&' that starts none of the four names is reported as a test failure and is itself
    // dropped, and decoding goes on with the next character.
    if (!done) ADD_FAILURE() << "stray ampersand in " << s;
  }
  return out;
}

// Double quotes are escaped only inside attribute values, so text such as `say "hi"` keeps its
// quotes. This matches the two calls in write.
void escape(std::string* out, std::string_view s, bool attribute) {
  for (char c : s) {
    if (c == '&')
      *out += "&amp;";
    else if (c == '<')
      *out += "&lt;";
    else if (c == '>')
      *out += "&gt;";
    else if (c == '"' && attribute)
      *out += "&quot;";
    else
      out->push_back(c);
  }
}

// Parses a sequence of sibling nodes until the end of the text or a closing tag.
void parse_into(std::string_view s, std::size_t* i, std::vector<std::unique_ptr<replica_node>>* out) {
  // A run of characters up to the next '<', or to the end, becomes one text node. Everything else
  // is an element, so comments and doctypes are not expected here.
  while (*i < s.size()) {
    if (s[*i] != '<') {
      std::size_t j = s.find('<', *i);
      if (j == std::string_view::npos) j = s.size();
      auto t = std::make_unique<replica_node>();
      t->is_text = true;
      t->text = unescape(s.substr(*i, j - *i));
      out->push_back(std::move(t));
      *i = j;
      continue;
    }
    // The closing tag is left unconsumed so that the enclosing call can check it against its own
    // tag. At the top level, a stray closing tag silently ends the parse.
    if (s.substr(*i, 2) == "</") return;
    auto e = std::make_unique<replica_node>();
    std::size_t j = *i + 1;
    while (j < s.size() && s[j] != ' ' && s[j] != '>') ++j;
    // The tag is the characters after '<' up to the first space or '>'.
    e->tag = std::string(s.substr(*i + 1, j - *i - 1));
    // Each attribute is read as a space, then name="value". The value ends at the next '"', which
    // relies on quotes inside values arriving as &quot;. For example, ` data-h="3" class="a"`
    // gives two pairs.
    while (s[j] == ' ') {
      std::size_t eq = s.find("=\"", j);
      std::size_t close = s.find('"', eq + 2);
      e->attrs.emplace_back(std::string(s.substr(j + 1, eq - j - 1)), unescape(s.substr(eq + 2, close - eq - 2)));
      j = close + 1;
    }
    // There is no void or self-closing form. Every element needs its own closing tag, as write
    // produces.
    EXPECT_EQ(s[j], '>');
    *i = j + 1;
    // The recursive call fills the children and returns at their parent's "</".
    parse_into(s, i, &e->kids);
    std::string end = "</" + e->tag + ">";
    // The closing tag must name this element's own tag, or the mismatch is reported.
    EXPECT_EQ(s.substr(*i, end.size()), end);
    *i += end.size();
    out->push_back(std::move(e));
  }
}

// Serialises in the exact form that parse_into reads. The tests compare this output byte for byte
// with full_html, so both sides must agree on quoting and escaping.
void write(const replica_node& n, std::string* out) {
  if (n.is_text) {
    escape(out, n.text, false);
    return;
  }
  *out += "<" + n.tag;
  for (auto& [k, v] : n.attrs) {
    *out += " " + k + "=\"";
    escape(out, v, true);
    *out += "\"";
  }
  *out += ">";
  for (auto& k : n.kids) write(*k, out);
  *out += "</" + n.tag + ">";
}

// The browser-side state: the node tree, plus the pictures that updates have delivered.
struct replica {
  std::vector<std::unique_ptr<replica_node>> top;
  std::map<std::string, std::string> pictures;  // by number, since the last whole document
  // Counts every picture entry in every update and is never reset by a whole document. A picture
  // sent twice therefore shows up as an extra count.
  std::size_t pictures_received = 0;

  // Depth-first search, in document order, for the first element whose data-h attribute equals h.
  // Text nodes are skipped, and a miss returns nullptr.
  replica_node* find(const std::string& h) {
    std::function<replica_node*(replica_node*)> walk = [&](replica_node* n) -> replica_node* {
      if (n->is_text) return nullptr;
      for (auto& [k, v] : n->attrs)
        if (k == "data-h" && v == h) return n;
      for (auto& k : n->kids)
        if (auto* f = walk(k.get())) return f;
      return nullptr;
    };
    for (auto& t : top)
      if (auto* f = walk(t.get())) return f;
    return nullptr;
  }

  // An update is a JSON object. It carries either "whole", an HTML string that replaces the tree,
  // or "ops", an array of edits. "pics" may come with either.
  void apply(const std::string& update) {
    auto v = json::parse(update);
    ASSERT_TRUE(v) << update.substr(0, 200);
    // Pictures are cleared before the new ones are merged. A whole document therefore replaces the
    // map, while an ops update only adds to it.
    if (v->get("whole")) pictures.clear();
    if (const json::value* pics = v->get("pics"))
      for (auto& [number, url] : pics->members) {
        pictures[number] = url.str;
        ++pictures_received;
      }
    if (const json::value* whole = v->get("whole")) {
      top.clear();
      std::size_t i = 0;
      // The whole document is parsed from its first character into the emptied top list.
      parse_into(whole->str, &i, &top);
      return;
    }
    const json::value* ops = v->get("ops");
    // An update without "whole" must carry an ops array, or the test stops here.
    ASSERT_TRUE(ops && ops->k == json::value::kind::array) << update;
    for (auto& op : ops->items) {
      // Operations run in order, so a later one can target an element that an earlier "k"
      // inserted.
      replica_node* n = find(op.text("h"));
      ASSERT_NE(n, nullptr) << "an operation names an element the page does not have: " << json::write(op);
      // "k" replaces all children with the parsed html. Any other op must be "a", which replaces
      // the whole attribute list with the members of "a", in their order.
      if (op.text("o") == "k") {
        n->kids.clear();
        std::size_t i = 0;
        parse_into(op.text("html"), &i, &n->kids);
      } else {
        ASSERT_EQ(op.text("o"), "a");
        n->attrs.clear();
        for (auto& [k, val] : op.get("a")->members) n->attrs.emplace_back(k, val.str);
      }
    }
  }

  std::string html() const {
    std::string out;
    for (auto& t : top) write(*t, &out);
    return out;
  }

  // The pictures the elements name (var(--pic-N)), each once; a failure for one the page was never sent.
  std::set<std::string> pictures_shown() const {
    std::set<std::string> out;
    const std::string h = html();
    const std::string mark = "var(--pic-";
    // Each occurrence yields the text between the mark and the next ')'. For example,
    // "var(--pic-3)" gives "3". The set collapses repeats.
    for (std::size_t at = h.find(mark); at != std::string::npos; at = h.find(mark, at + 1)) {
      std::string number = h.substr(at + mark.size(), h.find(')', at) - at - mark.size());
      EXPECT_TRUE(pictures.count(number)) << "the page lacks picture " << number;
      out.insert(number);
    }
    return out;
  }

  // Counts occurrences, not distinct numbers. Fifty images of one picture give 50 here but one
  // entry in pictures_shown.
  std::size_t elements_with_pictures() const {
    std::size_t n = 0;
    const std::string h = html();
    for (std::size_t at = h.find("var(--pic-"); at != std::string::npos; at = h.find("var(--pic-", at + 1)) ++n;
    return n;
  }
};

// A host whose loader serves pictures from memory.
struct picture_host {
  // The test assigns this after construction, and notify uses it to hand loaded bytes back to the
  // engine.
  HWND hwnd = nullptr;
  std::map<std::wstring, std::string> files;
  // param is the registered host. Only HLN_LOAD_DATA is handled. A known uri gets its bytes
  // through HTMLayoutDataReady, and LOAD_OK is returned even for unknown ones.
  static LRESULT CALLBACK notify(UINT, WPARAM, LPARAM lp, LPVOID param) {
    auto* self = static_cast<picture_host*>(param);
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    if (hdr->code != HLN_LOAD_DATA) return 0;
    auto* nm = reinterpret_cast<NMHL_LOAD_DATA*>(hdr);
    if (auto it = self->files.find(nm->uri); it != self->files.end())
      HTMLayoutDataReady(self->hwnd, nm->uri, reinterpret_cast<LPBYTE>(it->second.data()),
                         static_cast<DWORD>(it->second.size()));
    return LOAD_OK;
  }
};

// A PNG's first bytes, then filler to the size asked.
std::string png_of_size(std::size_t size, char fill) {
  std::string png = "\x89PNG\r\n\x1a\n";
  png.resize(size, fill);
  return png;
}

// Mixes standard CSS with the engine's dialect (height:*, flow:horizontal), a :checked rule,
// sibling and child selectors, and an input to type into.
const char* const kPage =
    "<html><head><style>"
    "  .hot { color: red; height: 30px; }"
    "  .hot > p { font-weight: bold; }"
    "  .row + .row { margin-top: 2px; }"
    "  .flex { height: * } .wide { flow: horizontal }"
    "  :checked { background-color: #eee }"
    "</style></head>"
    "<body><div id=a class=wide><p>one</p><p>two</p></div>"
    "<div id=b><div class=row>r1</div><div class=row>r2</div><input id=e type=text value=x></div>"
    "<div id=c style='height:100px'><span>s</span></div></body></html>";

TEST(mirror, incremental_updates_equal_the_full_serialisation_over_random_edits) {
  // Forty seeds of 80 steps each. The seed is in the trace, so a failure can be replayed with the
  // same mt19937 sequence.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    platform::htmlayout::test::document doc;
    ASSERT_TRUE(doc.load(kPage));
    ASSERT_TRUE(platform::htmlayout::mirror::start(doc.hwnd()));
    replica page;
    // The first take after start carries the whole document. The replica must equal full_html
    // before any edit.
    page.apply(platform::htmlayout::mirror::take(doc.hwnd()));
    ASSERT_EQ(page.html(), platform::htmlayout::mirror::full_html(doc.hwnd()));

    std::mt19937 rng(seed);
    // pick(n) gives a value in [0, n) by modulo.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    element root = element::root_element(doc.hwnd());
    for (int step = 0; step < 80; ++step) {
      // The list is rebuilt on every step because edits insert, destroy and move elements. It
      // includes body, so it is never empty.
      std::vector<element> all = root.find_all("body, body *");
      element e = all[pick(static_cast<int>(all.size()))];
      bool is_body = e.get_element_type() == std::string("body");
      static const wchar_t* const classes[] = {L"hot", L"row", L"flex", L"wide", L""};
      // Ten choices: cases 0 to 8, with 9 falling to default, which types into the input.
      switch (pick(10)) {
        case 0:
          e.set_attribute("class", classes[pick(5)]);
          break;
        case 1:
          // Exercises state changes, which the :checked rule and the mirrored state attribute
          // follow.
          e.set_state(pick(2) ? STATE_CHECKED : STATE_CURRENT, pick(2) ? STATE_CHECKED : 0);
          break;
        case 2: {
          // The optional text holds '<' and '&', which must survive escaping in the mirror and in
          // the replica.
          element n = element::create(pick(2) ? "div" : "p", pick(2) ? L"new <b>&" : nullptr);
          n.set_attribute("class", classes[pick(5)]);
          e.insert(n, static_cast<unsigned>(pick(3)));
          break;
        }
        case 3:
          // Body is never destroyed, which keeps the element list non-empty.
          if (!is_body) e.destroy();
          break;
        case 4:
          e.set_text(pick(2) ? L"text \"quoted\"" : L"");
          break;
        case 5:
          e.set_style_attribute("height", pick(2) ? L"*" : L"12px");
          break;
        case 6:
          // Either appends markup after the last child or replaces the content, inserting elements
          // the replica has never seen.
          e.set_html("<span class=hot>x</span><i>y</i>", pick(2) ? SIH_APPEND_AFTER_LAST : SIH_REPLACE_CONTENT);
          break;
        case 7:
          e.set_attribute("title", pick(2) ? L"t&<>\"" : nullptr);
          break;
        case 8: {
          // Moving an element: out of one parent into another.
          element other = all[pick(static_cast<int>(all.size()))];
          if (!is_body && !other.is_valid()) break;
          // Walks up from other. If e is other or one of its ancestors, appending would place e
          // inside itself, so the move is skipped.
          bool cycle = false;
          for (element up = other; up.is_valid(); up = up.parent())
            if (up == e) cycle = true;
          if (!is_body && !cycle) other.append(e);
          break;
        }
        default:
          if (element edit = root.find_first("input"); edit.is_valid())
            platform::htmlayout::test::type(edit, pick(2) ? L"a" : L"<");
      }
      // About one step in three, and always the last, so several edits batch into one update. An
      // empty update means nothing changed.
      if (pick(3) == 0 || step == 79) {
        std::string update = platform::htmlayout::mirror::take(doc.hwnd());
        if (!update.empty()) page.apply(update);
        ASSERT_EQ(page.html(), platform::htmlayout::mirror::full_html(doc.hwnd())) << "after step " << step;
      }
    }
  }
}

// After the whole document is taken, nothing is pending. One state change must then yield exactly
// one "a" op carrying data-s="checked".
TEST(mirror, one_change_sends_one_small_operation) {
  platform::htmlayout::test::document doc;
  ASSERT_TRUE(doc.load(kPage));
  platform::htmlayout::mirror::start(doc.hwnd());
  platform::htmlayout::mirror::take(doc.hwnd());
  EXPECT_EQ(platform::htmlayout::mirror::take(doc.hwnd()), "") << "nothing changed";
  element::root_element(doc.hwnd()).find_first("#c span").set_state(STATE_CHECKED);
  auto v = json::parse(platform::htmlayout::mirror::take(doc.hwnd()));
  ASSERT_TRUE(v);
  ASSERT_EQ(v->get("ops")->items.size(), 1u);
  EXPECT_EQ(v->get("ops")->items[0].get("a")->text("data-s"), "checked");
}

// A picture goes to the page once per whole document, however many elements show it, and one document sends
// at most 16 MiB of pictures: 50 images of one 3.9 MiB picture sent it 50 times over (1.2 GB, 79 s). A picture
// over the bounds is left out (the debug output says which); the rest of the document still shows.
TEST(mirror, each_picture_goes_to_the_page_once_and_a_document_sends_a_bounded_amount) {
  const std::size_t large = 4089446;  // 3.9 MiB
  // Base64 needs 4 characters per 3 bytes, rounded up, plus 32 for the prefix. For 4089446 bytes:
  // (4089446+2)/3 = 1363149, times 4 is 5452596, plus 32 is 5452628.
  const std::size_t encoded = (large + 2) / 3 * 4 + 32;  // base64, and the data: address's prefix
  // When distinct is false, every image names p0.png. The trailing #more and #after give later
  // checks something to edit and find.
  auto images = [](int n, bool distinct) {
    std::string page = "<body>";
    for (int i = 0; i < n; ++i) page += "<img src=p" + std::to_string(distinct ? i : 0) + ".png>";
    return page + "<div id=more></div><p id=after>after</p></body>";
  };
  // Three cases. Fifty images sharing one picture send it once. Five distinct large pictures send
  // three, and p3.png is logged. A picture of (4<<20)+1 = 4194305 bytes is never sent.
  struct {
    const char* what;
    std::string page;
    int files;                 // p0.png ... of the size below
    std::size_t size;
    std::size_t sent;          // pictures in the whole document
    std::size_t shown;         // elements that show one
    std::string logged;
  } cases[] = {
      {"fifty images of one picture", images(50, false), 1, large, 1, 50, ""},
      {"five different large pictures", images(5, true), 5, large, 3, 3,
       "left out the picture \"p3.png\": a document sends at most 16 MiB of pictures to the screen"},
      {"a picture over 4 MiB", images(3, false), 1, (4u << 20) + 1, 0, 0,
       "left out the picture \"p0.png\": one picture is at most 4 MiB"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::htmlayout::test::document doc;
    picture_host h;
    h.hwnd = doc.hwnd();
    // Files are p0.png upward, each filled with a different letter so their contents differ.
    for (int i = 0; i < c.files; ++i) h.files[L"p" + std::to_wstring(i) + L".png"] = png_of_size(c.size, 'a' + i);
    // The callback is registered before loading, so each image request reaches the in-memory host.
    HTMLayoutSetCallback(doc.hwnd(), &picture_host::notify, &h);
    // Drains earlier debug output so that the later check sees only this case's lines.
    platform::htmlayout::test::take_debug_output();
    ASSERT_TRUE(doc.load(c.page));
    ASSERT_TRUE(platform::htmlayout::mirror::start(doc.hwnd()));
    const std::string whole = platform::htmlayout::mirror::take(doc.hwnd());
    // Allows the sent pictures' encoded size plus 64 KiB of markup. For fifty copies of one
    // picture that is about 5.2 MB, far below fifty copies.
    EXPECT_LT(whole.size(), c.sent * encoded + (64u << 10)) << "each picture's bytes once";
    replica page;
    page.apply(whole);
    EXPECT_EQ(page.pictures_received, c.sent);
    EXPECT_EQ(page.pictures_shown().size(), c.sent);
    EXPECT_EQ(page.elements_with_pictures(), c.shown);
    // The paragraph arrives under its renamed tag e-p, which shows the rest of the document
    // survived any left-out picture.
    EXPECT_NE(page.html().find(">after</e-p>"), std::string::npos) << "the document still shows";
    const auto lines = platform::htmlayout::test::take_debug_output();
    if (!c.logged.empty()) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.logged), lines.end()) << testing::PrintToString(lines);
    }

    // Changes send no picture the page holds; a new element naming one sends only its number.
    element root = element::root_element(doc.hwnd());
    // Changes an existing image's attribute and adds a new image naming p0.png.
    root.find_first("img").set_attribute("class", L"changed");
    root.find_first("#more").set_html("<img src=p0.png>", SIH_REPLACE_CONTENT);
    std::string update = platform::htmlayout::mirror::take(doc.hwnd());
    // Under 4 KiB, so the update cannot carry picture bytes.
    EXPECT_LT(update.size(), 4096u);
    page.apply(update);
    EXPECT_EQ(page.html(), platform::htmlayout::mirror::full_html(doc.hwnd()));
    EXPECT_EQ(page.pictures_received, c.sent);
    // Called for its check that each named picture number is held by the page.
    page.pictures_shown();

    // A page that connects later gets the whole document with its pictures, once each.
    platform::htmlayout::mirror::start(doc.hwnd());
    replica later;
    later.apply(platform::htmlayout::mirror::take(doc.hwnd()));
    EXPECT_EQ(later.pictures_received, c.sent);
    EXPECT_EQ(later.pictures_shown().size(), c.sent);
  }
}

// The dialect as the engine lays it out, in the CSS a browser lays out the same way.
TEST(mirror, layout_dialect_translates_to_standard_css) {
  // Each case loads html, takes the CSS for the selected element, and checks for one fragment that
  // must appear and one that must not. A null fragment skips that check.
  struct {
    const char* html;
    const char* selector;
    const char* contains;
    const char* lacks;
  } cases[] = {
      {"<div id=t style='flow:horizontal'><p>a</p><p>b</p></div>", "#t", "display:grid;grid-auto-flow:column", nullptr},
      {"<table><tr id=t><td>a</td><td>b</td></tr></table>", "#t", "grid-auto-columns:minmax(0,1fr)", nullptr},
      // Columns as the engine shares them: fixed margin boxes, percentages, weights.
      {"<div id=t style='flow:horizontal'><p style='width:20px;padding:0 2px;margin-left:1px'>a</p><p>b</p>"
       "<p style='width:25%;padding-left:3px'>c</p><p style='width:2*'>d</p></div>",
       "#t", "grid-template-columns:25px minmax(0,1fr) calc(25% + 3px) minmax(0,2fr);", nullptr},
      // A check box and its label stand in a line; the container lets lines break between them.
      {"<div><input id=t type=checkbox> <span>label</span></div>", "#t",
       "display:inline-block;vertical-align:top;width:16px;", nullptr},
      {"<div id=t><input type=checkbox> <span>label</span></div>", "#t", "white-space:normal", nullptr},
      {"<div style='flow:horizontal'><span id=t>a</span></div>", "#t", nullptr, "inline"},
      {"<div><span id=t style='display:block'>a</span></div>", "#t", nullptr, "inline"},
      // A closed drop-down list shows only its choice.
      {"<select><option>a</option><option id=t>b</option></select>", "#t", "display:none", nullptr},
      {"<select><option id=t>a</option><option>b</option></select>", "#t", nullptr, "display:none"},
      {"<div style='height:200px'><p id=t style='height:2*'>a</p><p style='height:*'>b</p></div>", "#t",
       "flex:2 1 0px;min-height:0", nullptr},
      {"<div id=t style='height:200px'><p style='height:*'>a</p></div>", "#t", "display:flex;flex-direction:column",
       nullptr},
      {"<div id=t style='height:40px;width:30px'>a</div>", "#t", "width:30px;height:40px", nullptr},
      {"<div id=t style='height:50%'>a</div>", "#t", "height:50%", nullptr},
      {"<div id=t style='margin:1px 2px 3px 4px;padding:5px;border:1px solid red'>a</div>", "#t",
       "margin:1px 2px 3px 4px;padding:5px 5px 5px 5px;border-width:1px 1px 1px 1px;border-style:solid", nullptr},
      {"<input id=t type=text>", "#t", "height:18px", nullptr},
      {"<div id=t style='line-height:24px'>a</div>", "#t", "line-height:24px", nullptr},
      {"<div id=t style='display:none'>a</div>", "#t", "display:none", "height"},
      {"<div id=t style='color:#123; background: url(http://evil/x.png)'>a</div>", "#t", "color:#123", "url("},
      {"<div id=t style='font-family: a\\;b'>a</div>", "#t", nullptr, "font-family"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.html);
    platform::htmlayout::test::document doc;
    ASSERT_TRUE(doc.load(c.html));
    // Only the chosen element's translated CSS is examined, not its children's.
    std::string css = platform::htmlayout::mirror::element_css(doc.find(c.selector));
    if (c.contains) {
      EXPECT_NE(css.find(c.contains), std::string::npos) << css;
    }
    if (c.lacks) {
      EXPECT_EQ(css.find(c.lacks), std::string::npos) << css;
    }
  }
}

// Engine tags are renamed with an e- prefix, so scripts, handlers and native controls never act in
// the browser.
TEST(mirror, engine_tags_become_inert_custom_elements) {
  platform::htmlayout::test::document doc;
  ASSERT_TRUE(
      doc.load("<body><script>alert(1)</script><select><option id=o onclick='x()' "
               "we!rd=1>a &lt;b&gt;</option></select></body>"));
  std::string html = platform::htmlayout::mirror::full_html(doc.hwnd());
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<option"), std::string::npos);
  EXPECT_NE(html.find("<e-option data-h=\""), std::string::npos) << html;
  // Engine attributes are prefixed data-a-, so onclick becomes inert data.
  EXPECT_NE(html.find("data-a-onclick=\"x()\""), std::string::npos) << "an engine attribute is data, never a handler";
  // An attribute name with an odd character, here "we!rd", is expected with that character
  // replaced by '_'.
  EXPECT_NE(html.find("data-a-we_rd=\"1\""), std::string::npos) << html;
  EXPECT_NE(html.find(">a &lt;b&gt;</e-option>"), std::string::npos) << html;
  EXPECT_NE(html.find("<e-script data-h=\""), std::string::npos);
  // The e-script element is expected to carry display:none, so its text is not shown.
  EXPECT_NE(html.find("display:none"), std::string::npos) << "the script's text never shows";
}

}  // namespace
