// Built-in controls: the behaviours the engine provides by name (see controls.h for the list).
#include "controls.h"

#include <algorithm>
#include <cwctype>

#include "change_notes.h"
#include "engine.h"

namespace platform::htmlayout::engine {

namespace {

// Windows virtual-key codes, compared with key_code in KEY_DOWN events.
constexpr UINT kVkBack = 0x08, kVkReturn = 0x0D, kVkSpace = 0x20, kVkEnd = 0x23, kVkHome = 0x24, kVkLeft = 0x25,
               kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28, kVkDelete = 0x2E, kVkEscape = 0x1B;

bool main_button(const MOUSE_PARAMS& p) { return (p.button_state & MAIN_MOUSE_BUTTON) != 0; }
// The secondary button alone (the one that opens context menus), without Ctrl or Shift.
bool secondary_press(const MOUSE_PARAMS& p) {
  // True only for the PROP button without the main one and without Ctrl or Shift; Alt does not
  // matter.
  return !main_button(p) && (p.button_state & PROP_MOUSE_BUTTON) &&
         !(p.alt_state & (CONTROL_KEY_PRESSED | SHIFT_KEY_PRESSED));
}

// With no source given, the target reports the event as its own source.
void send(node* target, UINT cmd, node* source = nullptr, UINT_PTR reason = 0) {
  send_behavior_event(target, cmd, source ? source : target, reason);
}

// A null value removes the declaration. An existing key is replaced in place, and a new one is
// appended. The style generation, change note and layout invalidation happen on every call, even
// when the value is unchanged.
void set_own_style(node* n, const char* key, const wchar_t* value) {
  auto& s = n->own_style;
  auto it = std::find_if(s.begin(), s.end(), [&](auto& d) { return d.first == key; });
  if (!value) {
    if (it != s.end()) s.erase(it);
  } else if (it != s.end()) {
    it->second = value;
  } else {
    s.emplace_back(key, value);
  }
  ++g_style_gen;
  note_change(n, change::attributes);
  invalidate_layout(n->doc);
}

// Fills out with the element descendants of n, skipping n itself and every text node.
void elements_under(node* n, std::vector<node*>* out) {
  walk_subtree(n, [n, out](node* x) {
    if (x->is_text) return false;
    if (x != n) out->push_back(x);
    return true;
  });
}

// The nearest of n and its ancestors below (not including) stop that satisfies pred.
template <typename Pred>
node* up_to(node* n, node* stop, Pred pred) {
  // stop itself is never returned. If n is not under stop, the walk goes on to the root and may
  // match there.
  for (node* x = n; x && x != stop; x = x->parent)
    if (!x->is_text && pred(x)) return x;
  return nullptr;
}

// A node counts as inside itself.
bool inside(node* n, node* container) {
  for (node* x = n; x; x = x->parent)
    if (x == container) return true;
  return false;
}

// A present "value" attribute wins even when it is empty; only without one is the item's text
// used.
std::wstring value_of(node* item) {
  if (const std::wstring* v = get_attr(item, "value")) return *v;
  return inner_text(item);
}

// ---- buttons ------------------------------------------------------------------------------------------------------

// Press and release of the main button over the control (or Space/Enter while focused) activate it.
class clickable : public builtin {
 public:
  clickable() : builtin(HANDLE_MOUSE | HANDLE_KEY | HANDLE_METHOD_CALL) {}
  bool focusable() const override { return true; }

  BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS& p) override {
    node* n = lookup(he);
    // Reacts only to the bubbling phase of main-button events on an enabled control. It always
    // returns FALSE, so ancestors still see the mouse.
    if (!n || (p.cmd & SINKING) || !main_button(p) || is_disabled(n)) return FALSE;
    if (p.cmd == MOUSE_DOWN) {
      // pressed_ links the release to a press on this control. A release after a press that began
      // elsewhere does not activate.
      pressed_ = true;
      set_state(n, STATE_ACTIVE, 0);
      press(n);
    } else if (p.cmd == MOUSE_UP) {
      bool was = pressed_;
      pressed_ = false;
      set_state(n, 0, STATE_ACTIVE);
      if (was) activate(n);
    }
    return FALSE;
  }
  BOOL handle_key(HELEMENT he, KEY_PARAMS& p) override {
    node* n = lookup(he);
    // Only key downs aimed at this element itself count, not keys bubbling up from a descendant.
    if (!n || p.cmd != KEY_DOWN || p.target != he || is_disabled(n)) return FALSE;
    if (p.key_code != kVkSpace && p.key_code != kVkReturn) return FALSE;
    activate(n);
    return TRUE;
  }
  BOOL handle_method_call(HELEMENT he, METHOD_PARAMS& p) override {
    node* n = lookup(he);
    // DO_CLICK from a program runs the same activation as a click.
    if (!n || p.methodID != DO_CLICK) return FALSE;
    activate(n);
    return TRUE;
  }

 protected:
  // The default press sends BUTTON_PRESS on mouse down; hyperlinks override it with nothing.
  virtual void press(node* n) { send(n, BUTTON_PRESS); }
  virtual void activate(node* n) = 0;

 private:
  bool pressed_ = false;
};

class button_control : public clickable {
  void activate(node* n) override { send(n, BUTTON_CLICK); }
};

class checkbox_control : public clickable {
 public:
  void attached(HELEMENT he) override {
    // The "checked" attribute only seeds the state at attach; later changes follow STATE_CHECKED,
    // not the attribute.
    if (node* n = lookup(he); n && get_attr(n, "checked")) set_state(n, STATE_CHECKED, 0);
  }
  bool get_value(node* n, VALUE* out) override {
    ValueIntDataSet(out, (n->state & STATE_CHECKED) ? 1 : 0, T_BOOL);
    return true;
  }
  bool set_value(node* n, const VALUE* in) override {
    INT v = 0;
    // A value that is not an integer is read as text. Empty, "0" and "false" uncheck; any other
    // text, for example "no", checks. No event is sent for this change.
    if (ValueIntData(in, &v) != HV_OK) {
      json::value copy;
      ValueCopy(&copy, in);
      std::wstring s = copy.to_string();
      v = !(s.empty() || s == L"0" || s == L"false");
    }
    set_state(n, v ? STATE_CHECKED : 0, v ? 0 : STATE_CHECKED);
    return true;
  }

