/*
 * Mirrors the engine's quarantine in rows_, which backs a list bound to the table. The constructor
 * registers this object as list_'s row, selection and multi-selection host, and get_row builds
 * each row from rows_ on request. on_quarantine_changed is the only place rows are added or
 * removed, so restore, remove and white-listing only ask the engine and rely on its later report.
 * Selection flags live in rows_; the toolbar buttons act on selected rows, while the context menu
 * falls back to the current row when none is selected.
 */
#include "ui/app/pages/quarantine_page.h"

#include <algorithm>
#include <cstring>

#include "foundation/log/dispatcher.h"
#include "foundation/log/global_log.h"
#include "foundation/util.h"
#include "ui/app/dialogs.h"
#include "ui/app/pages/overview_page.h"
#include "ui/html/visible_names.h"

namespace {

replay::log::dispatcher& log() { return replay::log::module_dispatcher(); }

std::wstring attribute_of(HELEMENT he, const char* name) {
  const wchar_t* value = nullptr;
  if (he && HTMLayoutGetAttributeByName(he, name, &value) == HLDOM_OK && value) return value;
  return {};
}

// Walks up from the clicked element to the first one with an id, so a click on text inside a
// button resolves to the button's id.
std::wstring click_id(HELEMENT he) {
  for (htmlaux::element e = htmlaux::unchecked_ref(he); e.is_valid(); e = e.parent()) {
    std::wstring id = attribute_of(e, "id");
    if (!id.empty()) return id;
  }
  return {};
}

htmlaux::element cell(const wchar_t* cell_class, const std::wstring& text) {
  htmlaux::element c = htmlaux::element::create("div");
  c.set_attribute("class", cell_class);
  c.set_value(json::value(text.c_str()));
  return c;
}

}  // namespace

std::wstring quarantine_path(const av::quarantine_item& item) { return item.folder + L"\\" + item.file_name; }

// Returns false if the clipboard cannot be opened or emptied, or if the block cannot be allocated,
// locked or handed over.
bool copy_text_to_clipboard(HWND owner, const std::wstring& text) {
  if (!OpenClipboard(owner)) return false;
  bool copied = false;
  if (EmptyClipboard()) {
    // Counts the terminating null too, e.g. six characters need 14 bytes; CF_UNICODETEXT expects a
    // movable block holding null-terminated UTF-16.
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
      if (void* data = GlobalLock(block)) {
        std::memcpy(data, text.c_str(), bytes);
        GlobalUnlock(block);
        // The clipboard owns the block from here on, whether it took the text or not.
        copied = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
      } else {
        GlobalFree(block);
      }
    }
  }
  // Closed on every path after a successful open, so other programs are not locked out of the
  // clipboard.
  CloseClipboard();
  return copied;
}

quarantine_page::quarantine_page(const page_context& context)
    : window_(context.window), engine_(context.engine), root_(htmlaux::element_ref(context.root)) {
  // find_or_throw makes a missing table abort construction; the page and path elements are
  // optional, and later uses check is_valid.
  table_ = htmlaux::find_or_throw(root_, "#quarantine-table");
  list_.row_host = this;
  list_.selection_host = this;
  list_.multi_host = this;
  list_.attach(table_);
  page_ = htmlaux::unchecked_ref(htmlaux::select_first(root_, L"[id=quarantine-page]"));
  item_path_ = htmlaux::unchecked_ref(htmlaux::select_first(root_, L"[id=quarantine_item_path]"));
  // Runs with no rows, so the buttons start disabled and the list info starts hidden.
  update_controls();
}

quarantine_page::~quarantine_page() = default;

void quarantine_page::on_quarantine_changed(av::quarantine_operation operation,
                                            const std::vector<av::quarantine_item>& items) {
  log().print(1, "quarantine changed: %d, %d items", static_cast<int>(operation), static_cast<int>(items.size()));
  if (operation == av::quarantine_added) {
    // Added items are appended unsorted; the passes below restore the order.
    for (const auto& item : items) rows_.push_back(row{item, false});
  } else if (operation == av::quarantine_restored || operation == av::quarantine_deleted) {
    for (const auto& item : items)
      rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [&](const row& r) { return r.item.id == item.id; }),
                  rows_.end());
  }
  // Sorting by id and then keeping the first of each equal run drops duplicates while keeping the
  // older row and its selected flag. Example: ids a,b plus a re-added b give a,b,b, then a,b. The
  // final stable sort puts the newest time first.
  std::stable_sort(rows_.begin(), rows_.end(), [](const row& a, const row& b) { return a.item.id < b.item.id; });
  rows_.erase(
      std::unique(rows_.begin(), rows_.end(), [](const row& a, const row& b) { return a.item.id == b.item.id; }),
      rows_.end());
  std::stable_sort(rows_.begin(), rows_.end(), [](const row& a, const row& b) { return a.item.time > b.item.time; });
  // Other operations change nothing in rows_ except the order.
  list_.set_row_count(static_cast<unsigned>(rows_.size()));
  update_controls();
}

