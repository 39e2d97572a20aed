/*
 * Implements the scan page: it starts quick, full and custom scans, follows the engine's reports
 * through a running scan, and shows the report when the scan ends. start_scan clears the previous
 * results, stamps start_time_, starts the elapsed-time timer and only then hands the settings to
 * the engine. The engine's reports then fill threats_, scanned_objects_ and start_time_, which
 * both virtual lists and the report counters read. on_scan_finished and on_scan_canceled go
 * through on_scan_done, which picks the report view from threats_. clear_previous_scanning_result
 * resets all of it. The custom tree lists one node per drive, and a node's folders are added only
 * when that node is expanded.
 */
#include "ui/app/pages/scan_page.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/log/dispatcher.h"
#include "foundation/util.h"
#include "ui/app/dialogs.h"
#include "ui/app/edition.h"
#include "ui/app/main_view.h"
#include "ui/html/translator.h"
#include "ui/html/visible_names.h"
#include "windows.h"

namespace {

replay::log::dispatcher& log() { return replay::log::module_dispatcher(); }

// The same timer id as main_view's, so the SetTimer calls here and the KillTimer in
// clear_previous_scanning_result act on one timer.
constexpr UINT_PTR scan_time_timer = main_view::scan_time_timer;

// The kinds of the product file's "seek all threats" mask.
constexpr std::int32_t seek_all_full = 2;
constexpr std::int32_t seek_all_quick = 4;
constexpr std::int32_t seek_all_custom = 8;

// Wall-clock seconds. If the clock is set back, elapsed times can come out negative, and
// format_elapsed shows those as zero.
std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Gives an empty string for a null element, a failed lookup or a missing attribute, so callers can
// chain lookups without checking each step. The returned string is its own copy of the attribute's
// text.
std::wstring attribute_of(HELEMENT he, const char* name) {
  const wchar_t* value = nullptr;
  if (he && HTMLayoutGetAttributeByName(he, name, &value) == HLDOM_OK && value) return value;
  return {};
}

// The id of the element, or of its nearest ancestor that has one.
std::wstring click_id(HELEMENT he) {
  // Walks up the parents until it finds an id. For example, a click on a span inside the button
  // with id start-full-scan yields "start-full-scan". It gives an empty string when no ancestor
  // has an id.
  htmlaux::element e = htmlaux::unchecked_ref(he);
  for (; e.is_valid(); e = e.parent()) {
    std::wstring id = attribute_of(e, "id");
    if (!id.empty()) return id;
  }
  return {};
}

HELEMENT by_id(HELEMENT under, const char* id) { return htmlaux::find_by_id(under, id); }

void set_display(HELEMENT he, const wchar_t* value) {
  // Null elements are ignored, so select_first and by_id results can be passed in without checking
  // them.
  if (he) HTMLayoutSetStyleAttribute(he, "display", value);
}

void set_text_of(HELEMENT under, const char* id, const std::wstring& text) {
  htmlaux::element e = htmlaux::element_ref(by_id(under, id));
  htmlaux::set_inner_text(e, text.c_str());
}

bool seek_all_threats(std::int32_t kind) {
  // Opens the product file on every call, so a "seek all threats" box the user has just clicked is
  // seen by the next scan_preset.
  config::product product(config::product_cfg_path());
  return product.detection_enabled(kind);
}

// A table cell: an outer div of the class holding a div "element" whose value is the text.
htmlaux::element create_cell(const wchar_t* cell_class, const std::wstring& text) {
  // The text goes into the inner "element" div as its value; the outer div only carries the column
  // class.
  htmlaux::element cell = htmlaux::element::create("div");
  cell.set_attribute("class", cell_class);
  htmlaux::element inner = htmlaux::element::create("div");
  inner.set_attribute("class", L"element");
  cell.append(inner);
  inner.set_value(json::value(text.c_str()));
  return cell;
}

// A child's path: the parent's path and the name with exactly one backslash between them.
std::wstring child_path(const std::wstring& parent, const std::wstring& name) {
  // For example, "C:\" and "Windows" give "C:\Windows", while "C:\Windows" and "System32" give
  // "C:\Windows\System32". An empty parent gives "\" followed by the name.
  return !parent.empty() && parent.back() == L'\\' ? parent + name : parent + L'\\' + name;
}

htmlaux::element create_caption(const std::wstring& text) {
  htmlaux::element caption = htmlaux::element::create("caption");
  caption.set_value(json::value(text.c_str()));
  return caption;
}

// An expandable node (collapsed) or a leaf (unchecked), each with its caption.
htmlaux::element create_folder_node(const std::wstring& path, const std::wstring& caption) {
  // Starts collapsed and without children. expand_custom_scan_item adds its folders once the user
  // expands it, keyed by the path attribute.
  htmlaux::element node = htmlaux::element::create("options");
  node.set_attribute("path", path.c_str());
  node.remove_attribute("expanded");
  node.append(create_caption(caption));
  return node;
}

htmlaux::element create_folder_leaf(const std::wstring& path, const std::wstring& caption) {
  // A folder without sub-folders becomes an option, which has no expand state; removing "check"
  // makes it start unticked.
  htmlaux::element leaf = htmlaux::element::create("option");
  leaf.set_attribute("path", path.c_str());
  leaf.remove_attribute("check");
  leaf.append(create_caption(caption));
  return leaf;
}

}  // namespace