 protected:
  void activate(node* n) override {
    // The state has changed before anyone hears of the click.
    HELEMENT h = handle_of(n);
    // Swaps STATE_CHECKED: the first argument sets it when it was off, the second clears it when
    // it was on.
    set_state(n, (n->state & STATE_CHECKED) ? 0 : STATE_CHECKED, (n->state & STATE_CHECKED) ? STATE_CHECKED : 0);
    send(n, BUTTON_STATE_CHANGED);
    if ((n = lookup(h))) send(n, BUTTON_CLICK);
  }
};

class radio_control : public checkbox_control {
 protected:
  void activate(node* n) override {
    HELEMENT h = handle_of(n);
    // Clicking a radio that is already checked leaves it checked and sends only BUTTON_CLICK.
    if (!(n->state & STATE_CHECKED)) {
      set_state(n, STATE_CHECKED, 0);
      const std::wstring* name = get_attr(n, "name");
      if (name && n->doc && n->doc->root) {
        std::vector<node*> all;
        elements_under(n->doc->root, &all);
        for (node* x : all) {
          // The search covers the whole document, not just one form. Checkboxes fail the
          // dynamic_cast and keep their state. A radio without "name" unchecks no one.
          if (x == n || !dynamic_cast<radio_control*>(control_of(x))) continue;
          const std::wstring* other = get_attr(x, "name");
          if (other && *other == *name) set_state(x, 0, STATE_CHECKED);
        }
      }
      send(n, BUTTON_STATE_CHANGED);
    }
    if ((n = lookup(h))) send(n, BUTTON_CLICK);
  }
};

// Never navigates: the click is reported and what it means is the host's business.
class hyperlink_control : public clickable {
  void press(node*) override {}
  void activate(node* n) override {
    // The visited state is set before the host hears the click.
    set_state(n, STATE_VISITED, 0);
    send(n, HYPERLINK_CLICK);
  }
};

// ---- edit -----------------------------------------------------------------------------------------------------------

class edit_control : public builtin {
 public:
  edit_control() : builtin(HANDLE_KEY | HANDLE_METHOD_CALL) {}
  bool focusable() const override { return true; }

  void attached(HELEMENT he) override {
    node* n = lookup(he);
    if (!n) return;
    // A textarea takes its direct text children as the initial text and drops them from the tree.
    // Other elements start from their "value" attribute.
    if (n->tag == "textarea") {
      // Its markup content (inner_text would already ask this control, which holds nothing yet).
      for (node* k : n->kids)
        if (k->is_text) text_ += k->text;
      clear_content(n);
    } else if (const std::wstring* v = get_attr(n, "value")) {
      text_ = *v;
    }
    // After attach, the caret sits collapsed at the end of the text.
    start_ = end_ = static_cast<UINT>(text_.size());
  }
  bool get_text(node*, std::wstring* out) override {
    *out = text_;
    return true;
  }
  // A program's replacement: the caret goes to the end and no EDIT_VALUE events are sent, unlike a
  // user edit.
  bool set_text(node* n, const std::wstring& text) override {
    text_ = text;
    start_ = end_ = static_cast<UINT>(text_.size());
    note_change(n, change::attributes);
    invalidate_layout(n->doc);
    return true;
  }
  bool get_value(node*, VALUE* out) override {
    ValueStringDataSet(out, text_.c_str(), static_cast<UINT>(text_.size()));
    return true;
  }
  bool set_value(node* n, const VALUE* in) override {
    json::value copy;
    ValueCopy(&copy, in);
    // Any VALUE is accepted through its string form.
    std::wstring t = copy.to_string();
    // The selection stays where it was, as far as the new text allows.
    UINT s = start_, e = end_;
    set_text(n, t);
    // The old selection is clamped to the new length. For example, 5..8 with a new text of 6
    // characters becomes 5..6.
    start_ = std::min<UINT>(s, static_cast<UINT>(text_.size()));
    end_ = std::min<UINT>(e, static_cast<UINT>(text_.size()));
    return true;
  }

  BOOL handle_method_call(HELEMENT he, METHOD_PARAMS& p) override {
    node* n = lookup(he);
    if (!n) return FALSE;
    switch (p.methodID) {
      case GET_TEXT_VALUE: {
        auto& t = static_cast<TEXT_VALUE_PARAMS&>(p);
        // The pointer refers into text_ and lasts only until the text next changes.
        t.text = text_.c_str();
        t.length = static_cast<UINT>(text_.size());
        return TRUE;
      }
      case SET_TEXT_VALUE: {
        auto& t = static_cast<TEXT_VALUE_PARAMS&>(p);
        // A null text clears the field.
        set_text(n, t.text ? std::wstring(t.text, t.length) : std::wstring());
        return TRUE;
      }
      case TEXT_EDIT_GET_SELECTION: {
        auto& s = static_cast<TEXT_EDIT_SELECTION_PARAMS&>(p);
        s.selection_start = start_;
        s.selection_end = end_;
        return TRUE;
      }
      case TEXT_EDIT_SET_SELECTION: {
        auto& s = static_cast<TEXT_EDIT_SELECTION_PARAMS&>(p);
        UINT size = static_cast<UINT>(text_.size());
        // Clamped first, then ordered. For example, 10 and 2 on a text of 5 characters become 5
        // and 2, then are swapped to 2..5.
        start_ = std::min(s.selection_start, size);
        end_ = std::min(s.selection_end, size);
        if (start_ > end_) std::swap(start_, end_);
        return TRUE;
      }
    }
    return FALSE;
  }

  BOOL handle_key(HELEMENT he, KEY_PARAMS& p) override {
    node* n = lookup(he);
    // Only events aimed at this element, in the bubbling phase.
    if (!n || p.target != he || (p.cmd & SINKING)) return FALSE;
    if (p.cmd == KEY_CHAR) {
      wchar_t c = static_cast<wchar_t>(p.key_code);
      // Control characters and DEL are left unhandled (FALSE), so Enter, Tab and the like go on to
      // other handlers.
      if (c < 0x20 || c == 0x7F) return FALSE;
      std::wstring t = text_;
      // The typed character replaces the selection, and the caret lands just after it.
      t.replace(start_, end_ - start_, 1, c);
      edit(n, t, start_ + 1);
      return TRUE;
    }
    if (p.cmd != KEY_DOWN) return FALSE;
    UINT size = static_cast<UINT>(text_.size());
    bool shift = (p.alt_state & SHIFT_KEY_PRESSED) != 0;
    switch (p.key_code) {
      case kVkBack:
      case kVkDelete: {
        UINT a = start_, b = end_;
        // With a collapsed selection, Back takes the character before the caret and Delete the one
        // after. With a real selection, both delete the selection.
        if (a == b) {
          if (p.key_code == kVkBack && a > 0)
            --a;
          else if (p.key_code == kVkDelete && b < size)
            ++b;
        }
        // At either edge there is nothing to delete, but the key is still consumed.
        if (a == b) return TRUE;
        std::wstring t = text_;
        t.erase(a, b - a);
        edit(n, t, a);
        return TRUE;
      }
      case kVkLeft:
      case kVkRight:
      case kVkHome:
      case kVkEnd: {
        // The caret moves from end_. Without Shift, the selection collapses onto it; with Shift,
        // start_ stays and the pair is reordered.
        UINT caret = end_;
        if (p.key_code == kVkLeft && caret > 0) --caret;
        if (p.key_code == kVkRight && caret < size) ++caret;
        if (p.key_code == kVkHome) caret = 0;
        if (p.key_code == kVkEnd) caret = size;
        if (!shift) start_ = caret;
        end_ = caret;
        if (start_ > end_) std::swap(start_, end_);
        return TRUE;
      }
    }
    return FALSE;
  }

