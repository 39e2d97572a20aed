// The scan page of the main window: the progress of a running scan (counter, current object, elapsed time, a
// moving bar, the threats found so far), the report at its end, the question before a scan is cancelled, and the
// three ways to start a scan (quick, full, custom) with their "seek all threats" options.
//
// Both threat tables are virtual lists over one vector of infections, so the page never holds an element per
// threat. Object reports move the counters at most every 200 ms. Timer 32 of the main window refreshes the
// elapsed time once per second from the start of a scan until its results are cleared.
//
// User-interface thread only; main_view calls every operation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/stopwatch.h"
#include "ui/app/dialogs.h"
#include "ui/app/pages.h"
#include "ui/app/pages/scan_results_sync.h"
#include "ui/html/virtual_list.h"

class scan_page : public scan_page_controller, public trhtml::virtual_list::single_selection_host {
 public:
  using element = htmlaux::element;

  // Throws "Unable to find element using: #threats-table" when the scanning view has no threats table.
  explicit scan_page(const page_context& context);
  ~scan_page() override;

  // scan_page_controller
  void clear_previous_scanning_result(bool other_edition) override;
  bool has_scan() const override { return scanning_ || start_time_ != 0 || !threats_.empty(); }
  void update_time_elapsed() override;
  void show_main() override;
  void on_object_scanned(const std::wstring& object, std::int32_t count) override;
  void on_infection_found(const av::infection& found) override;
  void on_scan_progress(const av::scan_settings& settings, std::int32_t elapsed, std::int32_t objects,
                        const std::wstring& last_object) override;
  void on_scanning_memory_begin() override;
  void on_scanning_drives_begin() override;
  void on_scan_canceling() override;
  void on_scan_canceled() override;
  void on_scan_finished() override;
  void start_scan(const av::scan_settings& settings, av::engine& engine, bool show_progress) override;
  void cancel_scan() override;
  bool on_click(HELEMENT element) override;
  void on_custom_scan_tree_changed(HELEMENT element) override;
  void expand_custom_scan_item(HELEMENT element) override;

  // The custom scan tree: one node per drive of the machine (network drives only with the product file's
  // option), its folders listed when a node is first expanded.
  void fill_drive_list(HELEMENT tree);
  bool has_checked_folder() const;
  void update_custom_scan_button();
  void set_custom_scan_button_disabled(bool disabled);

  // The scan page's buttons: the presets with the engine's current detect-only setting.
  void start_quick_scan();
  void start_full_scan();
  // The ticked folders of the custom tree; nothing when none is ticked.
  void start_custom_scan();
  void update_seek_all_threats_checkboxes();

  // virtual_list host
  element get_row(unsigned index) override;
  void on_selection_changed() override {}

  const std::vector<av::infection>& threats() const { return threats_; }
  std::string current_sub_page() const;

 private:
  void show_sub_page(const std::string& name);
  void show_progress() { show_sub_page("progress"); }
  bool is_scan_page_current() const;
  void update_scanning_header(std::int32_t scan_type);
  void set_scanning_type(const std::wstring& key);
  void update_scanning_object(const std::wstring& text, std::uint32_t count);
  void reset_progress_bar();
  void step_progress_bar();
  void on_scan_done(bool canceled);
  void show_report();
  void show_report_without_infections();
  void fill_report_counters(HELEMENT page);
  void on_seek_all_threats_click(HELEMENT checkbox, std::int32_t kind);
  std::int64_t elapsed_seconds() const;

  HWND window_;
  htmlaux::element root_;
  htmlaux::element scan_page_;
  htmlaux::element scanning_page_;
  htmlaux::element summary_page_;
  htmlaux::element no_infections_page_;
  htmlaux::element scan_menu_;
  translator* words_;
  av::engine* engine_;
  std::wstring cancel_title_;
  std::wstring cancel_text_;
  question_record cancel_question_;
  std::uint64_t cancel_question_serial_ = 0;  // the box's serial while our cancel question is open
  question_record report_question_;
  std::int32_t scan_type_ = 0;
  std::uint32_t scanned_objects_ = 0;
  std::int64_t start_time_ = 0;
  bool scanning_ = false;
  std::vector<av::infection> threats_;
  trhtml::virtual_list threats_list_;
  trhtml::virtual_list summary_list_;
  replay::stopwatch update_stopwatch_{true};
  std::unique_ptr<scan_results_sync> sync_;
};

// "hh:mm:ss" with the total hours (at least two digits each); a negative time shows as 00:00:00.
std::wstring format_elapsed(std::int64_t seconds);

// The paths of a custom scan: the ticked paths in tree order, without empty ones and without those that lie
// inside another ticked path (the engine would scan and count them twice).
std::vector<std::wstring> custom_scan_paths(const std::vector<std::wstring>& ticked);

// The names of the folder's sub-folders in the order the system lists them, hidden and system ones included;
// none when the folder cannot be listed.
std::vector<std::wstring> list_subfolders(const std::wstring& folder);

// The entry at position in a list of NUL-terminated strings ended by an empty one; position moves past its
// terminator. An empty entry ends the list (also at the buffer's end).
std::wstring next_multi_sz_entry(const std::wstring& buffer, std::size_t& position);

// The scan preset with the edition's own detection and the other kind when the product file's option bit is set.
av::scan_settings scan_preset(av::scan_settings preset, std::int32_t seek_all_kind);
