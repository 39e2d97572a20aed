// Element nodes: the handle table, tree operations, attributes, text and states.
#include <algorithm>
#include <cwctype>

#include "change_notes.h"
#include "engine.h"

namespace platform::htmlayout::engine {

// Keeps element nodes reachable through generation-checked handles and manages their lifetime and
// tree links. new_element takes a table slot, reusing freed ones; handle_of packs slot and
// generation into an HELEMENT, and lookup_any unpacks it and rejects a handle whose generation has
// moved on. Tree edits keep each kid's pos equal to its index, bump g_style_gen and note the
// change. An element left outside any tree and unreferenced is listed as floating until
// reclaim_floating ends it. kill_subtree detaches handlers before marking nodes dead, and a node's
// memory goes only when no reference remains.
std::uint64_t g_style_gen = 1;

namespace {

// slots[i] is the node in slot i (null when free) and gens[i] its current generation; both grow
// together. free_slots stacks freed indexes, so the last one freed is reused first.
struct handle_table {
  std::vector<node*> slots;
  std::vector<std::uint32_t> gens;
  std::vector<std::uint32_t> free_slots;
};

handle_table& table() {
  static handle_table* t = new handle_table();  // never destroyed: nodes may outlive static destruction order
  return *t;
}

std::vector<HELEMENT>& floating_list() {
  static auto* f = new std::vector<HELEMENT>();
  return *f;
}

// Text nodes never get a slot, so only element slots are cleared. Bumping the generation makes
// every handle still held for this slot fail in lookup_any.
void free_node(node* n) {
  if (n->slot != UINT32_MAX) {
    auto& t = table();
    t.slots[n->slot] = nullptr;
    ++t.gens[n->slot];
    t.free_slots.push_back(n->slot);
  }
  delete n;
}

// Restores pos == index for every kid from `from` on, after an insert or erase shifted them.
void renumber(node* parent, std::size_t from) {
  for (std::size_t i = from; i < parent->kids.size(); ++i) parent->kids[i]->pos = static_cast<std::uint32_t>(i);
}

// Descendants before their element, siblings in document order; iterative, as trees can nest deeply.
void collect_postorder(node* n, std::vector<node*>* out) {
  // Each entry holds a node and the index of its next child; the node is output once that index
  // passes its child count. Example: a with kids b and c gives b, c, a.
  std::vector<std::pair<node*, std::size_t>> stack{{n, 0}};
  while (!stack.empty()) {
    node* p = stack.back().first;
    std::size_t i = stack.back().second++;
    if (i < p->kids.size()) {
      stack.emplace_back(p->kids[i], 0);
    } else {
      out->push_back(p);
      stack.pop_back();
    }
  }
}

}  // namespace

HELEMENT handle_of(const node* n) {
  if (!n || n->slot == UINT32_MAX) return nullptr;
  // Generation in the upper 32 bits and slot+1 in the lower, so slot 0 at generation 1 gives
  // 0x1_00000001 and no handle is zero.
  std::uintptr_t v = (static_cast<std::uintptr_t>(n->gen) << 32) | (static_cast<std::uintptr_t>(n->slot) + 1);
  return reinterpret_cast<HELEMENT>(v);
}

node* lookup_any(HELEMENT h, HLDOM_RESULT* why) {
  if (why) *why = HLDOM_INVALID_HANDLE;
  if (!h) return nullptr;
  std::uintptr_t v = reinterpret_cast<std::uintptr_t>(h);
  std::uint64_t low = v & 0xFFFFFFFFu;
  if (low == 0) return nullptr;
  std::uint32_t slot = static_cast<std::uint32_t>(low - 1);
  std::uint32_t gen = static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32);
  auto& t = table();
  // An out-of-range slot or a stale generation gives null with why left as HLDOM_INVALID_HANDLE. A
  // dead node still in its slot is returned, with why set to HLDOM_PASSIVE_HANDLE.
  if (slot >= t.slots.size() || t.gens[slot] != gen) return nullptr;
  node* n = t.slots[slot];
  if (n && n->dead && why) *why = HLDOM_PASSIVE_HANDLE;
  return n;
}

node* lookup(HELEMENT h) {
  node* n = lookup_any(h, nullptr);
  return n && !n->dead ? n : nullptr;
}