 private:
  // One user change: refused when read-only, disabled or longer than maxlength; otherwise "changing" is
  // reported before and "changed" after it.
  void edit(node* n, const std::wstring& t, UINT caret) {
    // A refused edit is silent: no events and no text change.
    if (is_disabled(n) || get_attr(n, "readonly") || (n->state & STATE_READONLY)) return;
    int max = to_int(get_attr(n, "maxlength"), 0);
    // maxlength refuses only edits that grow the text. With maxlength 3, deleting from "abcde" to
    // "abcd" still passes.
    if (max > 0 && t.size() > static_cast<std::size_t>(max) && t.size() > text_.size()) return;
    HELEMENT h = handle_of(n);
    // EDIT_VALUE_CHANGING is heard while the old text is still in place. Its handlers may remove
    // the node, so it is looked up again before the change.
    send(n, EDIT_VALUE_CHANGING);
    if (!(n = lookup(h))) return;
    text_ = t;
    start_ = end_ = std::min<UINT>(caret, static_cast<UINT>(text_.size()));
    note_change(n, change::attributes);
    invalidate_layout(n->doc);
    send(n, EDIT_VALUE_CHANGED);
  }

  std::wstring text_;
  UINT start_ = 0, end_ = 0;
};

// ---- progress and scroll bar -----------------------------------------------------------------------------------

class progress_control : public builtin {
 public:
  progress_control() : builtin(HANDLE_METHOD_CALL) {}
  bool get_value(node* n, VALUE* out) override {
    // The "value" attribute read as an integer, 0 when missing.
    ValueIntDataSet(out, to_int(get_attr(n, "value"), 0), T_INT);
    return true;
  }
  bool set_value(node* n, const VALUE* in) override {
    json::value copy;
    ValueCopy(&copy, in);
    std::wstring v = copy.to_string();
    // The value is stored only as the attribute's text.
    set_attr(n, "value", v.c_str());
    return true;
  }
};

class scrollbar_control : public builtin {
 public:
  scrollbar_control() : builtin(HANDLE_METHOD_CALL) {}
  BOOL handle_method_call(HELEMENT, METHOD_PARAMS& p) override {
    // The cast is relied on only for the two scroll bar method ids; other ids return FALSE
    // untouched.
    auto& s = static_cast<SCROLLBAR_VALUE_PARAMS&>(p);
    if (p.methodID == SCROLL_BAR_SET_VALUE) {
      // The range is stored as given, without checking.
      value_ = s.value;
      min_ = s.min_value;
      max_ = s.max_value;
      page_ = s.page_value;
      step_ = s.step_value;
      return TRUE;
    }
    if (p.methodID == SCROLL_BAR_GET_VALUE) {
      s.value = value_;
      s.min_value = min_;
      s.max_value = max_;
      s.page_value = page_;
      s.step_value = step_;
      return TRUE;
    }
    return FALSE;
  }
  bool get_value(node*, VALUE* out) override {
    ValueIntDataSet(out, value_, T_INT);
    return true;
  }
  void scroll(node* n, int pos) {
    // top is the highest value at which a full page still fits. With min 0, max 100 and page 20,
    // top is 80, so a request for 95 becomes 80. A page wider than the range gives top = min.
    int top = std::max(min_, max_ - page_);
    value_ = std::clamp(pos, min_, top);
    SCROLL_PARAMS p{};
    p.cmd = SCROLL_POS;
    p.target = handle_of(n);
    p.pos = value_;
    p.vertical = TRUE;
    propagate(n, HANDLE_SCROLL, &p, n->doc);
  }

 private:
  int value_ = 0, min_ = 0, max_ = 0, page_ = 0, step_ = 1;
};

// ---- grid ---------------------------------------------------------------------------------------------------------

class grid_control : public builtin {
 public:
  // With sortable set, a header click also sorts the data rows by that column.
  explicit grid_control(bool sortable) : builtin(HANDLE_MOUSE | HANDLE_KEY), sortable_(sortable) {}
  bool focusable() const override { return true; }

  BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS& p) override {
    node* grid = lookup(he);
    node* target = lookup(p.target);
    if (!grid || !target || (p.cmd & SINKING) || is_disabled(grid)) return FALSE;
    node* row = row_of(grid, target);
    if (!row) return FALSE;
    // Header rows never change the selection. A main-button release on one reports
    // TABLE_HEADER_CLICK with the cell's index in its row as reason.
    if (is_header(grid, row)) {
      if (p.cmd == MOUSE_UP && main_button(p)) {
        node* cell = up_to(target, row, [&](node* x) { return x->parent == row; });
        if (!cell) return FALSE;
        UINT col = static_cast<UINT>(element_index(cell));
        HELEMENT ch = handle_of(cell);
        send(grid, TABLE_HEADER_CLICK, cell, col);
        // Both handles are looked up again because TABLE_HEADER_CLICK handlers may have removed
        // the grid or the cell.
        if (sortable_ && (grid = lookup(he)) && (cell = lookup(ch))) sort(grid, cell, col);
      }
      return FALSE;
    }
    if (p.cmd == MOUSE_DOWN && (p.button_state & (MAIN_MOUSE_BUTTON | PROP_MOUSE_BUTTON))) {
      // As lists people know do: the secondary button on a row of a multiple choice keeps the choice (its
      // context menu acts on all of it); on any other row it chooses that row, as the main button does.
      if (secondary_press(p) && (row->state & STATE_CHECKED))
        make_current(grid, row);
      else
        select(grid, row, p.alt_state);
      // The reason is the row's index among data rows, with header rows not counted.
      send(grid, TABLE_ROW_CLICK, grid, data_index(grid, row));
    } else if (p.cmd == MOUSE_DCLICK && main_button(p)) {
      send(grid, TABLE_ROW_DBL_CLICK, grid, data_index(grid, row));
    }
    return FALSE;
  }

