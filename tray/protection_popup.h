// protection_popup: the active-protection popup. Threats found by real-time protection are listed as rows of
// "threats-table-list" (name, path, kind, what was done); the rows' context menu puts the quarantined files of
// the checked rows on the white list, restores them or removes them for good, through the engine.
//
// A command works on the checked rows only (a right-click on a row checks it when no row is checked): each row's "path"
// selects the first quarantine entry whose folder, a backslash and file name equal it exactly. When no row is checked
// nothing is asked of the engine. When the engine accepts the entries, exactly the rows that selected one leave the
// list; when it fails, the failure is logged by the host window and every row stays. (The white-list command reports
// its failure the same way.)
//
// Holds the translator, the engine connection and the controller's quarantine list, none owned. Tray
// user-interface thread only.
#pragma once

#include <vector>

#include "core/engine/engine.h"
#include "tray/html_popup.h"
#include "ui/html/translator.h"

namespace tray {

class protection_popup : public html_popup {
 public:
  protection_popup(translator& tr, av::engine* engine, const std::vector<av::quarantine_item>& quarantine,
                   const std::wstring& html_folder = {});

  // Appends the threat's row, shows the popup in front of every other window and redraws it.
  void show_infection(const av::infection& threat);
  // The hints for the protection settings: detect-only, or quarantining.
  void update_hints(const av::engine_settings& settings);
  // The texts the popup fills itself (the rows' kind and action, the first hint) again in the current language.
  void retranslate();

  void on_html_button_click(element e) override;
  void on_menu_item_click(element e, BEHAVIOR_EVENT_PARAMS& params) override;
  LRESULT on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override;
  // A right button pressed on a row, as list views take it: with no row checked, that row becomes the current and
  // checked one, so the menu that opens acts on it; with rows checked, they stay the selection.
  BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS& params) override;

  // The quarantine entries the checked rows select, in the rows' order, and those rows.
  std::vector<av::quarantine_item> selected_quarantine_items(std::vector<element>* rows);

 private:
  void clear_list();
  void run_command(const char* what, void (av::engine::*operation)(const std::vector<av::quarantine_item>&),
                   const char* count_line);

  translator& translator_;
  av::engine* engine_;
  const std::vector<av::quarantine_item>& quarantine_;
  int detect_only_ = -1;  // the hints' last setting; -1 before the first
};

}  // namespace tray
