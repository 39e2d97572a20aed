/*
 * Keeps the HTML table of file extensions in step with the owner's engine settings record.
 * show_current rebuilds the rows from the owner's list. Buttons, keys and row clicks drive
 * add_row, begin_edit, finish_edit, cancel_edit and remove_checked. Each accepted edit or removal
 * goes through commit, which rebuilds the whole list from the rows and hands it to the owner. The
 * edit state lives only in the document: the row being edited carries an "editing" attribute and
 * holds an input whose "original-value" attribute keeps the text the row had. Most steps end in
 * update_controls, which shows the buttons that fit the current state.
 */
#include "ui/html/extensions.h"

#include <algorithm>
#include <cwctype>
#include <set>
#include <vector>

#include "ui/html/file_types.h"
#include "ui/html/log.h"

namespace {

// Windows virtual-key codes of Enter, Escape, Insert and Delete, compared with the key code of a
// key-down event.
constexpr UINT kVkReturn = 13, kVkEscape = 27, kVkInsert = 45, kVkDelete = 46;

// Cuts spaces, tabs and line breaks from both ends. All-blank text gives an empty string; for
// example " doc\r\n" gives "doc".
std::wstring trim(const std::wstring& text) {
  const wchar_t* blanks = L" \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Extensions are compared and stored in one case, the engine's.
std::wstring fold(const std::wstring& text) {
  std::wstring out = trim(text);
  // Upper-cased character by character, so " doc " becomes "DOC" and rows, the owner's list and
  // typed entries compare equal whatever case they were written in.
  for (auto& c : out) c = static_cast<wchar_t>(std::towupper(c));
  return out;
}

// An invalid element yields no elements instead of being searched, so callers can loop over a
// table that is not there.
std::vector<htmlaux::element> select_all(const htmlaux::element& under, const char* selector) {
  return under.is_valid() ? under.find_all(selector) : std::vector<htmlaux::element>();
}

}  // namespace

std::optional<std::wstring> behavior_extensions::owner::accept_extension(const std::wstring& text) {
  std::wstring f = fold(text);
  if (f.empty()) return std::nullopt;
  return f;
}

void behavior_extensions::owner::request_removal(behavior_extensions& editor, const std::vector<std::wstring>& names) {
  editor.remove(names);
}

// Takes behaviour events and key events only; the engine attaches it to elements that ask for
// "dnv-extensions".
behavior_extensions::behavior_extensions(owner& settings_owner)
    : behavior(HANDLE_BEHAVIOR_EVENT | HANDLE_KEY, "dnv-extensions"), owner_(settings_owner) {}

// Looked up on every call rather than kept, so it reflects the rows as they are after set_text and
// deletions.
htmlaux::element behavior_extensions::table() const { return container_.find_first("table.extensions-list"); }

htmlaux::element behavior_extensions::editing_row() const { return table().find_first("tr[editing]"); }

// Two cells: the extension as given, and its description looked up in lower case because the
// description table keys on lower-case names (for example, "DOC" is described as "doc"). The empty
// row made by add_row gets no description.
htmlaux::element behavior_extensions::new_row(const std::wstring& text) const {
  htmlaux::element row = htmlaux::element::create("tr");
  row.append(htmlaux::element::create("td", text.c_str()));
  std::wstring lowered = text;
  for (auto& c : lowered) c = static_cast<wchar_t>(std::towlower(c));
  const std::wstring description = text.empty() ? std::wstring() : file_type_descriptions::instance().describe(lowered);
  row.append(htmlaux::element::create("td", description.c_str()));
  return row;
}

// While a row is edited, its first cell holds the input instead of text, which is why commit reads
// "original-value" for such a row.
std::wstring behavior_extensions::row_text(const htmlaux::element& row) const { return row.child(0).text(); }

void behavior_extensions::attached(HELEMENT he) {
  try {
    // The container is kept so later calls can find the table; show_current does nothing without
    // it.
    container_ = htmlaux::element_ref(he);
    show_current();
  } catch (...) {
    trhtml::log_exception("behavior_extensions::attached");
  }
}

void behavior_extensions::show_current() {
  if (!container_.is_valid()) return;  // not attached: attaching shows the list
  htmlaux::element t = htmlaux::find_or_throw(container_, "table.extensions-list");
  // The current row's text is remembered so the same extension is selected again after the
  // rebuild; while an edit is open, nothing is remembered.
  const std::wstring chosen = table().find_first("tr:current").is_valid() && !editing_row().is_valid()
                                  ? row_text(table().find_first("tr:current"))
                                  : std::wstring();
  // Emptying the table drops any open edit without handing anything to the owner.
  t.set_text(L"");
  // The owner's own list: a commit rebuilds the list from the rows, so the rows must start as that list.
  std::set<std::wstring> extensions;
  // The set sorts the entries, merges repeats after folding and drops blank entries; for example
  // "doc", " DOC" and "" give the single row "DOC".
  for (const auto& e : owner_.current_engine_settings().extensions)
    if (std::wstring f = fold(e); !f.empty()) extensions.insert(f);
  for (const auto& e : extensions) {
    htmlaux::element row = new_row(e);
    t.append(row);
    if (e == chosen) htmlaux::select_row(row);
  }
  update_controls();
}

void behavior_extensions::detached(HELEMENT he) {
  // Only the element this behaviour was attached to is forgotten; afterwards show_current and
  // remove return at once.
  if (he == container_) container_ = htmlaux::element();
}

BOOL behavior_extensions::handle_event(HELEMENT, BEHAVIOR_EVENT_PARAMS& p) {
  try {
    switch (htmlaux::event_command(p.cmd)) {
      case BUTTON_CLICK: {
        // Buttons are told apart by their class attribute; a class other than these five does
        // nothing.
        const std::wstring cls = htmlaux::element(p.heTarget).attribute("class");
        if (cls == L"add")
          add_row();
        else if (cls == L"edit")
          edit_current_row();
        else if (cls == L"remove")
          remove_checked();
        else if (cls == L"confirm")
          finish_edit();
        else if (cls == L"cancel")
          cancel_edit();
        break;
      }
      case EDIT_VALUE_CHANGED:
        // Keeps the confirm button's state in step with the text as it is typed.
        update_controls();
        break;
      case TABLE_ROW_CLICK:
        row_clicked();
        break;
      case TABLE_ROW_DBL_CLICK:
        edit_current_row();
        break;
      default:
        break;
    }
  } catch (...) {
    trhtml::log_exception("behavior_extensions::handle_event");
  }
  // Events are never reported handled, so they go on to other handlers such as the window's.
  return FALSE;
}

BOOL behavior_extensions::handle_key(HELEMENT, KEY_PARAMS& p) {
  // Only key-down is acted on.
  if (htmlaux::event_command(p.cmd) != KEY_DOWN) return FALSE;
  // A key the editor acts on is its own: it goes no further (the window would act on it again).
  bool used = false;
  try {
    if (editing_row().is_valid()) {
      // used is set before the action runs, so a key the editor acts on is reported handled even
      // when the action throws.
      used = p.key_code == kVkReturn || p.key_code == kVkEscape;
      if (p.key_code == kVkReturn) finish_edit();
      if (p.key_code == kVkEscape) cancel_edit();
    } else {
      used = p.key_code == kVkInsert || p.key_code == kVkReturn || p.key_code == kVkDelete;
      if (p.key_code == kVkInsert) add_row();
      if (p.key_code == kVkReturn) edit_current_row();
      if (p.key_code == kVkDelete) remove_checked();
    }
  } catch (...) {
    trhtml::log_exception("behavior_extensions::handle_key");
  }
  return used ? TRUE : FALSE;
}

void behavior_extensions::row_clicked() {
  htmlaux::element row = editing_row();
  // A click on another row leaves the edited row unchecked and ends its edit through cancel_edit;
  // a click within the edited row keeps the edit open.
  if (row.is_valid() && !row.get_state(STATE_CHECKED)) cancel_edit();
  update_controls();  // a chosen row can be edited and removed
}

void behavior_extensions::add_row() {
  htmlaux::element t = htmlaux::find_or_throw(container_, "table.extensions-list");
  // Deselecting every row first leaves any open edit unchecked, so row_clicked below cancels it
  // before the new row starts its own edit.
  for (auto& r : select_all(t, "tr")) htmlaux::deselect_row(r);
  // The new row goes at the end; finish_edit later moves its text to its sorted place.
  htmlaux::element row = new_row(L"");
  t.append(row);
  row_clicked();  // no row is checked now: an edit in progress ends
  htmlaux::select_row(row);
  begin_edit(row);
}

void behavior_extensions::edit_current_row() {
  if (editing_row().is_valid()) return;  // one edit at a time
  htmlaux::element row = table().find_first("tr:current");
  if (row.is_valid()) begin_edit(row);
}

void behavior_extensions::begin_edit(htmlaux::element row) {
  htmlaux::element input = htmlaux::element::create("input");
  // The input's maxlength of 32 bounds what can be typed.
  input.set_attribute("maxlength", L"32");
  htmlaux::element cell = row.child(0);
  const std::wstring text = cell.text();
  cell.set_text(L"");
  cell.append(input);
  // Marked as editing before focus and update_controls, so both see this row as the edited one.
  row.set_attribute("editing", L"");
  input.set_state(STATE_FOCUS);
  row.scroll_to_view();
  // Keeps the text from before the edit for cancel_edit to restore; an empty value (a row from
  // add_row) makes cancel_edit delete the row instead.
  input.set_attribute("original-value", text.c_str());
  htmlaux::edit_set_text(input, text);
  UINT start = 0, end = 0;
  // Any selection is collapsed to its end, leaving the caret after the text.
  if (htmlaux::edit_get_selection(input, start, end)) htmlaux::edit_set_selection(input, end, end);
  update_controls();
}

void behavior_extensions::finish_edit() {
  htmlaux::element row = editing_row();
  if (!row.is_valid()) return;
  htmlaux::element input = row.find_first("input");
  const std::wstring typed = htmlaux::edit_get_text(input);
  // A blank entry ends the edit as Escape would: the old text comes back, or a new row goes away.
  if (trim(typed).empty()) {
    cancel_edit();
    return;
  }
  const std::optional<std::wstring> text = owner_.accept_extension(typed);
  if (!text) {
    input.set_attribute("invalid", L"");  // kept for mending
    return;
  }
  // The edited row is removed and its text inserted afresh, so an edited extension lands in its
  // sorted place.
  htmlaux::delete_element(row);
  insert_in_order(*text);
  // Also when the text was listed already: the edited row's old extension is gone and the engine must know.
  commit();
  update_controls();
}

void behavior_extensions::insert_in_order(const std::wstring& text) {
  htmlaux::element t = htmlaux::find_or_throw(container_, "table.extensions-list");
  std::vector<htmlaux::element> rows = select_all(t, "tr");
  // The rows are sorted with the same ordinal order as the std::set in show_current and commit, so
  // the count of rows sorting before the text is its index. For example, rows "BAT", "DOC", "EXE"
  // with text "DLL" give 1, so "DLL" goes before "DOC"; text "DOC" also gives 1 and finds "DOC"
  // already there.
  unsigned position = 0;
  for (const auto& r : rows)
    if (row_text(r) < text) ++position;
  for (auto& r : rows) htmlaux::deselect_row(r);
  htmlaux::element existing = position < t.children_count() ? t.child(position) : htmlaux::element();
  htmlaux::element row;
  if (existing.is_valid() && row_text(existing) == text) {
    row = existing;  // no duplicates: the listed row is shown instead
  } else {
    row = new_row(text);
    t.insert(row, position);
  }
  htmlaux::select_row(row);
  row.set_state(STATE_FOCUS);
  row.scroll_to_view();
}

// Picks the row to select after a row goes: the next row whatever its state, else the nearest
// earlier row that is not checked, else none.
htmlaux::element behavior_extensions::neighbour(const htmlaux::element& row) const {
  htmlaux::element next = row.next_sibling();
  if (next.is_valid()) return next;
  for (htmlaux::element prev = row.prev_sibling(); prev.is_valid(); prev = prev.prev_sibling())
    if (!prev.get_state(STATE_CHECKED)) return prev;
  return {};
}

void behavior_extensions::cancel_edit() {
  htmlaux::element row = editing_row();
  if (!row.is_valid()) return;
  htmlaux::element input = row.find_first("input");
  const std::wstring original = input.attribute("original-value");
  // A row that had text gets it back and stays. A row added empty is deleted, and its neighbour is
  // selected unless a current checked row remains.
  if (!original.empty()) {
    row.remove_attribute("editing");
    htmlaux::delete_element(input);
    row.child(0).set_text(original);
  } else {
    htmlaux::element next = neighbour(row);
    htmlaux::delete_element(row);
    if (next.is_valid() && !table().find_first("tr:current:checked").is_valid()) htmlaux::select_row(next);
  }
  update_controls();
}

void behavior_extensions::remove_checked() {
  std::vector<std::wstring> names;
  // The row being edited is never removed this way.
  for (const auto& r : select_all(table(), "tr:checked"))
    if (!r.get_attribute("editing")) names.push_back(row_text(r));
  // The owner decides what happens next: by default it calls remove at once, while another owner
  // may call it later after asking, or not at all.
  if (!names.empty()) owner_.request_removal(*this, names);
  update_controls();
}

void behavior_extensions::remove(const std::vector<std::wstring>& names) {
  if (!container_.is_valid()) return;
  // Rows are matched by their text, and the edited row never matches.
  const auto named = [&](const htmlaux::element& r) {
    return !r.get_attribute("editing") && std::find(names.begin(), names.end(), row_text(r)) != names.end();
  };
  std::vector<htmlaux::element> doomed;
  for (const auto& r : select_all(table(), "tr"))
    if (named(r)) doomed.push_back(r);
  // When nothing listed matches, nothing changes and nothing is handed to the owner.
  if (doomed.empty()) return;
  // The row after the last removed one is chosen next, else the nearest one before it.
  htmlaux::element next = doomed.back().next_sibling();
  while (next.is_valid() && named(next)) next = next.next_sibling();
  // For rows A, B, C, D with B and D removed, nothing follows D, so C is chosen; with C and D
  // removed, the walk back skips C and chooses B.
  if (!next.is_valid())
    for (next = doomed.back().prev_sibling(); next.is_valid() && named(next); next = next.prev_sibling()) {
    }
  for (auto& r : doomed) htmlaux::delete_element(r);
  if (next.is_valid()) {
    htmlaux::select_row(next);
    next.set_state(STATE_FOCUS);
  }
  commit();
  update_controls();
}

void behavior_extensions::commit() {
  std::set<std::wstring> extensions;
  for (const auto& r : select_all(table(), "tr")) {
    std::wstring text;
    // An open edit counts with the text it had before, so typing alone never changes the owner's
    // list; a new empty row counts for nothing.
    if (r.get_attribute("editing"))
      text = r.find_first("input").attribute("original-value");
    else
      text = row_text(r);
    if (std::wstring f = fold(text); !f.empty()) extensions.insert(f);
  }
  // The owner's record as it is now: whatever else changed in it since the list was shown stays.
  av::engine_settings settings = owner_.current_engine_settings();
  settings.extensions.assign(extensions.begin(), extensions.end());
  owner_.set_engine_settings(settings);
}

void behavior_extensions::update_controls() {
  // Exactly one of the two groups is shown: the edit controls while a row is edited, otherwise the
  // select controls.
  htmlaux::element select_controls = container_.find_first("#extensions-select-controls");
  htmlaux::element edit_controls = container_.find_first("#extensions-edit-controls");
  htmlaux::element row = editing_row();
  if (row.is_valid()) {
    select_controls.set_style_attribute("visibility", L"collapse");
    edit_controls.set_style_attribute("visibility", L"visible");
    htmlaux::element confirm = edit_controls.find_first(".confirm");
    // Confirm is enabled only while the typed text is not blank.
    if (trim(htmlaux::edit_get_text(row.find_first("input"))).empty())
      htmlaux::disable_element(confirm);
    else
      htmlaux::enable_element(confirm);
  } else {
    select_controls.set_style_attribute("visibility", L"visible");
    edit_controls.set_style_attribute("visibility", L"collapse");
    // Edit and remove are enabled only while some row is checked.
    const bool checked = table().find_first("tr:checked").is_valid();
    for (auto& b : select_all(select_controls, ".edit, .remove")) {
      if (checked)
        htmlaux::enable_element(b);
      else
        htmlaux::disable_element(b);
    }
  }
}