  BOOL handle_key(HELEMENT he, KEY_PARAMS& p) override {
    node* grid = lookup(he);
    if (!grid || p.cmd != KEY_DOWN || (p.key_code != kVkUp && p.key_code != kVkDown)) return FALSE;
    std::vector<node*> rows = data_rows(grid);
    if (rows.empty()) return FALSE;
    auto cur = std::find_if(rows.begin(), rows.end(), [](node* r) { return r->state & STATE_CURRENT; });
    // With no current row, the first data row is chosen and the key does not move it.
    std::size_t i = cur == rows.end() ? 0 : static_cast<std::size_t>(cur - rows.begin());
    if (cur != rows.end()) {
      if (p.key_code == kVkUp && i > 0)
        --i;
      else if (p.key_code == kVkDown && i + 1 < rows.size())
        ++i;
    }
    // Only the Shift flag is passed, so Ctrl is ignored and a plain arrow selects a single row.
    select(grid, rows[i], p.alt_state & SHIFT_KEY_PRESSED);
    scroll_to_view(rows[i], false);
    send(grid, TABLE_ROW_CLICK, grid, i);
    return TRUE;
  }

 private:
  // A row is a direct child of the grid, or a child of a tbody or thead that is itself a direct
  // child.
  static bool in_section(node* grid, node* x) {
    return x->parent == grid ||
           (x->parent && x->parent->parent == grid && (x->parent->tag == "tbody" || x->parent->tag == "thead"));
  }
  static node* row_of(node* grid, node* target) {
    // The tbody and thead sections themselves are never taken for rows.
    return up_to(target, grid, [&](node* x) { return in_section(grid, x) && x->tag != "tbody" && x->tag != "thead"; });
  }
  static std::vector<node*> all_rows(node* grid) {
    std::vector<node*> rows;
    for (node* k : grid->kids) {
      if (k->is_text) continue;
      if (k->tag == "tbody" || k->tag == "thead") {
        for (node* r : k->kids)
          if (!r->is_text) rows.push_back(r);
      } else {
        rows.push_back(k);
      }
    }
    return rows;
  }
  // A row is a header if it is in a thead, holds a th cell, or is among the first fixedrows rows
  // counted over all rows. For example, fixedrows="1" makes the first row a header.
  static bool is_header(node* grid, node* row) {
    if (row->parent && row->parent->tag == "thead") return true;
    for (node* k : row->kids)
      if (!k->is_text && k->tag == "th") return true;
    auto rows = all_rows(grid);
    int fixed = to_int(get_attr(grid, "fixedrows"), 0);
    auto it = std::find(rows.begin(), rows.end(), row);
    return it != rows.end() && (it - rows.begin()) < fixed;
  }
  static std::vector<node*> data_rows(node* grid) {
    std::vector<node*> out;
    for (node* r : all_rows(grid))
      if (!is_header(grid, r)) out.push_back(r);
    return out;
  }
  static UINT_PTR data_index(node* grid, node* row) {
    auto rows = data_rows(grid);
    // A row that is not a data row yields the count of data rows.
    return static_cast<UINT_PTR>(std::find(rows.begin(), rows.end(), row) - rows.begin());
  }
  static void make_current(node* grid, node* row) {
    for (node* r : data_rows(grid))
      if (r != row) set_state(r, 0, STATE_CURRENT);
    set_state(row, STATE_CURRENT, 0);
  }
  // A plain click makes the row current and the only checked one; Ctrl toggles its check; Shift checks the
  // range from the anchor row.
  static void select(node* grid, node* row, UINT alt) {
    auto rows = data_rows(grid);
    // Ctrl toggles the row's check and moves both current and anchor to it. Other rows keep their
    // checks.
    if (alt & CONTROL_KEY_PRESSED) {
      for (node* r : rows) set_state(r, 0, STATE_CURRENT);
      set_state(row, STATE_CURRENT | ((row->state & STATE_CHECKED) ? 0 : STATE_CHECKED),
                (row->state & STATE_CHECKED) ? STATE_CHECKED : 0);
      for (node* r : rows) set_state(r, 0, STATE_ANCHOR);
      set_state(row, STATE_ANCHOR, 0);
      return;
    }
    if (alt & SHIFT_KEY_PRESSED) {
      // Shift with an anchor checks the inclusive range between anchor and row and unchecks every
      // other row. The anchor stays put. Without an anchor, Shift acts as a plain click.
      auto anchor = std::find_if(rows.begin(), rows.end(), [](node* r) { return r->state & STATE_ANCHOR; });
      auto at = std::find(rows.begin(), rows.end(), row);
      if (anchor != rows.end()) {
        auto lo = std::min(anchor, at), hi = std::max(anchor, at);
        for (auto it = rows.begin(); it != rows.end(); ++it) {
          bool in = it >= lo && it <= hi;
          set_state(*it, in ? STATE_CHECKED : 0, STATE_CURRENT | (in ? 0 : STATE_CHECKED));
        }
        set_state(row, STATE_CURRENT, 0);
        return;
      }
    }
    // A plain click clears current, checked and anchor everywhere, then sets all three on this
    // row.
    for (node* r : rows) set_state(r, 0, STATE_CURRENT | STATE_CHECKED | STATE_ANCHOR);
    set_state(row, STATE_CURRENT | STATE_CHECKED | STATE_ANCHOR, 0);
  }
  static bool number(const std::wstring& s, double* out) {
    if (s.empty()) return false;
    wchar_t* end = nullptr;
    *out = std::wcstod(s.c_str(), &end);
    // The whole key must parse, so "12abc" sorts as text. Leading whitespace is accepted by
    // wcstod.
    return end && *end == 0;
  }
  static void sort(node* grid, node* cell, UINT col) {
    const std::wstring* prev = get_attr(cell, "sort");
    // A column whose "sort" is "asc" turns descending. Missing, "desc" or any other value sorts
    // ascending.
    bool descending = prev && *prev == L"asc";
    auto rows = data_rows(grid);
    auto key = [&](node* r) {
      node* c = nth_element(r, col);
      return c ? inner_text(c) : std::wstring();
    };
    std::stable_sort(rows.begin(), rows.end(), [&](node* a, node* b) {
      std::wstring ka = key(a), kb = key(b);
      double na, nb;
      // Keys compare as numbers only when both parse. Otherwise they compare as plain wide
      // strings, so "10" and "abc" compare as text.
      bool less = number(ka, &na) && number(kb, &nb) ? na < nb : ka < kb;
      bool more = number(ka, &na) && number(kb, &nb) ? nb < na : kb < ka;
      return descending ? more : less;
    });
    // Data rows keep the places data rows had, in their new order.
    std::vector<std::pair<node*, std::size_t>> places;
    // The slots data rows filled before sorting are recorded in document order. The i-th sorted
    // row goes into the i-th slot, so header rows and sections stay where they were.
    for (node* r : data_rows(grid)) places.emplace_back(r->parent, element_index(r));
    // use and unuse bracket the rows across remove_from_parent and insert_kid.
    for (node* r : rows) use(r);
    for (node* r : rows) remove_from_parent(r);
    for (std::size_t i = 0; i < rows.size(); ++i) insert_kid(places[i].first, rows[i], places[i].second);
    for (node* r : rows) unuse(r);
    // Only the clicked cell keeps a "sort" attribute; it records the direction for the next click.
    for (node* h : all_rows(grid))
      for (node* c : h->kids)
        if (!c->is_text && c != cell && get_attr(c, "sort")) set_attr(c, "sort", nullptr);
    set_attr(cell, "sort", descending ? L"desc" : L"asc");
    invalidate_layout(grid->doc);
  }