// Searches "folder\*.*" and keeps only directory entries, skipping the "." and ".."
// pseudo-entries.
std::vector<std::wstring> list_subfolders(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(child_path(folder, L"*.*").c_str(), &found);
  // When the first search fails there is no handle to close, so the function returns the empty
  // list at once.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Example: for the buffer "C:\", NUL, "D:\", NUL, NUL starting at position 0, the first call
// returns "C:\" and moves position to 4. The next returns "D:\" with position 8, and the third
// finds the NUL at 8 and returns an empty entry, which ends the list.
std::wstring next_multi_sz_entry(const std::wstring& buffer, std::size_t& position) {
  if (position >= buffer.size()) return {};
  const std::size_t end = buffer.find(L'\0', position);
  // Without a terminator the entry runs to the buffer's end. position then lands past the size, so
  // the next call returns empty.
  const std::size_t stop = end == std::wstring::npos ? buffer.size() : end;
  std::wstring entry = buffer.substr(position, stop - position);
  position = stop + 1;
  return entry;
}

std::wstring format_elapsed(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;  // the clock was set back during the scan
  wchar_t text[64];
  // Hours are not wrapped at 24. For example, 3725 seconds gives 01:02:05 and 90000 seconds gives
  // 25:00:00.
  std::swprintf(text, 64, L"%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

std::vector<std::wstring> custom_scan_paths(const std::vector<std::wstring>& ticked) {
  // Every path gets a trailing backslash before comparing, so "C:\Windows" is not taken as lying
  // inside "C:\Win", while "C:\Windows\Temp" still is.
  auto folder_of = [](std::wstring p) {
    if (p.empty() || p.back() != L'\\') p += L'\\';
    return p;
  };
  // towlower makes the comparison ignore case, so "d:\x" and "D:\X\" count as the same folder.
  auto lower = [](std::wstring p) {
    for (wchar_t& c : p) c = static_cast<wchar_t>(towlower(c));
    return p;
  };
  std::vector<std::wstring> paths;
  // Each path is compared with every other path, which is quadratic in the number of ticked items.
  for (const std::wstring& path : ticked) {
    if (path.empty()) continue;
    const std::wstring mine = lower(folder_of(path));
    bool inside = false;
    for (const std::wstring& other : ticked) {
      // The path itself is recognised by its address, so an equal copy elsewhere in the list is
      // still compared.
      if (other.empty() || &other == &path) continue;
      const std::wstring theirs = lower(folder_of(other));
      // Inside another ticked folder, or the same folder ticked twice (the first one stays).
      if ((mine.size() > theirs.size() && mine.compare(0, theirs.size(), theirs) == 0) ||
          (mine == theirs && &other < &path)) {
        // Example: from {"C:\", "C:\Windows", "d:\x", "D:\X\"} the function keeps "C:\" and
        // "d:\x". "C:\Windows" lies inside "C:\", and "D:\X\" equals "d:\x" but comes later in the
        // vector.
        inside = true;
        break;
      }
    }
    // The path is pushed as it was ticked, not in its normalised form.
    if (!inside) paths.push_back(path);
  }
  return paths;
}

// The virus edition always detects viruses and adds spyware only when the option bit for this kind
// is set. The other edition always detects spyware and takes viruses from the option bit.
av::scan_settings scan_preset(av::scan_settings preset, std::int32_t seek_all_kind) {
  const bool other = seek_all_threats(seek_all_kind);
  preset.detect_spyware = edition::is_virus_edition() ? other : true;
  preset.detect_viruses = edition::is_virus_edition() ? true : other;
  return preset;
}

scan_page::scan_page(const page_context& context)
    : window_(context.window),
      root_(htmlaux::element_ref(context.root)),
      words_(context.words),
      engine_(context.engine) {
  // unchecked_ref lets a missing view stay an invalid element. The methods below check validity or
  // go through by_id and set_display, which tolerate null.
  scan_page_ = htmlaux::unchecked_ref(by_id(root_, "scan-page"));
  scanning_page_ = htmlaux::unchecked_ref(by_id(root_, "scanning-page"));
  summary_page_ = htmlaux::unchecked_ref(by_id(root_, "summary-scan-report-page"));
  no_infections_page_ = htmlaux::unchecked_ref(by_id(root_, "found-no-infections-page"));
  scan_menu_ = htmlaux::unchecked_ref(by_id(root_, "scan-menu"));

  // Both lists take their rows from this page's get_row over the one threats_ vector, so the
  // progress table and the report table show the same entries.
  threats_list_.row_host = this;
  threats_list_.selection_host = this;
  summary_list_.row_host = this;
  summary_list_.selection_host = this;
  // find_or_throw makes a missing threats table fail the constructor, while the summary table
  // below is optional.
  threats_list_.attach(htmlaux::find_or_throw(scanning_page_, "#threats-table"));
  if (HELEMENT summary = htmlaux::select_first(summary_page_, L"#summary-report-table")) summary_list_.attach(summary);

  cancel_title_ = words_->translate(L"CANCEL_SCAN_TITLE");
  cancel_text_ = words_->translate(L"CANCEL_SCAN_TEXT");

  // Puts the scanning view into its idle state: zero objects, an empty object line, 00:00:00 and
  // the bar at 1.
  update_scanning_header(0);
  update_time_elapsed();
  update_scanning_object(L"", 0);
  reset_progress_bar();
  if (HELEMENT tree = scan_page_.is_valid() ? by_id(scan_page_, "custom_scan_tree") : nullptr) fill_drive_list(tree);
  // Keeps the sub-page the menu already marks as current, and falls back to "main" when none is
  // marked.
  if (scan_menu_.is_valid()) show_sub_page(current_sub_page().empty() ? "main" : current_sub_page());
  update_seek_all_threats_checkboxes();
  sync_ = std::make_unique<scan_results_sync>(window_);
}

scan_page::~scan_page() = default;

// ---- sub-pages ---------------------------------------------------------------------------------------------------

void scan_page::show_sub_page(const std::string& name) {
  // Each entry of the scan menu and the view it stands for: only the current one's view is shown.
  static const struct {
    const char* name;
    const char* view;
  } sub_pages[] = {{"main", "scan-main-page"},
                   {"progress", "scanning-page"},
                   {"report", "summary-scan-report-page"},
                   {"report_without_infections", "found-no-infections-page"}};
  // Every menu entry and view is hidden first, then only the one whose name matches is shown. An
  // unknown name therefore leaves all four hidden.
  htmlaux::element menu = htmlaux::element_ref(scan_menu_);
  for (const auto& s : sub_pages) {
    // %S puts the narrow name into the wide selector, for example li[name=report].
    set_display(htmlaux::select_first(menu, L"li[name=%S]", s.name), L"none");
    set_display(by_id(root_, s.view), L"none");
  }
  for (const auto& s : sub_pages)
    if (name == s.name) {
      set_display(htmlaux::select_first(menu, L"li[name=%S]", s.name), L"block");
      set_display(by_id(root_, s.view), L"block");
    }
  // Passing null as the value removes the "current" attribute from the old entry.
  if (HELEMENT current = htmlaux::select_first(menu, L"li[current]"))
    HTMLayoutSetAttributeByName(current, "current", nullptr);
  // This selector is not limited to li, so the first element of any kind with that name in the
  // menu becomes current.
  if (HELEMENT next = htmlaux::select_first(menu, L"[name=%S]", name.c_str()))
    HTMLayoutSetAttributeByName(next, "current", L"");
  menu.update();
}

// Empty when no menu entry is marked current, because attribute_of returns empty for a null
// element.
std::string scan_page::current_sub_page() const {
  HELEMENT current = htmlaux::select_first(scan_menu_, L"li[current]");
  return util::to_narrow(attribute_of(current, "name"));
}

// True only when the navigation panel's current entry is named "scan". show_report and
// show_report_without_infections use this to decide whether to switch views.
bool scan_page::is_scan_page_current() const {
  HELEMENT panel = by_id(root_, "navigation_panel");
  HELEMENT current = panel ? htmlaux::select_first(panel, L"li[current]") : nullptr;
  return attribute_of(current, "name") == L"scan";
}

void scan_page::show_main() { show_sub_page("main"); }

// ---- the scanning view --------------------------------------------------------------------------------------------

void scan_page::update_scanning_header(std::int32_t scan_type) {
  // The header text and image are the same for every scan type; the type is only stored in
  // scan_type_.
  htmlaux::element page = htmlaux::element_ref(scanning_page_);
  words_->translate_element(htmlaux::element_ref(htmlaux::select_first(page, L"[id=scanning-header-text]")),
                            L"SCANNING_FOR");
  if (HELEMENT progress = htmlaux::select_first(scan_menu_, L"li[name=progress]"))
    words_->translate_element(progress, L"SCANNING");
  if (HELEMENT image = htmlaux::select_first(page, L"[id=scanning-header-image]"))
    HTMLayoutSetAttributeByName(image, "src", L"gfx/scan/manual_scan.png");
  scan_type_ = scan_type;
}

void scan_page::set_scanning_type(const std::wstring& key) {
  words_->translate_element(
      htmlaux::element_ref(htmlaux::select_first(htmlaux::element_ref(scanning_page_), L"[id=scanning-type]")), key);
}

// Each drawn object report also moves the progress bar one step, so the bar moves only as often as
// the 200 ms throttle lets texts through.
void scan_page::update_scanning_object(const std::wstring& text, std::uint32_t count) {
  htmlaux::element page = htmlaux::element_ref(scanning_page_);
  set_text_of(page, "scanning-object", trhtml::visible_name(text));
  scanned_objects_ = count;
  set_text_of(page, "scanned-objects", std::to_wstring(count));
  step_progress_bar();
}

void scan_page::reset_progress_bar() {
  htmlaux::element bar = htmlaux::element_ref(by_id(htmlaux::element_ref(scanning_page_), "scan_progress_bar"));
  bar.set_value(json::value(L"1"));
}

// Reads the bar's current value as leading digits, capped at 1000 so a long digit string cannot
// overflow. Example: "57" becomes 58, "100" wraps to 0, and an empty or non-numeric value becomes
// 1.
void scan_page::step_progress_bar() {
  htmlaux::element bar = htmlaux::element_ref(by_id(htmlaux::element_ref(scanning_page_), "scan_progress_bar"));
  const std::wstring text = bar.get_value().to_string();
  int value = 0;
  bool digits = false;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    digits = true;
    value = std::min(value * 10 + (c - L'0'), 1000);
  }
  const int next = !digits ? 1 : value < 100 ? value + 1 : 0;
  bar.set_value(json::value(std::to_wstring(next).c_str()));
}

// Zero until a scan has set start_time_, so an idle page shows 00:00:00.
std::int64_t scan_page::elapsed_seconds() const { return start_time_ != 0 ? now_seconds() - start_time_ : 0; }

void scan_page::update_time_elapsed() {
  set_text_of(htmlaux::element_ref(scanning_page_), "time-elapsed", format_elapsed(elapsed_seconds()));
}

// ---- engine reports -------------------------------------------------------------------------------------------------

void scan_page::on_scanning_memory_begin() {
  // scanning_ is one of the three conditions has_scan checks.
  scanning_ = true;
  update_time_elapsed();
  set_scanning_type(L"SCANNINGMEMORYBEGIN");
  show_progress();
}

void scan_page::on_scanning_drives_begin() {
  scanning_ = true;
  update_time_elapsed();
  set_scanning_type(L"SCANNINGDRIVESBEGIN");
  show_progress();
}

void scan_page::on_scan_canceling() {
  log().print(1, "scan canceling");
  set_scanning_type(L"CANCELINGSCAN");
}

void scan_page::on_scan_canceled() {
  log().print(1, "scan canceled");
  // on_scan_done runs first, so the report is drawn before the object line and its counter text
  // are cleared. scanned_objects_ drops to zero only afterwards.
  on_scan_done(true);
  update_scanning_object(L"", 0);
}

void scan_page::on_scan_finished() {
  log().print(1, "scan finished(found infections: %d)", static_cast<int>(threats_.size()));
  on_scan_done(false);
}

void scan_page::on_object_scanned(const std::wstring& object, std::int32_t count) {
  scanning_ = true;
  // The count is always kept, only the texts wait: the engine's last report of a scan (the total) may come
  // within 200 ms of the one before, and the report must show the total, not the last count drawn.
  scanned_objects_ = static_cast<std::uint32_t>(count);
  // The stopwatch is restarted only after a refresh has been drawn. With reports arriving every 50
  // ms, the texts change about every 200 ms, while scanned_objects_ follows every report.
  if (update_stopwatch_.elapsed_ms() <= 200) return;
  update_scanning_object(object, static_cast<std::uint32_t>(count));
  update_time_elapsed();
  update_stopwatch_ = replay::stopwatch(true);
}

void scan_page::on_infection_found(const av::infection& found) {
  scanning_ = true;
  log().print(1, "infection found");
  log().print(1, "  infection name: <%s>, object name: <%s>", util::to_narrow(found.name).c_str(),
              util::to_narrow(found.object).c_str());
  log().print(1, "  action: <%d>, object type: <%d>", static_cast<int>(found.action),
              static_cast<int>(found.object_type));
  if (found.object.compare(0, 2, L"::") == 0) {
    // Found in a mail attachment: the mail client's add-in shows it.
    log().print(1, "Infection considered to be found in email attachment");
    return;
  }
  // The lists hold no elements of their own. Raising the row count lets the threats list ask
  // get_row for the new row, and set_current moves its current row to the newest threat.
  threats_.push_back(found);
  threats_list_.set_row_count(static_cast<unsigned>(threats_.size()));
  threats_list_.set_current(static_cast<unsigned>(threats_.size() - 1));
}

void scan_page::on_scan_progress(const av::scan_settings& settings, std::int32_t elapsed, std::int32_t objects,
                                 const std::wstring& last_object) {
  log().print(0,
              "Scan is in progress...\n    elapsed:     %d\n    objects:     %d\n    last object: %s\n    viruses:     "
              "%d \n    spyware:     %d",
              static_cast<int>(elapsed), static_cast<int>(objects), util::to_narrow(last_object).c_str(),
              settings.detect_viruses ? 1 : 0, settings.detect_spyware ? 1 : 0);
  htmlaux::element page = htmlaux::element_ref(scanning_page_);
  // Shows the virus and spyware lines according to the settings the engine is actually scanning
  // with.
  set_display(htmlaux::select_first(page, L".scan_virus"), settings.detect_viruses ? L"block" : L"none");
  set_display(htmlaux::select_first(page, L".scan_spyware"), settings.detect_spyware ? L"block" : L"none");
  update_scanning_header(settings.scan_type);
  // A zero count leaves the last drawn object and counter as they were.
  if (objects != 0) update_scanning_object(last_object, static_cast<std::uint32_t>(objects));
  // The start time is back-dated by the engine's elapsed time. For example, elapsed 30 at time T
  // gives T-30, so the page shows 00:00:30 and keeps counting from there.
  start_time_ = now_seconds() - elapsed;
  update_time_elapsed();
  // SetTimer with an id that is already set replaces that timer, so repeated progress reports keep
  // a single one-second timer.
  SetTimer(window_, scan_time_timer, 1000, nullptr);
}

// ---- the end of a scan ----------------------------------------------------------------------------------------------

void scan_page::on_scan_done(bool canceled) {
  // An invalid root means the page has no elements, so no report is shown.
  if (!root_.is_valid()) return;
  if (!threats_.empty())
    show_report();
  else
    show_report_without_infections();
  // The "scan not complete" note shows for a cancelled scan of either outcome and is hidden after
  // a finished one.
  set_display(by_id(root_, "scan_not_complete"), canceled ? L"block" : L"none");
  // The extra box appears only when a cancelled scan had already found threats.
  if (canceled && !threats_.empty()) {
    show_lightbox(words_->text(L"TEXT94"), report_question_, words_->text(L"SCAN_NOT_COMPLETE"), lightbox_ok);
  }
}

// Uses scanned_objects_ instead of the drawn counter text, so the report shows the engine's last
// count even when the throttle skipped drawing it.
void scan_page::fill_report_counters(HELEMENT page) {
  htmlaux::element p = htmlaux::element_ref(page);
  htmlaux::set_inner_text(htmlaux::element_ref(htmlaux::select_first(p, L"[name=time_elapsed]")),
                          format_elapsed(elapsed_seconds()).c_str());
  htmlaux::set_inner_text(htmlaux::element_ref(htmlaux::select_first(p, L"[name=quantity_scanned_objects]")),
                          std::to_wstring(scanned_objects_).c_str());
}

void scan_page::show_report() {
  if (current_sub_page() != "report" && is_scan_page_current()) show_sub_page("report");
  fill_report_counters(summary_page_);
  set_text_of(htmlaux::element_ref(summary_page_), "summary-report-header-description",
              std::to_wstring(threats_.size()));
  // The report table is sized to threats_, with its first row made current.
  summary_list_.set_row_count(static_cast<unsigned>(threats_.size()));
  summary_list_.set_current(0);
  // A null engine counts as not detect-only. In detect-only mode the note saying infections are no
  // longer a threat is hidden.
  const bool detect_only = engine_ && engine_->get_engine_settings().ap_detect_only;
  set_display(by_id(summary_page_, "infections_are_not_longer_threat"), detect_only ? L"none" : L"block");
  show_sub_page("report");
  htmlaux::element_ref(summary_page_).update();
}

void scan_page::show_report_without_infections() {
  if (current_sub_page() != "report_without_infections" && is_scan_page_current())
    show_sub_page("report_without_infections");
  fill_report_counters(no_infections_page_);
  show_sub_page("report_without_infections");
}

// ---- clearing and cancelling
// -----------------------------------------------------------------------------------------

void scan_page::clear_previous_scanning_result(bool other_edition) {
  log().print(0, "clear previous scanning result");
  scanned_objects_ = 0;
  scanning_ = false;
  update_scanning_header(0);
  start_time_ = 0;
  // Both row counts drop to zero before the vector is emptied, so neither list still counts rows
  // that get_row could no longer find.
  threats_list_.set_row_count(0);
  summary_list_.set_row_count(0);
  threats_.clear();
  // With the timer stopped and start_time_ at zero, the elapsed time stays at 00:00:00 until the
  // next scan starts.
  KillTimer(window_, scan_time_timer);
  update_time_elapsed();
  update_scanning_object(L"", 0);
  reset_progress_bar();
  // The summary table's rows went with its row count (its header row stays).
  if (!other_edition) clean_previous_scanning_result_in_opposite_product();
}

void scan_page::cancel_scan() {
  // Only an answer to our own open question counts; the serial tells questions apart, whatever their texts.
  if (cancel_question_serial_ == 0 || cancel_question_serial_ != lightbox_serial()) return;
  // The serial is cleared before the answer is read, so a Cancel answer also ends the question and
  // a later box's answer cannot reach stop_scanning.
  cancel_question_serial_ = 0;
  if (message_box_answer() != lightbox_answer_ok) return;
  // Stopping only asks the engine. The page moves on when the engine reports canceling and then
  // canceled.
  if (engine_) engine_->stop_scanning();
}

// ---- starting a scan
// --------------------------------------------------------------------------------------------------

void scan_page::start_scan(const av::scan_settings& settings, av::engine& engine, bool show_progress_now) {
  log().print(1, "scan_page_controller::start_scan starting scan %d...", static_cast<int>(settings.scan_type));
  log().print(1, "scan_page_controller::start_scan detect spyware: %d", settings.detect_spyware ? 1 : 0);
  log().print(1, "scan_page_controller::start_scan detect viruses: %d", settings.detect_viruses ? 1 : 0);
  // false also clears the results in the opposite product.
  clear_previous_scanning_result(false);
  const av::scan_settings copy = settings;
  // Only the custom scan passes true. It then shows the progress view itself and asks the main
  // view to switch to the scan page.
  if (show_progress_now) {
    show_progress();
    main_view::post_switch_to_page(window_, L"scan");
  }
  // The start time and the timer are set before the engine starts, so the first timer tick already
  // has a start to measure from.
  start_time_ = now_seconds();
  SetTimer(window_, scan_time_timer, 1000, nullptr);
  update_scanning_header(copy.scan_type);
  engine.start_scanning(copy);
}

void scan_page::start_quick_scan() {
  // The preset and the product file's option give the detections; detect-only follows the engine's
  // current setting.
  av::scan_settings settings = scan_preset(quick_scan_settings(), seek_all_quick);
  settings.detect_only = engine_->get_engine_settings().ap_detect_only;
  start_scan(settings, *engine_, false);
}

void scan_page::start_full_scan() {
  av::scan_settings settings = scan_preset(full_scan_settings(), seek_all_full);
  settings.detect_only = engine_->get_engine_settings().ap_detect_only;
  start_scan(settings, *engine_, false);
}

void scan_page::start_custom_scan() {
  HELEMENT tree = scan_page_.is_valid() ? by_id(scan_page_, "custom_scan_tree") : nullptr;
  if (!tree) return;
  std::vector<std::wstring> ticked;
  // Collects the ticked paths in tree order. A ticked node and its ticked children all appear
  // here, and custom_scan_paths drops the children.
  for (htmlaux::element& e : htmlaux::element_ref(tree).find_all("[check=on]"))
    ticked.push_back(attribute_of(e, "path"));
  const std::vector<std::wstring> paths = custom_scan_paths(ticked);
  // With nothing ticked, or only empty paths, no scan starts and the page stays as it is.
  if (paths.empty()) return;
  av::scan_settings settings;
  settings.paths = paths;
  // The whole settings, paths included, go through scan_preset, which changes only the two
  // detection flags.
  settings = scan_preset(settings, seek_all_custom);
  settings.detect_only = engine_->get_engine_settings().ap_detect_only;
  start_scan(settings, *engine_, true);
}

void scan_page::update_seek_all_threats_checkboxes() {
  if (!root_.is_valid()) return;
  static const struct {
    const char* id;
    std::int32_t kind;
  } boxes[] = {{"scan-page-full-scan-seek-all-threats-checkbox", seek_all_full},
               {"scan-page-quick-scan-seek-all-threats-checkbox", seek_all_quick},
               {"scan-page-custom-scan-seek-all-threats-checkbox", seek_all_custom}};
  // The product file is opened once for all three boxes. A box missing from the page is skipped,
  // and each present box is ticked or unticked to match the file.
  config::product product(config::product_cfg_path());
  for (const auto& box : boxes) {
    HELEMENT he = by_id(root_, box.id);
    if (!he) continue;
    htmlaux::element e = htmlaux::element_ref(he);
    if (product.detection_enabled(box.kind))
      e.set_state(htmlaux::state_checked, 0, true);
    else
      e.set_state(0, htmlaux::state_checked, true);
  }
}

void scan_page::on_seek_all_threats_click(HELEMENT checkbox, std::int32_t kind) {
  // The box's new state is written to the product file at once. That file is what scan_preset
  // reads when the matching scan starts.
  const bool checked = htmlaux::element_ref(checkbox).get_state(htmlaux::state_checked);
  config::product product(config::product_cfg_path());
  if (checked)
    product.enable_detection(kind);
  else
    product.disable_detection(kind);
}

// ---- clicks
// -------------------------------------------------------------------------------------------------------------

bool scan_page::on_click(HELEMENT element) {
  const std::wstring id = click_id(element);
  if (id == L"scan-page-full-scan-seek-all-threats-checkbox") {
    on_seek_all_threats_click(by_id(root_, "scan-page-full-scan-seek-all-threats-checkbox"), seek_all_full);
    return true;
  }
  if (id == L"scan-page-quick-scan-seek-all-threats-checkbox") {
    on_seek_all_threats_click(by_id(root_, "scan-page-quick-scan-seek-all-threats-checkbox"), seek_all_quick);
    return true;
  }
  if (id == L"scan-page-custom-scan-seek-all-threats-checkbox") {
    on_seek_all_threats_click(by_id(root_, "scan-page-custom-scan-seek-all-threats-checkbox"), seek_all_custom);
    return true;
  }
  if (id == L"start-full-scan") {
    start_full_scan();
    return true;
  }
  if (id == L"start-quick-scan") {
    start_quick_scan();
    return true;
  }
  if (id == L"start-custom-scan") {
    start_custom_scan();
    return true;
  }
  if (id == L"cancel-scan") {
    cancel_title_ = words_->translate(L"CANCEL_SCAN_TITLE");
    cancel_text_ = words_->translate(L"CANCEL_SCAN_TEXT");
    show_lightbox(cancel_title_, cancel_question_, cancel_text_, lightbox_ok_cancel);
    cancel_question_serial_ = lightbox_serial();
    return true;
  }
  // These branches go on to the checks below and leave the result false, unlike the branches that
  // return true.
  if (id == L"found-no-infections-done" || id == L"summary-report-done" || id == L"scanning-canceled-done") {
    show_main();
    clear_previous_scanning_result(false);
  }
  if (id == L"found-no-infections-mq" || id == L"summary-report-mq")
    main_view::post_switch_to_page(window_, L"quarantine");
  if (id == L"framework_scan") {
    if (HELEMENT tree = by_id(scan_page_, "custom_scan_tree")) fill_drive_list(tree);
    // Every check mark went with the old nodes: the start button must not stay enabled.
    update_custom_scan_button();
    return true;
  }
  return false;
}

// ---- the custom scan tree
// --------------------------------------------------------------------------------------------

void scan_page::fill_drive_list(HELEMENT tree) {
  htmlaux::element t = htmlaux::element_ref(tree);
  // Clears the tree before listing the drives, so a refresh rebuilds it from scratch and drops
  // every check mark.
  t.set_text(L"");
  std::wstring drives(1024, L'\0');
  const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(drives.size()), drives.data());
  // Zero means the call failed, and a length above the buffer means the list did not fit. In both
  // cases the tree stays empty.
  if (length == 0 || length > drives.size()) return;
  drives.resize(length);
  bool network_drives = false;
  {
    config::product product(config::product_cfg_path());
    // The lock covers only the read of the network-drive option.
    config::product::lock scope(product);
    network_drives = product.record().m_scan_network_drives != 0;
  }
  std::size_t position = 0;
  for (std::wstring drive = next_multi_sz_entry(drives, position); !drive.empty();
       drive = next_multi_sz_entry(drives, position)) {
    // Network drives are skipped unless the product file's option is set.
    if (GetDriveTypeW(drive.c_str()) == DRIVE_REMOTE && !network_drives) continue;
    // For example, "C:\" becomes the caption "C:" with the path "C:\".
    const std::wstring caption = util::trim_right(drive, L" \t\f\v\n\r\\");
    t.append(create_folder_node(caption + L"\\", caption));
  }
}

void scan_page::expand_custom_scan_item(HELEMENT he) {
  htmlaux::element e = htmlaux::unchecked_ref(he);
  // Acts only on expanded items inside custom-scan-options that carry a path.
  if (!e.is_valid() || !e.find_nearest_parent("[id=custom-scan-options]").is_valid()) return;
  const std::wstring path = attribute_of(e, "path");
  if (path.empty() || !e.get_state(STATE_EXPANDED)) return;
  const std::vector<std::wstring> names = list_subfolders(path);
  if (names.empty()) return;
  std::vector<std::wstring> present;
  // Paths that are already listed are skipped, so expanding the same node again adds only folders
  // that were not there before.
  for (unsigned i = 0, n = e.children_count(); i < n; ++i) present.push_back(attribute_of(e.child(i), "path"));
  const bool checked = attribute_of(e, "check") == L"on";
  for (const std::wstring& name : names) {
    const std::wstring path_of_child = child_path(path, name);
    if (std::find(present.begin(), present.end(), path_of_child) != present.end()) continue;
    // Each child folder is listed once more to decide between an expandable node and a leaf, which
    // costs one extra directory search per child.
    htmlaux::element child = list_subfolders(path_of_child).empty() ? create_folder_leaf(path_of_child, name)
                                                                    : create_folder_node(path_of_child, name);
    e.append(child);
    // A child of a ticked folder starts ticked, so folders added later stay within the user's
    // choice.
    if (checked) child.set_attribute("check", L"on");
  }
}

void scan_page::on_custom_scan_tree_changed(HELEMENT he) {
  htmlaux::element e = htmlaux::unchecked_ref(he);
  // Only changes inside a widget refresh the start button.
  if (e.is_valid() && e.find_nearest_parent("widget").is_valid()) update_custom_scan_button();
}

bool scan_page::has_checked_folder() const {
  HELEMENT tree = scan_page_.is_valid() ? by_id(scan_page_, "custom_scan_tree") : nullptr;
  return tree && htmlaux::select_first(tree, L"[check=on]") != nullptr;
}

void scan_page::update_custom_scan_button() { set_custom_scan_button_disabled(!has_checked_folder()); }

void scan_page::set_custom_scan_button_disabled(bool disabled) {
  HELEMENT he = scan_page_.is_valid() ? by_id(scan_page_, "start-custom-scan") : nullptr;
  if (!he) return;
  htmlaux::element button = htmlaux::element_ref(he);
  if (disabled)
    button.set_state(STATE_DISABLED, 0, true);
  else
    button.set_state(0, STATE_DISABLED, true);
}

// ---- rows
// -------------------------------------------------------------------------------------------------------------

scan_page::element scan_page::get_row(unsigned index) {
  // at() throws for an index past the vector.
  const av::infection& threat = threats_.at(index);
  element row = element::create("div");
  row.set_attribute("class", L"row");
  row.append(create_cell(L"col1", trhtml::visible_name(threat.name)));
  row.append(create_cell(L"col2", trhtml::visible_name(threat.object)));
  // Kind 1 shows "Virus", kind 2 "Spyware", and any other value "Complex". The cell also carries
  // the matching key attribute next to its English text.
  const wchar_t* kind = threat.kind == 1 ? L"Virus" : threat.kind == 2 ? L"Spyware" : L"Complex";
  const wchar_t* key = threat.kind == 1 ? L"VIRUS_THREAT" : threat.kind == 2 ? L"SPYWARE_THREAT" : L"COMPLEX_THREAT";
  element cell = create_cell(L"col3", kind);
  cell.set_attribute("key", key);
  row.append(cell);
  return row;
}