node* new_element(std::string tag) {
  auto* n = new node();
  n->tag = std::move(tag);
  auto& t = table();
  // A reused slot's generation was already bumped by free_node, so handles to the previous node
  // stay invalid. A fresh slot starts at generation 1.
  if (!t.free_slots.empty()) {
    n->slot = t.free_slots.back();
    t.free_slots.pop_back();
  } else {
    n->slot = static_cast<std::uint32_t>(t.slots.size());
    t.slots.push_back(nullptr);
    t.gens.push_back(1);
  }
  t.slots[n->slot] = n;
  n->gen = t.gens[n->slot];
  return n;
}

// Text nodes get no slot, so handle_of gives null for them and free_node just deletes them.
node* new_text(std::wstring text) {
  auto* n = new node();
  n->is_text = true;
  n->text = std::move(text);
  return n;
}

void use(node* n) { ++n->refs; }

void unuse(node* n) {
  // At the last reference, a dead node is freed. A live node with no parent that is not a root is
  // ended with its subtree. A node still in a tree stays, owned by its parent. refs is clamped so
  // that surplus unuse calls cannot drive it negative.
  if (--n->refs > 0) return;
  n->refs = 0;
  if (n->dead) {
    free_node(n);
  } else if (!n->parent && !n->is_root) {
    kill_subtree(n);
  }
}

void detach_all_handlers(node* n) {
  // Each handler hears of its detachment while its element is still whole.
  while (!n->handlers.empty()) {
    // Copied and popped before the call, so a handler that looks at its element no longer finds
    // itself attached.
    handler_entry e = n->handlers.back();
    n->handlers.pop_back();
    INITIALIZATION_PARAMS p{BEHAVIOR_DETACH};
    call_entry(e, n, HANDLE_INITIALIZATION, &p);
  }
}

// Handlers are detached while the tree is still linked. Only then is n unlinked and each node
// marked dead. Dropping the extra references frees the nodes nobody else holds; the others keep
// their slot as dead until their last unuse. Unlinking happens while refs are raised, so
// remove_from_parent does not float n.
void kill_subtree(node* n) {
  if (n->dead) return;
  std::vector<node*> all;
  collect_postorder(n, &all);
  for (node* x : all) ++x->refs;  // keep everything alive through the detach calls
  for (node* x : all)
    if (!x->is_text && !x->handlers.empty()) detach_all_handlers(x);
  if (n->parent) remove_from_parent(n);
  for (node* x : all) {
    x->dead = true;
    x->doc = nullptr;
    x->parent = nullptr;
    x->kids.clear();
    x->handlers.clear();
  }
  ++g_style_gen;
  for (node* x : all)
    if (--x->refs <= 0) free_node(x);
}

void reclaim_floating() {
  auto& f = floating_list();
  std::vector<HELEMENT> list;
  // Swapped out first, so any node floated during this pass lands in a fresh list for the next
  // call.
  list.swap(f);
  for (HELEMENT h : list) {
    node* n = lookup(h);
    if (!n) continue;
    // A node that was reparented or referenced since floating is only unflagged and stays alive.
    n->floating = false;
    if (n->refs == 0 && !n->parent && !n->is_root) kill_subtree(n);
  }
}

void make_floating(node* n) {
  if (n->floating || n->slot == UINT32_MAX) return;
  n->floating = true;
  // Stored as a handle rather than a pointer, so a node freed before reclamation no longer
  // resolves and is skipped.
  floating_list().push_back(handle_of(n));
}

void set_doc(node* n, view* v) {
  walk_subtree(n, [v](node* x) {
    x->doc = v;
    return true;
  });
}

// Parser path: no style-generation bump, no change note, no behaviour resolution. The subtree's
// doc is rewritten only when it differs.
void append_raw(node* parent, node* kid) {
  kid->parent = parent;
  kid->pos = static_cast<std::uint32_t>(parent->kids.size());
  parent->kids.push_back(kid);
  if (kid->is_text) parent->has_text_kids = true;
  if (parent->doc != kid->doc) set_doc(kid, parent->doc);
}

