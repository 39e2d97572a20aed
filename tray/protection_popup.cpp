/*
 * Fills and runs the active-protection popup. show_infection adds one row per threat; the name and
 * path cells hold plain text, while the kind and result cells hold translated markup and carry its
 * key in "text-key", which lets retranslate render them again. The context-menu commands go
 * through run_command: selected_quarantine_items matches the checked rows against the controller's
 * quarantine list, the engine call runs, and only then are the matched rows removed. handle_mouse
 * decides which rows count as checked before a menu opens, and closing the window empties the
 * list.
 */
#include "tray/protection_popup.h"

#include "core/config/folders.h"
#include "foundation/log/global_log.h"
#include "foundation/unicode/unicode.h"
#include "ui/html/visible_names.h"

namespace tray {
namespace {

// Any kind other than 1 or 2, including an unknown one, is shown as a complex threat.
const wchar_t* kind_key(std::int32_t kind) {
  return kind == 1 ? L"VIRUS_THREAT" : kind == 2 ? L"SPYWARE_THREAT" : L"COMPLEX_THREAT";
}

// Any action code other than 0, 1 or 2 is shown as skipped.
const wchar_t* result_key(std::int32_t action) {
  switch (action) {
    case 0:
      return L"INFECTION_QUARANTINED";
    case 1:
      return L"INFECTION_DELETED";
    case 2:
      return L"INFECTION_DESINFECTED";
    default:
      return L"INFECTION_SKIPPED";
  }
}

// The HTML element's set_html takes narrow text, so translated texts are converted to UTF-8 first.
std::string narrow(const std::wstring& w) { return replay::unicode::to_narrow(w, CP_UTF8); }

}  // namespace

protection_popup::protection_popup(translator& tr, av::engine* engine,
                                   const std::vector<av::quarantine_item>& quarantine, const std::wstring& html_folder)
    : html_popup(L"protection.html", config::product_name() + L" Active Protection Popup", html_folder),
      translator_(tr),
      engine_(engine),
      quarantine_(quarantine) {
  SetWindowTextW(hwnd_, config::product_name().c_str());
  // Rows that the page starts with are removed, so the list holds only threats reported after the
  // popup was built.
  clear_list();
  global_log::info("Protection popup initialized");
}

void protection_popup::clear_list() {
  // The first child is destroyed again and again, because each destruction moves the next child
  // down to index 0.
  element list = element_by_id(L"threats-table-list");
  while (list.children_count() > 0) list.child(0).destroy();
}

void protection_popup::show_infection(const av::infection& threat) {
  element list = element_by_id(L"threats-table-list");
  element row = element::create("option");
  list.append(row);
  row.set_attribute("class", L"contextmenu_stdlist");
  // The raw object path goes into the row's attribute, since selected_quarantine_items compares it
  // with each quarantine entry's folder and file name.
  row.set_attribute("path", threat.object.c_str());
  struct cell {
    const wchar_t* cls;
    std::wstring text;
    const wchar_t* key;
  };
  // Names are shown with their direction controls visible (the row's "path" keeps the name itself).
  const cell cells[] = {{L"col1", trhtml::visible_name(threat.name), nullptr},
                        {L"col2", trhtml::visible_name(threat.object), nullptr},
                        {L"col3", L"", kind_key(threat.kind)},
                        {L"col4", L"", result_key(threat.action)}};
  for (const auto& c : cells) {
    element div = element::create("div");
    row.append(div);
    div.set_attribute("class", c.cls);
    // Names and paths are the outside world's: text, never markup. The language texts are the markup, and their
    // keys stay with the cell for a change of language.
    if (c.key) {
      div.set_attribute("text-key", c.key);
      div.set_html(narrow(translator_.translate(c.key)));
    } else {
      div.set_text(c.text);
    }
  }
  show();
  root_.update(true);
  // The popup is raised to the top of the window order on every new threat, not only the first,
  // while its position and size are left as they are.
  SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void protection_popup::update_hints(const av::engine_settings& settings) {
  element hint1 = element_by_id(L"protection_popup_hint_1");
  element hint2 = element_by_id(L"protection_popup_hint_2");
  hint1.set_html(narrow(translator_.translate(settings.ap_detect_only ? L"FILES_NOT_QUARANTIED" : L"TEXT37")));
  hint2.set_style_attribute("display", settings.ap_detect_only ? L"none" : L"block");
  // The last setting is kept as 0 or 1 so that retranslate can rebuild the hints without asking
  // the engine again.
  detect_only_ = settings.ap_detect_only ? 1 : 0;
}

void protection_popup::retranslate() {
  element list = element_by_id(L"threats-table-list");
  for (unsigned r = 0; r < list.children_count(); ++r) {
    element row = list.child(r);
    for (unsigned c = 0; c < row.children_count(); ++c) {
      element cell = row.child(c);
      const wchar_t* key = cell.get_attribute("text-key");
      // Only cells that carry a non-empty key are rewritten; the name and path cells keep their
      // text.
      if (key && *key) cell.set_html(narrow(translator_.translate(key)));
    }
  }
  // The hints are rebuilt only if update_hints has run at least once; the settings built here
  // carry nothing but the detect-only flag.
  if (detect_only_ >= 0) {
    av::engine_settings settings;
    settings.ap_detect_only = detect_only_ == 1;
    update_hints(settings);
  }
  root_.update(true);
}

void protection_popup::on_html_button_click(element e) {
  const wchar_t* id = e.is_valid() ? e.get_attribute("id") : nullptr;
  global_log::info_w(L"BTN: %s", id ? id : L"");
  // Closing goes through WM_CLOSE, so on_message empties the list before the window's own
  // handling.
  if (id && std::wstring(id) == L"ok-button") PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

std::vector<av::quarantine_item> protection_popup::selected_quarantine_items(std::vector<element>* rows) {
  std::vector<element> checked = element_by_id(L"threats-table-list").find_all("option:checked");
  std::vector<std::pair<std::wstring, element>> paths;
  for (auto& row : checked) {
    const wchar_t* p = row.get_attribute("path");
    paths.emplace_back(p ? p : L"", row);
    global_log::info_w(L"Selected path item in table: %s", paths.back().first.c_str());
  }
  if (paths.empty()) global_log::info("Nothing selected");
  global_log::info("Number of selected items in table is %d.", static_cast<int>(paths.size()));
  global_log::info("Number of q items is  %d.", static_cast<int>(quarantine_.size()));
  global_log::info("Matching paths in table with quarantine items.");
  std::vector<av::quarantine_item> result;
  // A row whose path is "C:\Q\a.exe" selects the first entry with folder "C:\Q" and file name
  // "a.exe"; a row that matches nothing is skipped, so the result and the rows stay parallel.
  for (auto& [path, row] : paths) {
    global_log::info_w(L"Item %s", path.c_str());
    for (const auto& q : quarantine_) {
      const std::wstring full = q.folder + L"\\" + q.file_name;
      global_log::info_w(L"Comparing it with %s", full.c_str());
      if (full == path) {
        result.push_back(q);
        if (rows) rows->push_back(row);
        break;
      }
    }
  }
  global_log::info("Number of quarantine items that matches user selection is %d", static_cast<int>(result.size()));
  return result;
}

void protection_popup::run_command(const char* what,
                                   void (av::engine::*operation)(const std::vector<av::quarantine_item>&),
                                   const char* count_line) {
  global_log::info("%s", what);
  std::vector<element> rows;
  const auto items = selected_quarantine_items(&rows);
  if (items.empty()) return;  // nothing checked, or nothing in quarantine for it: nothing to ask of the engine
  // The count line is a printf format that receives the number of matched entries.
  if (count_line) global_log::info(count_line, static_cast<int>(items.size()));
  (engine_->*operation)(items);  // a failure leaves through the host window's handler: every row stays
  // Rows are destroyed only after the engine call has returned, so rows that matched no entry stay
  // in the list.
  for (auto& row : rows) row.destroy();
  root_.update(true);
}

void protection_popup::on_menu_item_click(element, BEHAVIOR_EVENT_PARAMS& params) {
  htmlaux::element item = htmlaux::unchecked_ref(params.heTarget);
  const wchar_t* n = item.is_valid() ? item.get_attribute("name") : nullptr;
  const std::wstring name = n ? n : L"";
  if (name == L"quarantine_table_add_to_white_list")
    run_command("Adding item to white list", &av::engine::restore_and_exclude_quarantine_items, nullptr);
  else if (name == L"quarantine_table_restore")
    run_command("Restoring item", &av::engine::restore_quarantine_items, "Restoring %d items");
  else if (name == L"quarantine_table_remove")
    run_command("Removing item", &av::engine::delete_quarantine_items, "Removing %d items");
  else
    global_log::info_w(L"Don't know what to do with click on html item w name %s", name.c_str());
}

BOOL protection_popup::handle_mouse(HELEMENT he, MOUSE_PARAMS& p) {
  if (p.cmd == MOUSE_DOWN && (p.button_state & PROP_MOUSE_BUTTON) && p.target) {
    try {
      element list = element_by_id(L"threats-table-list");
      element row;
      // Walks up from the clicked element until its parent is the list; the element reached is the
      // row, and a click outside the list leaves no row.
      for (element e = htmlaux::unchecked_ref(p.target); e.is_valid(); e = e.parent()) {
        const element up = e.parent();
        if (!up.is_valid()) break;
        if (up == list) {
          row = e;
          break;
        }
      }
      // Other rows lose their current and checked states so that only the clicked row stays
      // selected; the event is always passed on to the base class afterwards.
      if (row.is_valid() && list.find_all("option:checked").empty()) {
        for (unsigned i = 0; i < list.children_count(); ++i)
          if (list.child(i) != row) list.child(i).set_state(0, STATE_CURRENT | STATE_CHECKED);
        row.set_state(STATE_CURRENT | STATE_CHECKED);
      }
    } catch (...) {
      global_log::report_exception("protection_popup::handle_mouse", global_log::instance());
    }
  }
  return html_popup::handle_mouse(he, p);
}

LRESULT protection_popup::on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_CLOSE) {
    try {
      // A failure to clear the list is logged, and the close still reaches the base handler.
      clear_list();
    } catch (...) {
      global_log::report_exception("protection_popup::on_message", global_log::instance());
    }
  }
  return html_popup::on_message(hwnd, msg, wparam, lparam);
}

}  // namespace tray