  bool sortable_;
};

// ---- lists and trees ----------------------------------------------------------------------------------------------

// "select": one current option; "select-checkmarks": options are checked and unchecked one by one (:checked);
// "tree": options nodes expand and collapse; "tree-checkmarks": and carry check marks (attribute check="on",
// followed by the node's subtree and summed up in its ancestors: all on "on", some "mixed", none absent).
// A press in the first 16 pixels of an item (its mark) toggles the check mark (checkmark kinds) or the
// expansion (trees); elsewhere it makes the item current.
class select_control : public builtin {
 public:
  select_control(bool tree, bool checkmarks)
      : builtin(HANDLE_MOUSE | HANDLE_KEY | HANDLE_METHOD_CALL), tree_(tree), checkmarks_(checkmarks) {}
  bool focusable() const override { return true; }

  void attached(HELEMENT he) override {
    node* ctrl = lookup(he);
    if (!ctrl) return;
    for (node* x : items(ctrl)) {
      if (tree_ && x->tag == "options")
        set_state(x, get_attr(x, "expanded") ? STATE_EXPANDED : STATE_COLLAPSED,
                  get_attr(x, "expanded") ? STATE_COLLAPSED : STATE_EXPANDED);
      // In plain select, STATE_CHECKED follows current. In checkmark and tree kinds, checks are
      // separate from the current item.
      if (get_attr(x, "selected")) set_state(x, STATE_CURRENT | (checkmarks_ || tree_ ? 0 : STATE_CHECKED), 0);
    }
  }
  bool get_value(node* ctrl, VALUE* out) override {
    for (node* x : items(ctrl))
      if (x->state & STATE_CURRENT) {
        std::wstring v = value_of(x);
        ValueStringDataSet(out, v.c_str(), static_cast<UINT>(v.size()));
        return true;
      }
    // With no current item, out is left as it was and success is still reported.
    return true;  // undefined: nothing chosen
  }
  bool set_value(node* ctrl, const VALUE* in) override {
    json::value copy;
    ValueCopy(&copy, in);
    std::wstring want = copy.to_string();
    for (node* x : items(ctrl))
      if (value_of(x) == want) {
        make_current(ctrl, x);
        break;
      }
    return true;
  }

  BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS& p) override {
    node* ctrl = lookup(he);
    node* target = lookup(p.target);
    if (!ctrl || !target || (p.cmd & SINKING) || is_disabled(ctrl)) return FALSE;
    node* item = item_of(ctrl, target);
    if (!item) return FALSE;
    if (!main_button(p)) {
      // The secondary button makes the item under it the current one before its context menu opens; check
      // marks stay as they are, so a multiple choice the item belongs to is kept.
      if (p.cmd == MOUSE_DOWN && secondary_press(p) && !(item->state & STATE_CURRENT)) choose(ctrl, item);
      return FALSE;
    }
    // The horizontal offset from the item's left box edge, in document coordinates. Below 16 is
    // the mark area.
    int x = p.pos_document.x - item->box.x;
    if (p.cmd == MOUSE_DOWN) {
      // In tree-checkmarks the check mark wins the mark area, so only a double click or the keys
      // expand there.
      if (checkmarks_ && x < 16)
        toggle_check(ctrl, item);
      else if (tree_ && item->tag == "options" && x < 16)
        toggle_expand(ctrl, item);
      else
        choose(ctrl, item);
    } else if (p.cmd == MOUSE_DCLICK && tree_ && item->tag == "options") {
      toggle_expand(ctrl, item);
    }
    return FALSE;
  }

  BOOL handle_key(HELEMENT he, KEY_PARAMS& p) override {
    node* ctrl = lookup(he);
    if (!ctrl || p.cmd != KEY_DOWN || is_disabled(ctrl)) return FALSE;
    std::vector<node*> shown;
    for (node* x : items(ctrl))
      if (shown_in(ctrl, x)) shown.push_back(x);
    auto cur = std::find_if(shown.begin(), shown.end(), [](node* x) { return x->state & STATE_CURRENT; });
    node* c = cur == shown.end() ? nullptr : *cur;
    switch (p.key_code) {
      case kVkUp:
      case kVkDown: {
        if (shown.empty()) return FALSE;
        // With no visible current item, the first visible item is chosen whichever arrow was
        // pressed.
        std::size_t i = c ? static_cast<std::size_t>(cur - shown.begin()) : 0;
        if (c && p.key_code == kVkUp && i > 0)
          --i;
        else if (c && p.key_code == kVkDown && i + 1 < shown.size())
          ++i;
        choose(ctrl, shown[i]);
        return TRUE;
      }
      case kVkRight:
      case kVkLeft:
        if (!tree_ || !c || c->tag != "options") return FALSE;
        // Right expands a collapsed node and Left collapses an expanded one. The other
        // combinations change nothing but still consume the key.
        if (((c->state & STATE_EXPANDED) != 0) != (p.key_code == kVkRight)) toggle_expand(ctrl, c);
        return TRUE;
      case kVkSpace:
        if (!checkmarks_ || !c) return FALSE;
        toggle_check(ctrl, c);
        return TRUE;
    }
    return FALSE;
  }

 private:
  // li counts as an item only in the non-tree kinds.
  bool is_item(node* x) const { return x->tag == "option" || x->tag == "options" || (!tree_ && x->tag == "li"); }
  std::vector<node*> items(node* ctrl) const {
    std::vector<node*> all, out;
    elements_under(ctrl, &all);
    for (node* x : all)
      if (is_item(x)) out.push_back(x);
    return out;
  }
  node* item_of(node* ctrl, node* target) const {
    return up_to(target, ctrl, [&](node* x) { return is_item(x); });
  }
  // The options node itself is shown; only its collapsed ancestors below the control hide x.
  bool shown_in(node* ctrl, node* x) const {
    for (node* a = x->parent; a && a != ctrl; a = a->parent)
      if (a->tag == "options" && !(a->state & STATE_EXPANDED)) return false;
    return true;
  }
  void make_current(node* ctrl, node* item) {
    UINT extra = checkmarks_ || tree_ ? 0 : STATE_CHECKED;
    for (node* x : items(ctrl))
      if (x != item) set_state(x, 0, STATE_CURRENT | extra);
    set_state(item, STATE_CURRENT | extra, 0);
  }
  void choose(node* ctrl, node* item) {
    make_current(ctrl, item);
    send(ctrl, SELECT_SELECTION_CHANGED, item);
  }
  void toggle_expand(node* ctrl, node* item) {
    bool open = !(item->state & STATE_EXPANDED);
    visibility_watch watch(item);
    set_state(item, open ? STATE_EXPANDED : STATE_COLLAPSED, open ? STATE_COLLAPSED : STATE_EXPANDED);
    set_attr(item, "expanded", open ? L"true" : nullptr);
    // The reason is 1 for opening and 0 for closing. The "expanded" attribute set above mirrors
    // the state.
    send(ctrl, SELECT_STATE_CHANGED, item, open ? 1 : 0);
  }
  void toggle_check(node* ctrl, node* item) {
    if (!tree_) {
      // In select-checkmarks only this item's STATE_CHECKED flips.
      set_state(item, (item->state & STATE_CHECKED) ? 0 : STATE_CHECKED,
                (item->state & STATE_CHECKED) ? STATE_CHECKED : 0);
      send(ctrl, SELECT_SELECTION_CHANGED, item);
      return;
    }
    const std::wstring* now = get_attr(item, "check");
    // "on" is cleared; absent or "mixed" becomes "on".
    const wchar_t* v = now && *now == L"on" ? nullptr : L"on";
    std::vector<node*> below;
    elements_under(item, &below);
    set_attr(item, "check", v);
    // The whole subtree of items takes the same value as the item.
    for (node* x : below)
      if (is_item(x)) set_attr(x, "check", v);
    // Ancestor items are recomputed from the bottom up, counting "on" as 2 and "mixed" as 1. Three
    // children with one "on" and one "mixed" give 3, not 6, so the result is "mixed". All "on"
    // gives "on", and 0 removes the attribute.
    for (node* a = item->parent; a && a != ctrl; a = a->parent) {
      if (!is_item(a)) continue;
      int on = 0, total = 0;
      for (node* k : a->kids)
        if (!k->is_text && is_item(k)) {
          ++total;
          const std::wstring* c = get_attr(k, "check");
          on += c && *c == L"on" ? 2 : c && *c == L"mixed" ? 1 : 0;
        }
      set_attr(a, "check", on == 0 ? nullptr : on == 2 * total ? L"on" : L"mixed");
    }
    send(ctrl, SELECT_SELECTION_CHANGED, item);
  }

  bool tree_, checkmarks_;
};

