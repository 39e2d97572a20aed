// The white list page: the engine's exclusions (folders first, then files, each sorted without regard to case)
// in a virtual list with check marks; a folder is added from the machine's folder browser, checked rows are
// removed. The rows are rebuilt only by the engine's exclusions reports.
//
// User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "ui/app/pages.h"
#include "ui/html/virtual_list.h"

class white_list_page : public white_list_controller, public trhtml::virtual_list::multi_selection_host {
 public:
  using element = htmlaux::element;

  // Throws "Unable to find element using: #white-list-table" when the page has no table.
  explicit white_list_page(const page_context& context);
  ~white_list_page() override;

  void reload(const std::vector<av::file_exclusion>& files, const std::vector<std::wstring>& folders) override;
  bool on_click(HELEMENT element) override;
  void on_context_menu(HELEMENT item) override;

  element get_row(unsigned index) override;
  void on_selection_changed() override {}
  void set_selected(unsigned index, bool selected) override;
  bool is_selected(unsigned index) override;

  struct row {
    std::wstring label;
    std::wstring key;  // empty for a folder
    bool selected = false;
  };
  const std::vector<row>& rows() const { return rows_; }

  void remove_selected();
  void add_folder();

 private:
  HWND window_;
  av::engine* engine_;
  element root_;
  std::vector<row> rows_;
  trhtml::virtual_list list_;
};
