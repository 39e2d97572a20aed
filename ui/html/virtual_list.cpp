/*
 * Shows a table of any number of data rows through a small set of row elements inside the list
 * element, swapping host-supplied row elements in and out as the top row moves. attach hooks the
 * handler onto the container. attached finds the list element and scroll bar, trims the element to
 * its fixed rows and shows from row 0. refit counts how many rows fit and shows again when that
 * count changes. show_from clamps the top row, hands old rows back, fetches new ones, and syncs
 * the cursor, check marks, alignment and scroll bar. Key, mouse, wheel and scroll events all lead
 * to move_to, move_current or show_from. rows_out_ holds each element taken from the host until
 * release gives it back.
 */
#include "ui/html/virtual_list.h"

#include <algorithm>
#include <vector>

#include "foundation/format.h"
#include "ui/html/html_base.h"
#include "ui/html/log.h"

namespace trhtml {

namespace {

constexpr UINT kVkPrior = 0x21, kVkNext = 0x22, kVkEnd = 0x23, kVkHome = 0x24, kVkUp = 0x26, kVkDown = 0x28,
               kVkA = 0x41;

// Gives the height of the chosen box of the element, or 0 when the engine cannot locate it;
// callers treat 0 as "not measurable yet".
int height_of(HELEMENT he, UINT areas) {
  RECT r{0, 0, 0, 0};
  if (HTMLayoutGetElementLocation(he, &r, areas) != HLDOM_OK) return 0;
  return r.bottom - r.top;
}

// The state is read first, so only a bit that actually changes goes through the set call that asks
// for a redraw.
void set_state_bit(HELEMENT he, UINT bit, bool on) {
  UINT state = 0;
  HTMLayoutGetElementState(he, &state);
  if (((state & bit) != 0) == on) return;  // a row in the right state is not redrawn
  HTMLayoutSetElementState(he, on ? bit : 0, on ? 0 : bit, TRUE);
}

}  // namespace

// All event groups are subscribed, so keys, mouse, scrolling, drawing, sizing and behavior events
// all reach this object.
virtual_list::virtual_list() : event_handler(HANDLE_ALL) {}

// Emptying rows_out_ and clearing row_host before detaching turns the drop_all that detached runs
// into a no-op, so the host is never called from here.
virtual_list::~virtual_list() {
  // The host is not called: it is usually going away itself (and detaching calls detached).
  rows_out_.clear();
  row_host = nullptr;
  if (container_.is_valid()) HTMLayoutDetachEventHandler(element(container_), &trhtml::element_proc, this);
}

// Any previous container is detached first, so the handler is never attached to two containers.
void virtual_list::attach(HELEMENT container) {
  if (container_.is_valid()) HTMLayoutDetachEventHandler(container_, &trhtml::element_proc, this);
  container_ = htmlaux::unchecked_ref(container);
  HTMLayoutAttachEventHandlerEx(container, &trhtml::element_proc, this, HANDLE_ALL);
}

void virtual_list::attached(HELEMENT he) {
  try {
    element e(he);
    // The scroll bar decides the layout: with one, the list element is the container's first
    // child; without one, the container is the list element.
    scrollbar_ = e.find_first("[type=vscrollbar]");
    list_element_ = scrollbar_.is_valid() ? e.child(0) : container_;
    if (!list_element_.is_valid())
      throw std::runtime_error("invalid virtual list container specified - unable to find list element");
    // A missing or non-numeric "fixedrows" gives 0, and a negative one is clamped to 0; for
    // example "2" keeps two header rows that are never treated as data rows.
    fixed_rows_ =
        static_cast<unsigned>(std::max(0L, std::wcstol(list_element_.attribute("fixedrows").c_str(), nullptr, 10)));
    update_scrollbar();
    // Every child beyond the fixed rows is removed, and release first gives back any child that
    // came from the host.
    while (list_element_.children_count() > fixed_rows_) {
      element last = list_element_.child(list_element_.children_count() - 1);
      release(last);
      HTMLayoutDeleteElement(last);
    }
    // The call is not forced, so rows are fetched here only if the top moves; the forced show in
    // set_row_count fills in the data rows.
    show_from(0, false);
  } catch (...) {
    // The engine calls this, so every failure, including a missing list element, is logged and not
    // thrown further.
    log_exception("virtual_list::attached");
  }
}

void virtual_list::detached(HELEMENT he) {
  // Only the detaching of the container itself matters; detach calls for other elements are
  // ignored.
  if (he != container_) return;
  // The document is going: give the rows still shown back to the host while it is there to take them.
  drop_all();
  list_element_ = element();
  scrollbar_ = element();
  container_ = element();
}

// Elements the host never handed out, such as fixed rows or rows already given back, are ignored,
// so a second call for the same row does nothing.
void virtual_list::release(HELEMENT child) {
  auto it = rows_out_.find(child);
  if (it == rows_out_.end()) return;
  element row = it->second;
  // The entry is erased before release_row runs, so a host that calls back into the list finds the
  // row already gone.
  rows_out_.erase(it);
  if (row_host) row_host->release_row(row);
}

void virtual_list::drop_all() {
  while (!rows_out_.empty()) release(rows_out_.begin()->first);
}

// Writes "top 0 count page 1" into the vlist attribute. For example, top 40 of 500 rows with 20
// shown gives "40 0 500 20 1", and the scroll bar receives the same values.
void virtual_list::update_scrollbar() {
  if (!list_element_.is_valid()) return;
  const long long page = shown();
  list_element_.set_attribute("vlist", replay::format_w(L"%d %d %d %d %d", static_cast<int>(top_), 0,
                                                        static_cast<int>(row_count_), static_cast<int>(page), 1)
                                           .c_str());
  if (scrollbar_.is_valid()) {
    SCROLLBAR_VALUE_PARAMS p{};
    p.methodID = SCROLL_BAR_SET_VALUE;
    p.value = static_cast<INT>(top_);
    p.min_value = 0;
    p.max_value = static_cast<INT>(row_count_);
    p.page_value = static_cast<INT>(page);
    p.step_value = 1;
    HTMLayoutCallBehaviorMethod(scrollbar_, &p);
  }
}

// visible_rows_ is reset to 1, so a list that cannot be measured shows one row. Pitch example:
// margin box 24 and border box 20 mean 4 of margin, half of it collapsed, so the pitch is 22. An
// area of 230 then fits 10 rows, and the remainder 10 adds one partial row, giving a window of 11.
void virtual_list::refit() {
  if (!list_element_.is_valid()) return;
  const long long old = window();
  visible_rows_ = 1;
  const int avail = height_of(list_element_, SCROLLABLE_AREA | SELF_RELATIVE);
  if (avail > 0 && list_element_.children_count() > fixed_rows_) {
    element first = list_element_.child(fixed_rows_);
    const int m = height_of(first, MARGIN_BOX | SELF_RELATIVE);
    const int b = height_of(first, BORDER_BOX | SELF_RELATIVE);
    if (m > 0) {
      pitch_measured_ = true;
      const int pitch = b >= m ? m : m - (m - b) / 2;
      visible_rows_ = static_cast<unsigned>(avail / pitch);
      partial_row_ = avail % pitch ? 1 : 0;
    }
  }
  // The rows are shown again, forced, only when the window size changed; otherwise a redraw or
  // resize costs one measurement.
  if (window() != old) show_from(top_, true);
}

// Example of clamping: with 100 rows, 11 shown and first 95, the top becomes 89. An odd top in a
// list longer than the window adds a parity row above it, so rows 88 to 99 (12 elements) are
// rendered starting at an even index.
void virtual_list::show_from(long long first, bool forced) {
  if (!list_element_.is_valid()) return;
  const unsigned previous = top_;
  first = std::max(0LL, first);
  long long top = first;
  if (top + shown() >= row_count_) top = std::max(0LL, static_cast<long long>(row_count_) - shown());
  top_ = static_cast<unsigned>(top);
  const long long par = parity();
  const long long rendered = shown() + par;
  const long long first_row = static_cast<long long>(top_) - par;
  const bool refetch = forced || top_ != previous;

  // On a refetch every non-fixed child is given back. Children beyond the rendered count are
  // detached, and the rest stay as places that the newly fetched rows take over.
  if (refetch) {
    std::vector<element> children;
    for (unsigned i = fixed_rows_, n = list_element_.children_count(); i < n; ++i)
      children.push_back(list_element_.child(i));
    for (std::size_t k = 0; k < children.size(); ++k) {
      release(children[k]);
      if (static_cast<long long>(k) >= rendered) HTMLayoutDetachElement(children[k]);
    }
  }
  // i is the data row index and p the child position. When the host returns no element, the old
  // child stays in place and only its state bits are updated.
  for (long long k = 0; k < rendered; ++k) {
    const unsigned i = static_cast<unsigned>(first_row + k);
    const unsigned p = fixed_rows_ + static_cast<unsigned>(k);
    element child = p < list_element_.children_count() ? list_element_.child(p) : element();
    if (refetch && row_host) {
      element row = row_host->get_row(i);
      if (row.is_valid()) {
        // The map is keyed by the element handle, so release, called with a child of the list,
        // finds the row.
        rows_out_[row] = row;
        if (child.is_valid())
          HTMLayoutSwapElements(row, child);
        else
          HTMLayoutInsertElement(row, list_element_, 0x7FFFFFFF);
        child = row;
      }
    }
    if (!child.is_valid()) continue;
    // State bits are set for each rendered child even without a refetch, so moving the cursor
    // inside the window only flips bits.
    if (selection_host) set_state_bit(child, STATE_CURRENT, i == current());
    if (multi_host) set_state_bit(child, STATE_CHECKED, multi_host->is_selected(i));
  }

  // A move down aligns the view to the bottom and a move up aligns it to the top. The requested
  // first row, after clamping at 0, is compared with the previous top.
  if (first != previous) {
    if (top_ > previous) bottom_aligned_ = true;
    if (top_ < previous) bottom_aligned_ = false;
  }
  // last is the data index of the last rendered child. The cursor reaching it switches to bottom
  // alignment, and the cursor on the top row switches back, so the row with the cursor is never
  // the one that is cut off.
  if (selection_host) {
    const long long last = static_cast<long long>(top_) + list_element_.children_count() - fixed_rows_ - par - 1;
    if (!bottom_aligned_ && static_cast<long long>(current()) == last)
      bottom_aligned_ = true;
    else if (bottom_aligned_ && current() == top_)
      bottom_aligned_ = false;
  }
  // Only a visible list scrolls and updates. When aligned to the bottom, the last child is
  // scrolled into view; otherwise the first data row after the parity row is.
  if (list_element_.visible()) {
    update_scrollbar();
    const unsigned count = list_element_.children_count();
    if (bottom_aligned_ && count > 0)
      list_element_.child(count - 1).scroll_to_view(false);
    else if (fixed_rows_ + par < count)
      list_element_.child(fixed_rows_ + static_cast<unsigned>(par)).scroll_to_view(true);
    list_element_.update(false);
  }
}

// The first rows of a list put the cursor on row 0 and notify the host. A shrink below the cursor
// moves it to the new last row, and the anchor moves with it.
void virtual_list::set_row_count(unsigned count) {
  if (count > 0 && row_count_ == 0 && selection_host) {
    set_current_value(0);
    selection_host->on_selection_changed();
  }
  row_count_ = count;
  if (count > 0 && current() >= count && selection_host) {
    set_current_value(count - 1);
    selection_host->on_selection_changed();
    anchor_ = current();
  }
  if (list_element_.is_valid()) {
    // Children beyond the fixed rows plus count are deleted after being given back, so a count of
    // 0 leaves only the fixed rows.
    while (list_element_.children_count() > fixed_rows_ + count) {
      element last = list_element_.child(list_element_.children_count() - 1);
      release(last);
      HTMLayoutDeleteElement(last);
    }
  }
  if (count > 0)
    show_from(top_, true);
  else
    update_scrollbar();
  // The rows that fit are counted from a data row's height: the first rows make that possible, without
  // waiting for the list to be drawn or resized.
  if (count > 0 && !pitch_measured_) refit();
  // The current row stays in view; the check marks are the host's data, not the cursor's: a new row count
  // neither ticks the row under the cursor nor clears the rows the user ticked.
  move_to(current(), false);
}

// A call from outside acts like a user's move, so the check marks follow the cursor.
void virtual_list::set_current(unsigned index) { move_to(index, true); }

// The new top row is chosen as follows. A row above the window becomes the top. A row inside the
// visible rows keeps the top. A row below the window becomes the last shown row: with top 10, 10
// visible rows, 11 shown and index 25, the first row is 15. The anchor stays put while Shift is
// held, so the range grows from it.
void virtual_list::move_to(unsigned index, bool select) {
  if (index >= row_count_ || !selection_host) return;
  set_current_value(index);
  selection_host->on_selection_changed();
  if (!shift_down_) anchor_ = index;
  if (multi_host && select) select_range(anchor_, index);
  long long first;
  if (index < top_)
    first = index;
  else if (index < static_cast<long long>(top_) + visible_rows_)
    first = top_;
  else
    first = static_cast<long long>(index) + 1 - shown();
  show_from(first, false);
}

// Without Ctrl the selection is cleared and every row from the lower to the higher index is
// ticked; with Ctrl each row in the range is toggled. The loop breaks once it reaches end, which
// includes end and never steps past it. For example, anchor 7 and index 3 tick rows 3 to 7.
void virtual_list::select_range(unsigned from, unsigned to) {
  if (!control_down_) multi_host->clear_selection(row_count_);
  for (unsigned r = std::min(from, to), end = std::max(from, to);; ++r) {
    if (control_down_)
      multi_host->set_selected(r, !multi_host->is_selected(r));
    else
      multi_host->set_selected(r, true);
    if (r == end) break;
  }
}

// The target is clamped to 0..count-1, so large steps such as End's row_count_ land on the last
// row.
void virtual_list::move_current(long long delta) {
  if (row_count_ == 0) return;
  const long long target =
      std::clamp(static_cast<long long>(current()) + delta, 0LL, static_cast<long long>(row_count_) - 1);
  set_current(static_cast<unsigned>(target));
}

BOOL virtual_list::handle_key(HELEMENT he, KEY_PARAMS& p) {
  // Only key-down in the sinking phase is handled; every other key event is left to the engine.
  if (htmlaux::event_command(p.cmd) != (static_cast<UINT>(KEY_DOWN) | SINKING)) return FALSE;
  bool handled = true;
  try {
    shift_down_ = (p.alt_state & SHIFT_KEY_PRESSED) != 0;
    control_down_ = (p.alt_state & CONTROL_KEY_PRESSED) != 0;
    const long long top = top_, visible = visible_rows_, cur = current();
    switch (p.key_code) {
      // Page Up sends the cursor to top - visible + 1; for example, top 20 with 10 visible goes to
      // row 11. Without a selection host the view itself scrolls by visible rows.
      case kVkPrior:
        if (selection_host)
          move_current(-(cur - top + visible - 1));
        else
          show_from(top - visible, false);
        break;
      // Page Down sends the cursor to top + visible + shown - 2; for example, top 20, 10 visible
      // and 11 shown go to row 39.
      case kVkNext:
        if (selection_host)
          move_current(top + visible + shown() - 2 - cur);
        else
          show_from(top + visible, false);
        break;
      case kVkEnd:
        if (selection_host)
          move_current(static_cast<long long>(row_count_));
        else
          show_from(static_cast<long long>(row_count_) - visible, false);
        break;
      case kVkHome:
        if (selection_host)
          move_current(-cur);
        else
          show_from(0, false);
        break;
      case kVkUp:
        if (selection_host)
          move_current(-1);
        else
          show_from(top - 1, false);
        break;
      case kVkDown:
        if (selection_host)
          move_current(1);
        else
          show_from(top + 1, false);
        break;
      // Ctrl is cleared so that selecting everything ticks every row instead of toggling them. The
      // key only acts in a list with a multi-selection host and rows; otherwise it goes unhandled.
      case kVkA:
        if (multi_host && row_count_ > 0) {
          control_down_ = false;
          select_range(0, row_count_ - 1);
          show_from(top_, false);
        } else {
          handled = false;
        }
        break;
      default:
        handled = false;
    }
    if (handled) HTMLayoutSetElementState(he, STATE_FOCUS, 0, TRUE);
  } catch (...) {
    log_exception("virtual_list::handle_key");
  }
  // The modifier flags are reset after each key, so later moves made by code never see a stale
  // Shift or Ctrl.
  shift_down_ = control_down_ = false;
  return handled ? TRUE : FALSE;
}

BOOL virtual_list::handle_mouse(HELEMENT, MOUSE_PARAMS& p) {
  const UINT cmd = htmlaux::event_command(p.cmd);
  // A negative wheel value scrolls down one row and any other value scrolls up one row; the cursor
  // does not move.
  if (cmd == MOUSE_WHEEL) {
    if (static_cast<INT>(p.button_state) < 0)
      show_from(static_cast<long long>(top_) + 1, false);
    else
      show_from(static_cast<long long>(top_) - 1, false);
    return TRUE;
  }
  const bool down = cmd == (static_cast<UINT>(MOUSE_DOWN) | SINKING);
  const bool dbl = cmd == (static_cast<UINT>(MOUSE_DCLICK) | SINKING);
  if ((!down && !dbl) || !list_element_.is_valid()) return FALSE;
  try {
    element row(p.target);
    while (row.is_valid() && !(row.parent() == list_element_)) row = row.parent();
    if (!row.is_valid() || row.index() < fixed_rows_) return FALSE;
    shift_down_ = (p.alt_state & SHIFT_KEY_PRESSED) != 0;
    control_down_ = (p.alt_state & CONTROL_KEY_PRESSED) != 0;
    if (selection_host) {
      // The data index counts back from the parity row: with top 89 and parity 1, the first data
      // child is row 88.
      const long long i = static_cast<long long>(top_) - parity() + (row.index() - fixed_rows_);
      if (i >= 0 && i < row_count_) {
        // As list views do: the secondary button on a ticked row keeps the ticks, so that its context menu
        // acts on all of them; on any other row it ticks that row alone.
        const bool keep_ticks = (p.button_state & PROP_MOUSE_BUTTON) && !control_down_ && !shift_down_ &&
                                multi_host && multi_host->is_selected(static_cast<unsigned>(i));
        move_to(static_cast<unsigned>(i), !keep_ticks);
        HTMLayoutSetElementState(list_element_, STATE_FOCUS, 0, TRUE);
        HTMLayoutPostEvent(list_element_, dbl ? TABLE_ROW_DBL_CLICK : TABLE_ROW_CLICK, list_element_,
                           static_cast<UINT_PTR>(i));
      }
    }
  } catch (...) {
    log_exception("virtual_list::handle_mouse");
  }
  shift_down_ = control_down_ = false;
  // FALSE is returned even after a click is handled, so the engine goes on with its own processing
  // of the mouse event.
  return FALSE;
}

BOOL virtual_list::handle_scroll(HELEMENT, SCROLL_PARAMS& p) {
  // Only vertical scrolling in the bubbling phase is taken; the position becomes the requested top
  // row, which show_from clamps.
  if ((p.cmd & SINKING) || !p.vertical) return FALSE;
  show_from(p.pos, false);
  return TRUE;
}

BOOL virtual_list::handle_event(HELEMENT, BEHAVIOR_EVENT_PARAMS& p) {
  // A change of visual status (the page shown again) makes the list count the rows that fit anew.
  if (htmlaux::event_command(p.cmd) == VISUAL_STATUS_CHANGED) refit();
  return FALSE;
}

BOOL virtual_list::handle_draw(HELEMENT, DRAW_PARAMS&) {
  refit();
  return FALSE;
}

void virtual_list::handle_size(HELEMENT) { refit(); }

}  // namespace trhtml
