// The quarantine page: a mirror of the engine's quarantine (only the engine's change reports modify it; newest
// first, one row per unique name) in a virtual list with check marks, and the commands restore, remove and
// restore-and-exclude on the checked rows, plus copying a row's path to the clipboard. The context menu acts on
// the checked rows, or on the row it was opened on when none is checked.
//
// User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "ui/app/pages.h"
#include "ui/html/virtual_list.h"

class quarantine_page : public quarantine_page_controller, public trhtml::virtual_list::multi_selection_host {
 public:
  using element = htmlaux::element;

  // Throws "Unable to find element using: #quarantine-table" when the page has no table.
  explicit quarantine_page(const page_context& context);
  ~quarantine_page() override;

  // quarantine_page_controller
  void on_quarantine_changed(av::quarantine_operation operation,
                             const std::vector<av::quarantine_item>& items) override;
  // The engine's event of the list's current row (posted by the list's host): shows that row's path.
  void on_selection_changed(HELEMENT source) override;
  bool on_click(HELEMENT element) override;
  void on_context_menu(HELEMENT item) override;

  // virtual_list host
  element get_row(unsigned index) override;
  void on_selection_changed() override;
  void set_selected(unsigned index, bool selected) override;
  bool is_selected(unsigned index) override;

  struct row {
    av::quarantine_item item;
    bool selected = false;
  };
  const std::vector<row>& rows() const { return rows_; }

  void restore_selected();
  void remove_selected();
  void add_selected_to_white_list();
  // The path of the first checked row; nothing when none is checked or the clipboard is held elsewhere.
  bool copy_path_to_clipboard();

 private:
  std::vector<av::quarantine_item> selected_items() const;
  // The checked rows' items; with none checked, the current row's (the row the menu was opened on).
  std::vector<av::quarantine_item> menu_items() const;
  void restore(const std::vector<av::quarantine_item>& items);
  void remove(const std::vector<av::quarantine_item>& items);
  void add_to_white_list(const std::vector<av::quarantine_item>& items);
  bool copy_path(const std::vector<av::quarantine_item>& items);
  void update_controls();
  void show_current_item_path();

  HWND window_;
  av::engine* engine_;
  element root_;
  element page_;
  element table_;
  element item_path_;
  std::vector<row> rows_;
  trhtml::virtual_list list_;
};

// The full path of a quarantined item: folder + "\" + file name.
std::wstring quarantine_path(const av::quarantine_item& item);

// Puts a text on the session's clipboard as CF_UNICODETEXT; false when the clipboard could not be opened or took
// nothing.
bool copy_text_to_clipboard(HWND owner, const std::wstring& text);