// A choice among option or li elements under the control; the control's attribute "value" follows the
// choice, and a choice by the user is reported as BUTTON_STATE_CHANGED with the chosen item as source.
class dropdown_control : public builtin {
 public:
  dropdown_control() : builtin(HANDLE_MOUSE | HANDLE_KEY | HANDLE_METHOD_CALL | HANDLE_FOCUS) {}
  bool focusable() const override { return true; }

  void attached(HELEMENT he) override {
    node* ctrl = lookup(he);
    if (!ctrl) return;
    auto list = items(ctrl);
    node* pick = nullptr;
    for (node* x : list)
      if (get_attr(x, "selected")) pick = x;
    const std::wstring* want = get_attr(ctrl, "value");
    if (!pick && want)
      for (node* x : list)
        if (value_of(x) == *want) {
          pick = x;
          break;
        }
    if (!pick && !list.empty() && !want) pick = list.front();
    if (pick) make_current(ctrl, pick);
  }
  bool get_value(node* ctrl, VALUE* out) override {
    // The value comes from the control's attribute, not from item states; with no attribute, out
    // is left as it was.
    if (const std::wstring* v = get_attr(ctrl, "value"))
      ValueStringDataSet(out, v->c_str(), static_cast<UINT>(v->size()));
    return true;
  }
  bool set_value(node* ctrl, const VALUE* in) override {
    json::value copy;
    ValueCopy(&copy, in);
    std::wstring want = copy.to_string();
    for (node* x : items(ctrl))
      if (value_of(x) == want) {
        make_current(ctrl, x);
        return true;
      }
    // An unmatched value is still stored in the attribute, and the items keep their states.
    set_attr(ctrl, "value", want.c_str());
    return true;
  }
  // Closed, it shows its choice; a click opens the list over what follows, a click on an item chooses it and
  // closes the list, a click beside the items, Escape or the focus going elsewhere closes it. (An item that is
  // not the choice can only be reached while the list is open, or by a program: it is chosen either way.)
  BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS& p) override {
    node* ctrl = lookup(he);
    node* target = lookup(p.target);
    if (!ctrl || !target || (p.cmd & SINKING) || p.cmd != MOUSE_UP || !main_button(p) || is_disabled(ctrl))
      return FALSE;
    const bool open = (ctrl->state & STATE_EXPANDED) != 0;
    node* item = up_to(target, ctrl, [](node* x) { return x->tag == "option" || x->tag == "li"; });
    // While closed, a click on the current item toggles the list open instead of choosing. A click
    // on another item chooses it whether open or not.
    if (item && !is_disabled(item) && (open || !(item->state & STATE_CURRENT))) {
      choose(ctrl, item);
      // Looked up again because BUTTON_STATE_CHANGED handlers may have removed the control; it is
      // closed after the choice.
      if ((ctrl = lookup(he))) set_state(ctrl, 0, STATE_EXPANDED);
      return FALSE;
    }
    set_state(ctrl, open ? 0 : STATE_EXPANDED, open ? STATE_EXPANDED : 0);
    return FALSE;
  }
  BOOL handle_focus(HELEMENT he, FOCUS_PARAMS& p) override {
    node* ctrl = lookup(he);
    // Only focus leaving the control itself closes it; focus leaving a descendant does not.
    if (ctrl && p.cmd == FOCUS_LOST && lookup(p.target) == ctrl) set_state(ctrl, 0, STATE_EXPANDED);
    return FALSE;
  }
  BOOL handle_key(HELEMENT he, KEY_PARAMS& p) override {
    node* ctrl = lookup(he);
    if (ctrl && p.cmd == KEY_DOWN && (p.key_code == kVkEscape || p.key_code == kVkReturn) &&
        (ctrl->state & STATE_EXPANDED)) {
      set_state(ctrl, 0, STATE_EXPANDED);
      return TRUE;
    }
    if (!ctrl || p.cmd != KEY_DOWN || (p.key_code != kVkUp && p.key_code != kVkDown)) return FALSE;
    auto list = items(ctrl);
    if (list.empty()) return FALSE;
    auto cur = std::find_if(list.begin(), list.end(), [](node* x) { return x->state & STATE_CURRENT; });
    // Arrows choose the neighbour whether the list is open or closed, and leave it as it is.
    std::size_t i = cur == list.end() ? 0 : static_cast<std::size_t>(cur - list.begin());
    if (cur != list.end()) {
      if (p.key_code == kVkUp && i > 0)
        --i;
      else if (p.key_code == kVkDown && i + 1 < list.size())
        ++i;
    }
    choose(ctrl, list[i]);
    return TRUE;
  }

 private:
  static std::vector<node*> items(node* ctrl) {
    std::vector<node*> all, out;
    elements_under(ctrl, &all);
    for (node* x : all)
      if (x->tag == "option" || x->tag == "li") out.push_back(x);
    return out;
  }
  static void make_current(node* ctrl, node* item) {
    for (node* x : items(ctrl))
      if (x != item) set_state(x, 0, STATE_CURRENT | STATE_CHECKED);
    set_state(item, STATE_CURRENT | STATE_CHECKED, 0);
    std::wstring v = value_of(item);
    set_attr(ctrl, "value", v.c_str());
  }
  static void choose(node* ctrl, node* item) {
    // Only a real change reports BUTTON_STATE_CHANGED; choosing the current item again is silent.
    bool changed = !(item->state & STATE_CURRENT);
    make_current(ctrl, item);
    if (changed) send(ctrl, BUTTON_STATE_CHANGED, item);
  }
};