void remove_from_parent(node* n) {
  node* p = n->parent;
  if (!p) return;
  // Noted before the erase, while p still lists n.
  note_change(p, change::children);
  p->kids.erase(p->kids.begin() + n->pos);
  renumber(p, n->pos);
  n->parent = nullptr;
  if (n->doc) set_doc(n, nullptr);
  ++g_style_gen;
  // An unreferenced live element left outside any tree becomes floating; text nodes are not
  // listed.
  if (!n->dead && n->refs == 0 && !n->is_text) make_floating(n);
}

std::size_t element_count(const node* n) {
  // When no text kid was ever added, kids holds only elements and indexes map directly. After text
  // kids are removed the flag can stay set, which only takes the slower, still correct path.
  if (!n->has_text_kids) return n->kids.size();
  std::size_t c = 0;
  for (node* k : n->kids) c += k->is_text ? 0 : 1;
  return c;
}

node* nth_element(const node* n, std::size_t index) {
  if (!n->has_text_kids) return index < n->kids.size() ? n->kids[index] : nullptr;
  for (node* k : n->kids) {
    if (k->is_text) continue;
    // Counts down over elements only. Example: kids [text, p, text, div] with index 1 gives div.
    if (index-- == 0) return k;
  }
  return nullptr;
}

std::size_t element_index(const node* n) {
  const node* p = n->parent;
  if (!p) return 0;
  if (!p->has_text_kids) return n->pos;
  std::size_t i = 0;
  for (std::size_t k = 0; k < n->pos; ++k) i += p->kids[k]->is_text ? 0 : 1;
  return i;
}

void insert_kid(node* parent, node* kid, std::size_t index) {
  // Removed first, so a move within the same parent counts elements without kid. Example: parent
  // [p, text, div], index 1: at is div's pos 2, and kid lands between the text and div.
  if (kid->parent) remove_from_parent(kid);
  std::size_t at = parent->kids.size();
  if (index < element_count(parent)) at = nth_element(parent, index)->pos;
  kid->parent = parent;
  parent->kids.insert(parent->kids.begin() + at, kid);
  renumber(parent, at);
  if (kid->is_text) parent->has_text_kids = true;
  set_doc(kid, parent->doc);
  ++g_style_gen;
  note_change(parent, change::children);
}

void clear_content(node* n) {
  // Text kids are deleted directly, since they have no slot or handlers. kill_subtree unlinks each
  // element from n, so the loop always shrinks kids.
  while (!n->kids.empty()) {
    node* k = n->kids.back();
    if (k->is_text) {
      n->kids.pop_back();
      delete k;
    } else {
      kill_subtree(k);
    }
  }
  n->has_text_kids = false;
  ++g_style_gen;
  note_change(n, change::children);
}

const std::wstring* get_attr(const node* n, std::string_view name) {
  // Exact comparison; set_attr stores keys in lower case, so callers must pass lower-case names.
  for (auto& a : n->attrs)
    if (a.first == name) return &a.second;
  return nullptr;
}

void set_attr(node* n, std::string_view name, const wchar_t* value) {
  std::string key = lower(name);
  auto it = std::find_if(n->attrs.begin(), n->attrs.end(), [&](auto& a) { return a.first == key; });
  // Removing an absent attribute or writing the same value returns early, without a restyle or
  // change note.
  if (!value) {
    if (it == n->attrs.end()) return;
    n->attrs.erase(it);
  } else if (it != n->attrs.end()) {
    if (it->second == value) return;
    it->second = value;
  } else {
    n->attrs.emplace_back(key, value);
  }
  // A style attribute reparses the element's own declarations; removing it leaves them empty.
  if (key == "style") {
    n->own_style.clear();
    if (value) parse_declarations(value, &n->own_style);
  }
  state_from_attribute(n, key, value != nullptr);
  ++g_style_gen;
  note_change(n, change::attributes);
  if (n->doc) {
    invalidate_layout(n->doc);
    resolve_behaviors(n, false);
  }
}

void state_from_attribute(node* n, std::string_view name, bool present) {
  if (name == "disabled") n->state = present ? (n->state | STATE_DISABLED) : (n->state & ~STATE_DISABLED);
}

