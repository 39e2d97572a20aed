/*
 * Fills the white list page's virtual list from the engine's exclusion report and turns clicks and
 * context-menu commands into engine calls. reload rebuilds rows_ with folders first, then files,
 * each group sorted by label ignoring case, and resizes the list. The list, which has this page as
 * its row and selection host, gets row elements from get_row and keeps check marks through
 * set_selected and is_selected. remove_selected and add_folder only call the engine; rows_ is
 * changed by reload alone.
 */
#include "ui/app/pages/white_list_page.h"

#include <shlobj.h>

#include <algorithm>
#include <cwctype>
#include <set>

#include "ui/app/dialogs.h"
#include "ui/html/visible_names.h"

namespace {

// Gives an empty string when the element is null, the lookup fails or the value is null, so a
// missing attribute reads like an empty one.
std::wstring attribute_of(HELEMENT he, const char* name) {
  const wchar_t* value = nullptr;
  if (he && HTMLayoutGetAttributeByName(he, name, &value) == HLDOM_OK && value) return value;
  return {};
}

// Climbs from the clicked element through its parents to the first non-empty id, so a click on
// text inside a button reports the button's id.
std::wstring click_id(HELEMENT he) {
  for (htmlaux::element e = htmlaux::unchecked_ref(he); e.is_valid(); e = e.parent()) {
    std::wstring id = attribute_of(e, "id");
    if (!id.empty()) return id;
  }
  return {};
}

// Compares character by character after towupper: "apps" vs "Bin" compares 'A' with 'B', so "apps"
// comes first; labels equal up to case have no set order.
bool label_less(const white_list_page::row& a, const white_list_page::row& b) {
  return std::lexicographical_compare(a.label.begin(), a.label.end(), b.label.begin(), b.label.end(),
                                      [](wchar_t x, wchar_t y) { return std::towupper(x) < std::towupper(y); });
}

}  // namespace

white_list_page::white_list_page(const page_context& context)
    : window_(context.window), engine_(context.engine), root_(htmlaux::element_ref(context.root)) {
  // The hosts are set before attach, so the list has them from the moment it is attached;
  // find_or_throw throws when the table is missing.
  list_.row_host = this;
  list_.selection_host = this;
  list_.multi_host = this;
  list_.attach(htmlaux::find_or_throw(root_, "#white-list-table"));
}

white_list_page::~white_list_page() = default;

void white_list_page::reload(const std::vector<av::file_exclusion>& files, const std::vector<std::wstring>& folders) {
  rows_.clear();
  // An empty key is what marks a row as a folder in remove_selected.
  for (const std::wstring& folder : folders) rows_.push_back(row{folder, L"", false});
  std::sort(rows_.begin(), rows_.end(), label_less);
  std::vector<row> file_rows;
  for (const auto& file : files) file_rows.push_back(row{file.path, file.key, false});
  std::sort(file_rows.begin(), file_rows.end(), label_less);
  // Files follow all folders, so folder rows take the lower indices.
  rows_.insert(rows_.end(), file_rows.begin(), file_rows.end());
  list_.set_row_count(0);  // no check mark survives a reload
  list_.set_row_count(static_cast<unsigned>(rows_.size()));
  // The remove button is disabled while the list is empty and enabled otherwise.
  if (HELEMENT button = htmlaux::find_by_id(root_, "remove-from-white-list-button")) {
    if (rows_.empty())
      HTMLayoutSetElementState(button, STATE_DISABLED, 0, TRUE);
    else
      HTMLayoutSetElementState(button, 0, STATE_DISABLED, TRUE);
  }
}

void white_list_page::set_selected(unsigned index, bool selected) {
  if (index < rows_.size()) rows_[index].selected = selected;
}

bool white_list_page::is_selected(unsigned index) { return index < rows_.size() && rows_[index].selected; }

// Sets merge duplicate paths and keys. A checked row with both an empty label and an empty key is
// skipped. Both engine calls are made even when nothing is checked.
void white_list_page::remove_selected() {
  std::set<std::wstring> folders;
  std::set<std::wstring> keys;
  for (const row& r : rows_) {
    if (!r.selected) continue;
    if (r.key.empty()) {
      if (!r.label.empty()) folders.insert(r.label);
    } else {
      keys.insert(r.key);
    }
  }
  engine_->remove_folder_exclusions(folders);
  engine_->remove_file_exclusions(keys);
}

// A cancelled dialog returns null and ends here. The path stays empty when it cannot be read from
// the item list, so no exclusion is added. The item list is freed before the engine call.
void white_list_page::add_folder() {
  BROWSEINFOW info{};
  info.hwndOwner = window_;
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE picked = SHBrowseForFolderW(&info);
  if (!picked) return;
  wchar_t path[MAX_PATH] = {};
  SHGetPathFromIDListW(picked, path);
  CoTaskMemFree(picked);
  if (path[0]) engine_->add_folder_exclusion(path);
}

// Returns false for every id, handled or not.
bool white_list_page::on_click(HELEMENT element) {
  const std::wstring id = click_id(element);
  if (id == L"remove-from-white-list-button")
    remove_selected();
  else if (id == L"add-to-white-list-button")
    add_folder();
  return false;
}

void white_list_page::on_context_menu(HELEMENT item) {
  if (attribute_of(item, "name") == L"remove-from-white-list") remove_selected();
}

// at throws std::out_of_range for an index past rows_; the key attribute is empty for folder rows.
white_list_page::element white_list_page::get_row(unsigned index) {
  const row& r = rows_.at(index);
  element option = element::create("option");
  option.set_attribute("class", L"contextmenu_whitelist");
  element cell = element::create("div");
  cell.set_attribute("class", L"col1");
  cell.set_attribute("name", L"path");
  cell.set_attribute("key", r.key.c_str());
  option.append(cell);
  cell.set_value(json::value(trhtml::visible_name(r.label)));
  return option;
}
