// Internal model of the engine: element nodes and their handle table, documents (views), style sheets and
// selectors, event delivery, layout, built-in controls. Only the engine's sources include this header.
//
// Ownership: a parent owns its children; a view owns its root (with one reference). A node outside any tree
// lives while it is referenced; a dead node (deleted, or its document unloaded) keeps only its handle slot
// while referenced. Handles carry a generation, so a handle of a freed node never resolves.
// Everything runs on the document's thread; the engine state is not locked.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "htmlayout.h"
#include "htmlayout_behavior.hpp"

namespace platform::htmlayout::engine {

struct view;
struct node;

// ---- built-in controls -------------------------------------------------------------------------------------
// A built-in control is an event handler owned by its element's handler entry, with optional value access.
class builtin : public ::htmlayout::event_handler {
 public:
  explicit builtin(UINT groups) : event_handler(groups) {}
  virtual bool get_value(node* /*n*/, VALUE* /*out*/) { return false; }
  virtual bool set_value(node* /*n*/, const VALUE* /*in*/) { return false; }
  virtual bool get_text(node* /*n*/, std::wstring* /*out*/) { return false; }  // inner text stand-in
  virtual bool set_text(node* /*n*/, const std::wstring& /*text*/) { return false; }
  virtual bool focusable() const { return false; }
};
// Creates the control of a built-in behaviour name, or null for a name the engine does not know.
std::shared_ptr<builtin> make_builtin(std::string_view name);

struct handler_entry {
  LPELEMENT_EVENT_PROC proc = nullptr;
  LPVOID tag = nullptr;
  UINT groups = 0;
  std::uint64_t id = 0;
  std::string behavior;              // the CSS behaviour name it came from ("" for handlers attached by calls)
  std::shared_ptr<builtin> control;  // set for built-in controls
};

// ---- nodes ----------------------------------------------------------------------------------------------------
using attr_list = std::vector<std::pair<std::string, std::wstring>>;

struct layout_box {
  int x = 0, y = 0;  // border box, document coordinates
  int width = 0, height = 0;
  int margin[4] = {0, 0, 0, 0};  // top right bottom left
  int border[4] = {0, 0, 0, 0};
  int padding[4] = {0, 0, 0, 0};
  bool displayed = false;
  int content_height = 0;                 // of the children, for scrolling
  int prev_width = -1, prev_height = -1;  // as last reported by a size event
};

struct node {
  std::uint32_t slot = UINT32_MAX;
  std::uint32_t gen = 0;
  node* parent = nullptr;
  std::vector<node*> kids;  // owned; text nodes included
  std::uint32_t pos = 0;    // index in parent->kids
  bool is_text = false;
  bool has_text_kids = false;
  bool dead = false;
  bool is_root = false;
  bool floating = false;
  int refs = 0;
  std::string tag;    // lower case
  std::wstring text;  // text nodes
  attr_list attrs;
  attr_list own_style;  // style= and HTMLayoutSetStyleAttribute
  UINT state = 0;
  view* doc = nullptr;
  std::vector<handler_entry> handlers;
  std::uint64_t style_gen = 0;
  attr_list cascaded;
  layout_box box;
  int scroll_y = 0;
  std::wstring behaviors_seen;  // the behavior value last resolved
  bool behaviors_done = false;
};

// Bumped by every change that can change a computed style (attributes, states, tree, style sheets).
extern std::uint64_t g_style_gen;

HELEMENT handle_of(const node* n);
node* lookup(HELEMENT h);                         // live nodes only
node* lookup_any(HELEMENT h, HLDOM_RESULT* why);  // dead ones too; why tells the failure for null

node* new_element(std::string tag);
node* new_text(std::wstring text);
void use(node* n);
void unuse(node* n);         // may end the node (see top)
void kill_subtree(node* n);  // detaches behaviours, unlinks and ends n and its subtree
void reclaim_floating();
void make_floating(node* n);  // out of any tree and unreferenced: reclaimed at the next safe point

// Visits n and then its descendants in document order, text nodes included, without recursion: markup can nest
// far deeper than the stack can. visit(node*) answers whether to go into that node's children; it must not
// change the tree.
template <typename Visit>
void walk_subtree(node* n, Visit visit) {
  if (!visit(n)) return;
  std::vector<std::pair<node*, std::size_t>> stack{{n, 0}};
  while (!stack.empty()) {
    node* p = stack.back().first;
    std::size_t i = stack.back().second++;
    if (i >= p->kids.size()) {
      stack.pop_back();
      continue;
    }
    node* k = p->kids[i];
    if (visit(k) && !k->kids.empty()) stack.emplace_back(k, 0);
  }
}

void insert_kid(node* parent, node* kid, std::size_t element_index);  // element index; past the end appends
void append_raw(node* parent, node* kid);  // parser: any node, at the end, no behaviour resolution
void remove_from_parent(node* n);
std::size_t element_count(const node* n);
node* nth_element(const node* n, std::size_t index);
std::size_t element_index(const node* n);
void set_doc(node* n, view* v);
void clear_content(node* n);

const std::wstring* get_attr(const node* n, std::string_view name);
void set_attr(node* n, std::string_view name, const wchar_t* value);  // null removes; restyles and re-resolves
// An attribute that stands for a state sets it while present: `disabled` (STATE_DISABLED). Taking the state
// off later leaves the attribute as written.
void state_from_attribute(node* n, std::string_view name, bool present);
bool has_class(const node* n, std::wstring_view cls);
std::wstring inner_text(const node* n);  // built-in control text first
void set_inner_text(node* n, const std::wstring& text);
void set_state(node* n, UINT set, UINT clear);  // no events; focus handled by the caller
builtin* control_of(const node* n);
bool is_disabled(const node* n);  // itself or an ancestor
std::string lower(std::string_view s);
std::string narrow(std::wstring_view w);  // ASCII names
std::wstring widen(std::string_view s);   // ASCII names
std::wstring from_utf8(std::string_view s);
std::string to_utf8(std::wstring_view w);
int to_int(const std::wstring* s, int dflt);

// ---- CSS -------------------------------------------------------------------------------------------------------
struct attr_test {
  std::string name;
  char op = 0;  // 0 present, '=' '~' '|' '^' '$' '*'
  std::wstring value;
};
struct compound {
  std::string tag;  // "" any
  std::vector<std::wstring> ids, classes;
  std::vector<attr_test> attrs;
  UINT states_on = 0, states_off = 0;
  bool root = false, first_child = false, last_child = false, only_child = false, empty = false;
};
struct complex_selector {
  std::vector<compound> parts;    // left to right
  std::vector<char> combinators;  // between parts: ' ', '>', '+', '~'
  int specificity = 0;
};
using selector_list = std::vector<complex_selector>;

// Throws std::invalid_argument for an invalid selector.
selector_list parse_selector(std::wstring_view text);
// Cached parse; null for an invalid selector.
const selector_list* cached_selector(std::wstring_view text);
bool matches(const node* n, const selector_list& sel);
bool matches(const node* n, const complex_selector& sel);

struct rule {
  complex_selector selector;
  attr_list decls;
};
struct stylesheet {
  std::vector<rule> rules;
  std::vector<std::wstring> imports;
};
// Tolerant: a rule with a bad selector is skipped.
void parse_stylesheet(std::wstring_view text, stylesheet* out);
void parse_declarations(std::wstring_view text, attr_list* out);  // expands margin/padding/border shorthands
const stylesheet& master_stylesheet();
const std::wstring* style_value(node* n, std::string_view prop);
int px_value(node* n, std::string_view prop, int dflt);  // "12px", "12" -> 12; other units -> dflt
int line_height(node* n);  // the height of the element's lines of text (layout.cpp)
// What the element's left and right margins, borders and padding add to its content width (layout.cpp).
int horizontal_extras(node* n);

// ---- HTML -------------------------------------------------------------------------------------------------------
// What a document names besides its elements, in document order.
struct resource_ref {
  enum kind_t { inline_style, stylesheet_link, image, include } kind;
  node* element;
  std::wstring text;  // the style sheet text, or the address as written
  int depth = 0;      // includes: how many includes deep the element stands
};
struct parse_result {
  std::vector<resource_ref> items;
};
// Appends the parsed nodes to parent (no behaviour resolution).
void parse_html(std::wstring_view text, node* parent, parse_result* out);
std::string serialize(const node* n, bool outer);

// ---- views -------------------------------------------------------------------------------------------------------
struct posted_event {
  HELEMENT target;
  UINT cmd;
  HELEMENT source;
  UINT_PTR reason;
};

struct mirror_state;   // mirror.cpp
struct picture_table;  // mirror.cpp

// What a document loaded through the host besides its own text, counted against the bounds of one document
// (view.cpp), and how much it left out.
struct load_counts {
  int includes = 0;
  std::size_t include_bytes = 0;
  int style_sheets = 0;  // linked and imported
  std::size_t style_sheet_bytes = 0;
  int pictures = 0;  // addresses asked of the host
  std::size_t picture_bytes = 0;
  int left_out = 0;  // includes, style sheets and pictures
};

struct view {
  HWND hwnd = nullptr;
  node* root = nullptr;
  std::vector<stylesheet> sheets;
  LPHTMLAYOUT_NOTIFY callback = nullptr;
  LPVOID callback_param = nullptr;
  std::vector<handler_entry> window_handlers;
  HELEMENT focus = nullptr;
  std::deque<posted_event> queue;
  int width = 800, height = 600;
  bool layout_valid = false;
  // the address being requested and the data the host supplied for it
  const std::wstring* requesting = nullptr;
  std::optional<std::string> supplied;
  std::vector<std::pair<HELEMENT, std::wstring>> pending;  // requests the host left for later
  int dispatch_depth = 0;
  bool mouse_context = false;  // a focus change now comes from a mouse click
  HELEMENT popup = nullptr;    // the context menu shown
  HELEMENT popup_owner = nullptr;
  std::optional<POINT> popup_at;  // where the pointer opened the next popup (document coordinates)
  int draw_count = 0;
  bool retired = false;
  std::shared_ptr<mirror_state> mirror;  // set while the document is shown on the machine's screen
  // The pictures the document named (img src, CSS backgrounds), as the host's loader gave them: by address,
  // nullopt for one it refused or has not supplied yet. Emptied with the document.
  std::map<std::wstring, std::optional<std::string>> images;
  // The pictures as the screen gets them, each encoded once (mirror.cpp). Emptied with the document.
  std::shared_ptr<picture_table> pictures;
  load_counts loaded;  // emptied with the document
};

view* view_of(HWND hwnd, bool create);
view* view_of_node(const node* n);
void destroy_view(HWND hwnd);
bool load_document(view* v, std::string_view utf8);
bool data_ready(view* v, const std::wstring& uri, std::string_view data);
// The picture at an address the document names, asked of the host's loader (HLN_LOAD_DATA, HLRT_DATA_IMAGE)
// once per address and document; null when the host gives none (or not yet: a later HTMLayoutDataReady
// brings it, and the element is noted changed) or it is left out: a document asks for at most 64 addresses and
// keeps at most 4 MiB of one picture and 16 MiB of all.
const std::string* image_data(view* v, node* initiator, const std::wstring& uri);
void unload_document(view* v);
// Something the document named was left out (over a bound): the line goes to the debug output, the first few
// of each document one by one.
void note_left_out(view* v, const std::string& line);
// The engine's debug output (debug_output.cpp).
void debug_output(std::string_view line);
// A text from a document for the debug output: control characters escaped, long ones cut.
std::string printable(std::wstring_view text);
LRESULT notify(view* v, NMHDR* hdr);
void resolve_behaviors(node* n, bool subtree);
void detach_all_handlers(node* n);
void request_post_pump(view* v);  // the window binding asks its window to pump the queue

// ---- events -----------------------------------------------------------------------------------------------------
std::uint64_t next_handler_id();
BOOL call_entry(const handler_entry& e, node* n, UINT group, void* params);
// Two-phase delivery of a record whose first field is the command; returns handled.
bool propagate(node* target, UINT group, void* params, view* v);
// The element's own handlers only; the first that answers TRUE ends it.
bool deliver(node* n, UINT group, void* params);
bool send_behavior_event(node* target, UINT cmd, node* source, UINT_PTR reason);
void post_behavior_event(node* target, UINT cmd, node* source, UINT_PTR reason);
void pump(view* v);
void set_focus(view* v, node* n, bool by_mouse);
node* focus_of(view* v);
// Visibility changes under n (display/visibility styles) are reported to handlers with VISUAL_STATUS_CHANGED.
struct visibility_watch {
  explicit visibility_watch(node* n);
  ~visibility_watch();
  std::vector<std::pair<HELEMENT, bool>> before;
};

// ---- input (from a window or the test driver) --------------------------------------------------------------
// A mouse event at pos (relative to target's border box): both phases; a button press moves the focus to the
// nearest focusable element and closes a popup it is not inside; an unhandled release of the secondary
// button opens the context menu the style names (context-menu: selector(...)).
bool input_mouse(node* target, UINT cmd, UINT buttons, UINT alt_state, POINT pos);
bool input_key(view* v, UINT cmd, UINT code, UINT alt_state);
// Focus navigation (focus.cpp). Tab and Shift+Tab (a key nothing else took) move the focus to the next or the
// previous element of the document's tab order; true when the key was used.
bool navigate_by_key(view* v, UINT cmd, UINT code, UINT alt_state);
bool move_focus(view* v, bool backward);
// The focus leaves an element that is disabled or no longer visible (the panel holding it was switched away).
void drop_unreachable_focus(view* v);
void show_popup(node* menu, node* owner);
void close_popup(view* v);
void scrollbar_scroll(node* scrollbar, int pos);
// A drop-down list (behavior: dropdown-select) shows only its choice until it is opened (STATE_EXPANDED); open,
// its items lie over what follows it, which keeps its place.
bool is_dropdown(const node* n);
bool folded_away(node* item);  // an item of a closed drop-down list that is not its choice

// ---- layout -----------------------------------------------------------------------------------------------------
void ensure_layout(view* v);
void invalidate_layout(view* v);
bool is_visible(node* n);
bool get_location(node* n, UINT areas, RECT* out);
// Inline-level elements (spans, links, controls, or display: inline/inline-block) in a vertical flow stand in
// lines beside each other and beside words; everything else is a block.
bool inline_level(node* n);
bool flows_in_line(node* n);
// The parser keeps no blank text between elements: an inline element right after another stands a space's
// width from it, as the blank in the page's source would put it.
int line_gap(node* n);
// The content width a control takes without a width of its own (a text box, a check box), or -1.
int default_control_width(node* n);
// How a child of a horizontal flow takes its column: a fixed margin-box width (px: fixed; a percentage of the
// row: percent plus fixed, the child's own extras), else a share of what is left by weight ("N*", else 1).
struct column {
  int fixed = -1;
  int percent = -1;
  int weight = 1;
};
column column_of(node* k);
void scroll_to_view(node* n, bool to_top);
// A wheel turn nobody handled: scrolls the nearest container around target that can still move that way
// (delta in WHEEL_DELTA units, positive away from the user: up). Answers whether anything scrolled.
bool scroll_wheel(node* target, int delta);
// A popup shown (STATE_POPUP) stands outside the flow, over the document: at the point that opened it, else
// below its owner, kept inside the view. Its border box relative to its parent's padding box, as the screen
// places it (position: absolute).
POINT popup_offset(node* popup);
node* hit_test(view* v, int x, int y);
void send_size_events(view* v);  // after a viewport change
void paint(view* v);             // DRAW events to subscribed handlers of displayed elements

}  // namespace platform::htmlayout::engine