void quarantine_page::update_controls() {
  show_current_item_path();
  if (page_.is_valid()) {
    for (const wchar_t* id :
         {L"move-to-white-list-quarantine_items", L"restore-quarantine-items", L"remove-quarantine-items"}) {
      if (HELEMENT button = htmlaux::select_first(page_, L"[id=%s]", id)) {
        if (rows_.empty())
          HTMLayoutSetElementState(button, STATE_DISABLED, 0, TRUE);
        else
          HTMLayoutSetElementState(button, 0, STATE_DISABLED, TRUE);
      }
    }
    if (HELEMENT info = htmlaux::find_by_id(page_, "quarantine_list_info"))
      HTMLayoutSetStyleAttribute(info, "display", rows_.empty() ? L"none" : L"block");
  }
}

void quarantine_page::on_selection_changed() {
  // The list's current row moved: the window hears of it as an engine event and asks for the path.
  HTMLayoutPostEvent(page_.is_valid() ? static_cast<HELEMENT>(page_) : static_cast<HELEMENT>(table_),
                     SELECT_SELECTION_CHANGED, table_, current);
}

// Only events whose source is this table or page refresh the path; on_selection_changed() posts
// them with the table as the source.
void quarantine_page::on_selection_changed(HELEMENT source) {
  if (source != static_cast<HELEMENT>(table_) && source != static_cast<HELEMENT>(page_)) return;  // another list's
  show_current_item_path();
}

void quarantine_page::show_current_item_path() {
  if (!item_path_.is_valid()) return;
  // An index outside rows_, as with an empty list, shows an empty path.
  const std::wstring path = current < rows_.size() ? quarantine_path(rows_[current].item) : std::wstring();
  htmlaux::set_inner_text(item_path_, trhtml::visible_name(path).c_str());
}

// Out-of-range indices are ignored for writes and read as unselected.
void quarantine_page::set_selected(unsigned index, bool selected) {
  if (index < rows_.size()) rows_[index].selected = selected;
}

bool quarantine_page::is_selected(unsigned index) { return index < rows_.size() && rows_[index].selected; }

std::vector<av::quarantine_item> quarantine_page::selected_items() const {
  std::vector<av::quarantine_item> items;
  for (const row& r : rows_)
    if (r.selected) items.push_back(r.item);
  return items;
}

std::vector<av::quarantine_item> quarantine_page::menu_items() const {
  auto items = selected_items();
  // With nothing selected the current row stands in, so a right-click on one row acts on that row
  // alone.
  if (items.empty() && current < rows_.size()) items.push_back(rows_[current].item);
  return items;
}

// Nothing is sent for no item: the engine has no meaning for an empty request.
void quarantine_page::restore(const std::vector<av::quarantine_item>& items) {
  log().print(1, "restore %d quarantine items", static_cast<int>(items.size()));
  if (!items.empty()) engine_->restore_quarantine_items(items);
}

void quarantine_page::remove(const std::vector<av::quarantine_item>& items) {
  log().print(1, "remove %d quarantine items", static_cast<int>(items.size()));
  if (!items.empty()) engine_->delete_quarantine_items(items);
}

void quarantine_page::add_to_white_list(const std::vector<av::quarantine_item>& items) {
  try {
    // Unlike restore and remove, exceptions from the engine are caught and reported here.
    if (!items.empty()) engine_->restore_and_exclude_quarantine_items(items);
  } catch (...) {
    global_log::report_exception(std::string("quarantine_page_controller::add_to_white_list_selected_quarantine_items"),
                                 log());
  }
}

bool quarantine_page::copy_path(const std::vector<av::quarantine_item>& items) {
  // Only the first item's path is copied, even when several items are selected.
  return !items.empty() && copy_text_to_clipboard(window_, quarantine_path(items.front()));
}

void quarantine_page::restore_selected() { restore(selected_items()); }
void quarantine_page::remove_selected() { remove(selected_items()); }
void quarantine_page::add_selected_to_white_list() { add_to_white_list(selected_items()); }
bool quarantine_page::copy_path_to_clipboard() { return copy_path(selected_items()); }

bool quarantine_page::on_click(HELEMENT element) {
  const std::wstring id = click_id(element);
  if (id == L"restore-quarantine-items")
    restore_selected();
  else if (id == L"remove-quarantine-items")
    remove_selected();
  else if (id == L"move-to-white-list-quarantine_items")
    add_selected_to_white_list();
  // Always false, even when a button matched.
  return false;
}

void quarantine_page::on_context_menu(HELEMENT item) {
  const std::wstring name = attribute_of(item, "name");
  if (name == L"quarantine_table_restore")
    restore(menu_items());
  else if (name == L"quarantine_table_remove")
    remove(menu_items());
  else if (name == L"quarantine_table_add_to_white_list")
    add_to_white_list(menu_items());
  else if (name == L"copy_path_to_clipboard")
    copy_path(menu_items());
}

quarantine_page::element quarantine_page::get_row(unsigned index) {
  // at throws for an index past rows_, unlike the selection accessors.
  const av::quarantine_item& item = rows_.at(index).item;
  element option = element::create("option");
  option.set_attribute("unique_name", item.id.c_str());
  option.set_attribute("class", L"contextmenu_stdlist");
  option.set_attribute("time", std::to_wstring(item.time).c_str());
  // The columns are the infection name, the quarantined path, the size as a plain number and the
  // local quarantine date.
  option.append(cell(L"col1", trhtml::visible_name(item.infection_name)));
  option.append(cell(L"col2", trhtml::visible_name(quarantine_path(item))));
  option.append(cell(L"col3", std::to_wstring(item.size)));
  option.append(cell(L"col4", local_date_text(item.time)));
  return option;
}