// Splits on whitespace and matches one whole token, case-sensitively: "a  b" contains "b" but not
// "a b". An empty cls never matches.
bool has_class(const node* n, std::wstring_view cls) {
  const std::wstring* c = get_attr(n, "class");
  if (!c || cls.empty()) return false;
  std::wstring_view s = *c;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::iswspace(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !std::iswspace(s[j])) ++j;
    if (j > i && s.substr(i, j - i) == cls) return true;
    i = j;
  }
  return false;
}

builtin* control_of(const node* n) {
  for (auto& e : n->handlers)
    if (e.control) return e.control.get();
  return nullptr;
}

std::wstring inner_text(const node* n) {
  std::wstring out;
  // Text nodes are appended. An element whose built-in control supplies text contributes that text
  // instead of its subtree. Any other element is descended into.
  walk_subtree(const_cast<node*>(n), [&out](node* x) {
    if (x->is_text) {
      out.append(x->text);
      return false;
    }
    if (builtin* c = control_of(x)) {
      std::wstring t;
      if (c->get_text(x, &t)) {
        out.append(t);
        return false;
      }
    }
    return true;
  });
  return out;
}

void set_inner_text(node* n, const std::wstring& text) {
  // A control may take the text itself; otherwise the content becomes a single text node, or
  // nothing when the text is empty.
  if (builtin* c = control_of(n))
    if (c->set_text(n, text)) return;
  clear_content(n);
  if (!text.empty()) append_raw(n, new_text(text));
  if (n->doc) invalidate_layout(n->doc);
}

void set_state(node* n, UINT set, UINT clear) {
  // Set first, then clear: a bit named in both ends up cleared.
  UINT s = (n->state | set) & ~clear;
  if (s == n->state) return;
  n->state = s;
  ++g_style_gen;
  note_change(n, change::attributes);
  if (n->doc) invalidate_layout(n->doc);
}

bool is_disabled(const node* n) {
  for (; n; n = n->parent)
    if (n->state & STATE_DISABLED) return true;
  return false;
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string narrow(std::wstring_view w) {
  std::string r;
  r.reserve(w.size());
  // Anything outside ASCII becomes '?'; widen maps each byte to the code point of the same value.
  for (wchar_t c : w) r.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return r;
}

std::wstring widen(std::string_view s) {
  std::wstring r;
  r.reserve(s.size());
  for (char c : s) r.push_back(static_cast<unsigned char>(c));
  return r;
}

// The lead byte picks the length when enough bytes remain. A bad continuation byte, a cut-off
// sequence or a stray continuation byte gives U+FFFD and consumes one byte. Example: C3 A9 gives
// 0xE9.
std::wstring from_utf8(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      len = 2;
    } else if ((c >> 4) == 14 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      len = 3;
    } else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      len = 4;
    }
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) ok = false;
    if (!ok) {
      cp = 0xFFFD;
      len = 1;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

// Each wchar_t is encoded on its own; values above 0x10FFFF give the bytes of U+FFFD. Example:
// 0xE9 gives C3 A9.
std::string to_utf8(std::wstring_view w) {
  std::string out;
  out.reserve(w.size());
  for (wchar_t wc : w) {
    std::uint32_t c = static_cast<std::uint32_t>(wc);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x110000) {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

// Skips leading blanks, takes an optional sign and then digits; trailing text is ignored, so
// "12px" gives 12. No digit gives dflt. Accumulation stops once the value reaches 0x7FFFFFFF and
// is then clamped: "99999999999" gives 2147483647, and with a minus sign -2147483647.
int to_int(const std::wstring* s, int dflt) {
  if (!s) return dflt;
  std::size_t i = 0;
  while (i < s->size() && std::iswspace((*s)[i])) ++i;
  bool neg = false;
  if (i < s->size() && ((*s)[i] == L'-' || (*s)[i] == L'+')) neg = (*s)[i++] == L'-';
  if (i >= s->size() || !std::iswdigit((*s)[i])) return dflt;
  long long v = 0;
  while (i < s->size() && std::iswdigit((*s)[i]) && v < 0x7FFFFFFF) v = v * 10 + ((*s)[i++] - L'0');
  if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
  return static_cast<int>(neg ? -v : v);
}

}  // namespace platform::htmlayout::engine