// ---- menus, expandable lists, tabs, light-box ----------------------------------------------------------------

class menu_control : public builtin {
 public:
  menu_control() : builtin(HANDLE_MOUSE) {}
  BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS& p) override {
    node* menu = lookup(he);
    node* target = lookup(p.target);
    if (!menu || !target || (p.cmd & SINKING) || p.cmd != MOUSE_UP || !main_button(p)) return FALSE;
    node* item = up_to(target, menu, [](node* x) { return x->tag == "li"; });
    if (!item || is_disabled(item)) return FALSE;
    HELEMENT ih = handle_of(item);
    view* v = menu->doc;
    // The popup is closed only when this menu is the open popup, before anyone hears the click.
    // The item is then looked up again. TRUE consumes the release.
    if (v && v->popup == he) close_popup(v);
    if ((item = lookup(ih))) send(item, MENU_ITEM_CLICK, item);
    return TRUE;
  }
};

// Items are the list's children, the first child of each its caption. "expandable-list": one item open at a
// time; "collapsible-list": each on its own. Items carry :expanded or :collapsed.
class expandable_list_control : public builtin {
 public:
  explicit expandable_list_control(bool single) : builtin(HANDLE_MOUSE), single_(single) {}
  void attached(HELEMENT he) override {
    node* list = lookup(he);
    if (!list) return;
    for (node* k : list->kids)
      if (!k->is_text) {
        // An item opens from its "expanded" attribute or from a state it already had.
        bool open = get_attr(k, "expanded") || (k->state & STATE_EXPANDED);
        set_state(k, open ? STATE_EXPANDED : STATE_COLLAPSED, open ? STATE_COLLAPSED : STATE_EXPANDED);
      }
  }
  BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS& p) override {
    node* list = lookup(he);
    node* target = lookup(p.target);
    if (!list || !target || (p.cmd & SINKING) || p.cmd != MOUSE_UP || !main_button(p)) return FALSE;
    node* item = up_to(target, list, [&](node* x) { return x->parent == list; });
    if (!item || is_disabled(item)) return FALSE;
    node* caption = nth_element(item, 0);
    // The caption is the item's first element child. Clicks on the item itself or within the
    // caption toggle it; clicks in its body do not.
    if (target != item && !(caption && inside(target, caption))) return FALSE;
    HELEMENT ih = handle_of(item);
    visibility_watch watch(list);
    // Collapsing never touches the other items, even in single mode.
    if (item->state & STATE_EXPANDED) {
      set_state(item, STATE_COLLAPSED, STATE_EXPANDED);
      send(item, ELEMENT_COLLAPSED);
      return FALSE;
    }
    if (single_)
      for (node* k : std::vector<node*>(list->kids))
        if (!k->is_text && k != item && (k->state & STATE_EXPANDED)) {
          set_state(k, STATE_COLLAPSED, STATE_EXPANDED);
          send(k, ELEMENT_COLLAPSED);
        }
    // Looked up again because those handlers may have removed the clicked item.
    if ((item = lookup(ih))) {
      set_state(item, STATE_EXPANDED, STATE_COLLAPSED);
      send(item, ELEMENT_EXPANDED);
    }
    return FALSE;
  }

 private:
  bool single_;
};

