// The overview page of the main window (the behaviour "overview-page" of framework.html): the first-start
// welcome of a fresh installation, the last and next scan dates, the totals, the definitions date, and its
// commands (full scan, update and scan, product update, the other edition's web page).
//
// The behaviour exists before the document is loaded; every update does nothing until the page is attached.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "htmlayout_behavior.hpp"
#include "ui/app/pages.h"
#include "ui/html/htmlaux.h"

class overview_page : public overview_page_controller, public htmlayout::behavior {
 public:
  explicit overview_page(const page_context& context);
  ~overview_page() override;

  // overview_page_controller
  void set_engine_settings(const av::engine_settings& settings) override { engine_settings_ = settings; }
  void update_defs_date() override;
  void update_scan_dates() override;
  void update_summary_report() override;
  void show_regular_page() override;
  void on_scan_finished(const av::scan_settings& settings) override;
  void set_protection_state(bool on) override;

  void update_scan_dates(const av::schedule_settings& schedule);
  bool on_click(HELEMENT element);

  // htmlayout::behavior
  void attached(HELEMENT he) override;
  BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& params) override;

 private:
  bool is_upgraded();
  void show_protection_state();

  page_context context_;
  av::engine_settings engine_settings_;
  htmlaux::element page_;
  enum class protection { unknown, on, off } protection_ = protection::unknown;
};

// How long ago a scan at `then` was, seen at `now` (seconds since 1970), in the translator's words: today,
// yesterday (less than a day ago but on another date), one day ago, or "<n> days ago".
std::wstring days_ago_text(translator& words, std::int64_t then, std::int64_t now);

// The next run of a schedule seen at `now` (seconds since 1970): the first day from today on whose weekday is
// set (bit 0 Sunday ... bit 6 Saturday, as the engine runs it) at the stored time of day, today only while that
// time is still ahead; 0 when the schedule is off or has no day.
std::int64_t next_scheduled_scan(const av::schedule_settings& schedule, std::int64_t now);

// Seconds since 1970 as the user's local date and time, in the user's date format.
std::wstring local_date_text(std::int64_t seconds);
