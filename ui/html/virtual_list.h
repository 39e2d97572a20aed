// trhtml::virtual_list: a table of any number of data rows shown through a window's worth of row elements.
//
// The list element keeps its leading "fixedrows" rows plus the rows that fit into its height (and one more
// when the first shown row is odd, so rendered rows always begin at an even index and row striping holds).
// A host supplies the element of a data row when it comes into view (get_row) and takes it back when it
// leaves (release_row): every get_row is matched by exactly one release_row, except for the rows still shown
// when the list is destroyed, whose references are dropped without calling the host (which is usually being
// destroyed itself). The list keeps the current row, the checked rows, the scroll bar (a "[type=vscrollbar]"
// after the list element; method SCROLL_BAR_SET_VALUE), the keyboard (Home, End, Page Up/Down, arrows, "A" in a
// multi-selection list) and the mouse (wheel, clicks with Shift and Ctrl) consistent with the data. A click on
// a row is posted to the list element as TABLE_ROW_CLICK (or TABLE_ROW_DBL_CLICK) with the data row index as
// reason.
//
// The row pitch is measured from the first data row: its margin-box height, less half its vertical margins
// when they collapse with the neighbours' (the engine collapses adjacent margins), so every data row must have
// the same height. Indices are unsigned; every step that could go below zero is computed signed and clamped.
//
// Not owned: the hosts (set them before rows are set; the list needs a selection host whenever it has rows).
// User-interface thread only.
#pragma once

#include <map>
#include <string>

#include "htmlayout_behavior.hpp"
#include "ui/html/htmlaux.h"

namespace trhtml {

class virtual_list : public htmlayout::event_handler {
 public:
  using element = htmlaux::element;

  struct host {
    virtual ~host() = default;
    // A new element, in no document, that shows the data row.
    virtual element get_row(unsigned index) = 0;
    // The list no longer shows this element.
    virtual void release_row(element row) { (void)row; }
  };
  struct single_selection_host : host {
    virtual void on_selection_changed() = 0;
    unsigned current = 0;  // written by the list
  };
  struct multi_selection_host : single_selection_host {
    virtual void set_selected(unsigned index, bool selected) = 0;
    virtual bool is_selected(unsigned index) = 0;
    virtual void clear_selection(unsigned count) {
      for (unsigned i = 0; i < count; ++i) set_selected(i, false);
    }
  };

  virtual_list();
  ~virtual_list() override;
  virtual_list(const virtual_list&) = delete;
  virtual_list& operator=(const virtual_list&) = delete;

  host* row_host = nullptr;
  single_selection_host* selection_host = nullptr;
  multi_selection_host* multi_host = nullptr;

  // Moves the list's handler to the element (the container: the list element itself, or the list element
  // followed by its scroll bar).
  void attach(HELEMENT container);
  void set_row_count(unsigned count);
  void set_current(unsigned index);

  unsigned top() const { return top_; }
  unsigned row_count() const { return row_count_; }
  unsigned visible_rows() const { return visible_rows_; }
  unsigned rows_out() const { return static_cast<unsigned>(rows_out_.size()); }
  bool bottom_aligned() const { return bottom_aligned_; }

  // The engine's calls.
  void attached(HELEMENT he) override;
  void detached(HELEMENT he) override;
  BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS& params) override;
  BOOL handle_key(HELEMENT he, KEY_PARAMS& params) override;
  BOOL handle_scroll(HELEMENT he, SCROLL_PARAMS& params) override;
  BOOL handle_draw(HELEMENT he, DRAW_PARAMS& params) override;
  // Shown again (its page or tab activated): the rows that fit are counted anew.
  BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& params) override;
  void handle_size(HELEMENT he) override;

 private:
  long long window() const { return static_cast<long long>(visible_rows_) + partial_row_; }
  long long shown() const { return std::min<long long>(window(), row_count_); }
  long long parity() const { return row_count_ > window() && (top_ & 1u) ? 1 : 0; }
  unsigned current() const { return selection_host ? selection_host->current : 0; }
  void set_current_value(unsigned value) {
    if (selection_host) selection_host->current = value;
  }

  void refit();
  void show_from(long long first, bool forced);
  void update_scrollbar();
  void select_range(unsigned from, unsigned to);
  // Makes the row current and shows it; select: as a user's move does, the check marks follow the cursor.
  void move_to(unsigned index, bool select);
  void move_current(long long delta);
  void release(HELEMENT child);
  void drop_all();

  element container_;
  element list_element_;
  element scrollbar_;
  std::map<HELEMENT, element> rows_out_;
  unsigned fixed_rows_ = 0;
  unsigned top_ = 0;
  unsigned row_count_ = 0;
  bool bottom_aligned_ = false;
  unsigned visible_rows_ = 1;
  unsigned partial_row_ = 0;
  bool pitch_measured_ = false;  // the rows that fit were counted from a data row
  unsigned anchor_ = 0;
  bool shift_down_ = false;
  bool control_down_ = false;
};

}  // namespace trhtml