// Tab headers are the elements under the control with an attribute "panel"; the panel of a header is the
// element with the attribute "name" equal to it. The current header has :current and the attribute
// "selected"; every other panel has display:none. A click on a header or ACTIVATE_CHILD from it switches.
class tabs_control : public builtin {
 public:
  tabs_control() : builtin(HANDLE_MOUSE | HANDLE_BEHAVIOR_EVENT) {}
  void attached(HELEMENT he) override {
    node* ctrl = lookup(he);
    if (!ctrl) return;
    auto hs = headers(ctrl);
    node* pick = nullptr;
    for (node* h : hs)
      if (get_attr(h, "selected") || (h->state & STATE_CURRENT)) {
        pick = h;
        break;
      }
    if (!pick && !hs.empty()) pick = hs.front();
    if (pick) activate(ctrl, pick);
  }
  BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS& p) override {
    node* ctrl = lookup(he);
    node* target = lookup(p.target);
    if (!ctrl || !target || (p.cmd & SINKING) || p.cmd != MOUSE_UP || !main_button(p)) return FALSE;
    node* h = up_to(target, ctrl, [&](node* x) { return is_header(ctrl, x); });
    // A click reports the switch as the engine does: ACTIVATE_CHILD from the header, which the window sees
    // while it sinks and this control acts on while it bubbles.
    if (h && !is_disabled(h)) send(h, ACTIVATE_CHILD, h);
    return FALSE;
  }
  BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& p) override {
    if (p.cmd != ACTIVATE_CHILD) return FALSE;
    node* ctrl = lookup(he);
    if (!ctrl) return FALSE;
    // Either the event's he or its heTarget may be the header, depending on who sent it.
    for (HELEMENT cand : {p.he, p.heTarget}) {
      node* h = lookup(cand);
      if (h && is_header(ctrl, h)) {
        activate(ctrl, h);
        return TRUE;
      }
    }
    return FALSE;
  }

 private:
  static node* owner(node* x) {
    // The nearest ancestor with a tabs control owns x, so nested tabs controls each keep their own
    // headers and panels.
    for (node* a = x->parent; a; a = a->parent)
      if (dynamic_cast<tabs_control*>(control_of(a))) return a;
    return nullptr;
  }
  static bool is_header(node* ctrl, node* x) { return get_attr(x, "panel") && owner(x) == ctrl; }
  static std::vector<node*> headers(node* ctrl) {
    std::vector<node*> all, out;
    elements_under(ctrl, &all);
    for (node* x : all)
      if (is_header(ctrl, x)) out.push_back(x);
    return out;
  }
  static void activate(node* ctrl, node* header) {
    visibility_watch watch(ctrl);
    // is_header guarantees "panel" is present on every header passed here.
    const std::wstring chosen = *get_attr(header, "panel");
    std::vector<node*> all;
    elements_under(ctrl, &all);
    for (node* h : headers(ctrl)) {
      bool on = h == header;
      set_state(h, on ? STATE_CURRENT : 0, on ? 0 : STATE_CURRENT);
      // The chosen header gets "selected" with an empty value; the others lose the attribute.
      set_attr(h, "selected", on ? L"" : nullptr);
    }
    for (node* x : all) {
      const std::wstring* name = get_attr(x, "name");
      // A panel has a "name", is not itself a header, belongs to this control, and matches some
      // header's "panel". Other named elements are left alone.
      if (!name || get_attr(x, "panel") || owner(x) != ctrl) continue;
      bool is_panel = false;
      for (node* h : headers(ctrl))
        if (*get_attr(h, "panel") == *name) is_panel = true;
      if (!is_panel) continue;
      bool on = *name == chosen;
      // The chosen panel's own display is removed so its style sheet display applies; every other
      // panel gets display:none.
      set_own_style(x, "display", on ? nullptr : L"none");
      set_state(x, on ? STATE_CURRENT : 0, on ? 0 : STATE_CURRENT);
    }
    // A box on the panel switched away is left, as a click elsewhere leaves it.
    if (ctrl->doc) drop_unreachable_focus(ctrl->doc);
  }
};

class lightbox_control : public builtin {
 public:
  lightbox_control() : builtin(HANDLE_METHOD_CALL) {}
  BOOL handle_scripting_call(HELEMENT he, XCALL_PARAMS& p) override {
    node* n = lookup(he);
    if (!n || !p.method_name) return FALSE;
    // Only "show" and "hide" are handled. They set display block or none and STATE_EXPANDED on the
    // element.
    std::string m = p.method_name;
    if (m != "show" && m != "hide") return FALSE;
    visibility_watch watch(n);
    set_own_style(n, "display", m == "show" ? L"block" : L"none");
    set_state(n, m == "show" ? STATE_EXPANDED : 0, m == "show" ? 0 : STATE_EXPANDED);
    return TRUE;
  }
};

}  // namespace

// Each call returns a new instance, so fields such as an edit's text or a scroll bar's range
// belong to one instance. An unknown name returns nullptr.
std::shared_ptr<builtin> make_builtin(std::string_view name) {
  if (name == "button") return std::make_shared<button_control>();
  if (name == "checkbox") return std::make_shared<checkbox_control>();
  if (name == "radio") return std::make_shared<radio_control>();
  if (name == "hyperlink") return std::make_shared<hyperlink_control>();
  if (name == "edit") return std::make_shared<edit_control>();
  if (name == "progress") return std::make_shared<progress_control>();
  if (name == "vscrollbar") return std::make_shared<scrollbar_control>();
  if (name == "grid") return std::make_shared<grid_control>(false);
  if (name == "sortable-grid") return std::make_shared<grid_control>(true);
  if (name == "select") return std::make_shared<select_control>(false, false);
  if (name == "select-checkmarks") return std::make_shared<select_control>(false, true);
  if (name == "tree") return std::make_shared<select_control>(true, false);
  if (name == "tree-checkmarks") return std::make_shared<select_control>(true, true);
  if (name == "dropdown-select") return std::make_shared<dropdown_control>();
  if (name == "menu") return std::make_shared<menu_control>();
  if (name == "expandable-list") return std::make_shared<expandable_list_control>(true);
  if (name == "collapsible-list") return std::make_shared<expandable_list_control>(false);
  if (name == "tabs") return std::make_shared<tabs_control>();
  if (name == "lightbox-dialog") return std::make_shared<lightbox_control>();
  return nullptr;
}

void show_popup(node* menu, node* owner) {
  view* v = menu->doc;
  if (!v) return;
  // Saved because close_popup clears popup_at; it is put back after the old popup closes.
  const std::optional<POINT> at = v->popup_at;  // where the pointer asked for it, if it did
  close_popup(v);
  visibility_watch watch(menu);
  v->popup = handle_of(menu);
  v->popup_owner = handle_of(owner);
  v->popup_at = at;
  // With no pointer position, the menu is placed just below the owner's box, after a layout so the
  // box is current.
  if (!v->popup_at) {
    ensure_layout(v);
    v->popup_at = POINT{owner->box.x, owner->box.y + owner->box.height};
  }
  set_own_style(menu, "display", L"block");
  set_state(menu, STATE_POPUP, 0);
}

void close_popup(view* v) {
  node* menu = lookup(v->popup);
  // The view's popup fields are cleared even when the menu's node no longer exists.
  v->popup = nullptr;
  v->popup_owner = nullptr;
  v->popup_at.reset();
  if (!menu) return;
  visibility_watch watch(menu);
  // Removing the own display returns the menu to what its style sheets say.
  set_own_style(menu, "display", nullptr);
  set_state(menu, 0, STATE_POPUP);
}

bool is_dropdown(const node* n) { return dynamic_cast<dropdown_control*>(control_of(n)) != nullptr; }

bool folded_away(node* item) {
  // A non-current option or li inside a closed dropdown is folded away; the current one stays, so
  // a closed dropdown shows its choice. The nearest dropdown ancestor decides.
  if (item->is_text || (item->tag != "option" && item->tag != "li") || (item->state & STATE_CURRENT)) return false;
  for (node* x = item->parent; x; x = x->parent)
    if (is_dropdown(x)) return !(x->state & STATE_EXPANDED);
  return false;
}

void scrollbar_scroll(node* n, int pos) {
  // Nodes without a scroll bar control are ignored.
  if (auto* sb = dynamic_cast<scrollbar_control*>(control_of(n))) sb->scroll(n, pos);
}

}  // namespace platform::htmlayout::engine
