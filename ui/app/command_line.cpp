/*
 * Carries out command-line switches on the caller's thread. Each engine switch opens an
 * engine_session, whose consumer turns engine reports into manual-reset events. wait_for_engine
 * waits until the state, settings and schedule events are all set. Each step resets the events it
 * needs fresh before sending, so the next wait passes only on a new report. confirm repeats a
 * send-and-check step, and execute splits the line and turns any escaping exception into false.
 */
#include "ui/app/command_line.h"

#include <synchapi.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "core/engine/watch_service_stopper.h"
#include "foundation/exception.h"
#include "foundation/log/dispatcher.h"
#include "foundation/xml.h"
#include "ui/app/application.h"
#include "ui/app/dialogs.h"
#include "ui/app/report_exception.h"
#include "ui/pages/settings_log_collection.h"

namespace {

replay::log::dispatcher& log() { return replay::log::module_dispatcher(); }

std::string describe(const av::schedule_settings& schedule) {
  std::ostringstream out;
  av::describe_schedule(out, schedule);
  return out.str();
}

// Compares five schedule fields only; the scan part and last_scan_time are left out, which is why
// perform_check checks the scan flags itself.
bool same_schedule(const av::schedule_settings& a, const av::schedule_settings& b) {
  return a.mode == b.mode && a.time == b.time && a.weekdays == b.weekdays && a.day_of_month == b.day_of_month &&
         a.enabled == b.enabled;
}

bool is_set(HANDLE event, DWORD wait_ms) { return WaitForSingleObject(event, wait_ms) == WAIT_OBJECT_0; }

// Waits for the event within the engine's limit; throws when it does not come.
void wait_for(HANDLE event, const char* what) {
  if (!is_set(event, engine_wait_limit_ms))
    throw replay::exception("the engine did not confirm the %s within %u ms", what, engine_wait_limit_ms);
}

// One engine switch's connection: the consumer outlives the engine, which is closed first.
struct engine_session {
  // consumer is declared first, so it is already constructed when the engine is built around it.
  engine_session() { engine = av::engine_ptr(new av::engine(consumer)); }
  ~engine_session() { engine = av::engine_ptr(); }
  command_message_consumer consumer;
  av::engine_ptr engine;
};

// Retries a step until it is confirmed, at most confirm_attempts times; the last failure throws.
template <class Step>
void confirm(const char* retry_line, Step step) {
  // With confirm_attempts 3: attempt 1 fails, the line is logged and 2 s pass; the same happens
  // after attempt 2; a third failure throws the line as the message, so at most two sleeps happen.
  for (int attempt = 1;; ++attempt) {
    if (step()) return;
    if (attempt >= confirm_attempts) throw replay::exception("%s", retry_line);
    log().print(3, "%s", retry_line);
    Sleep(2000);
  }
}

// Protection on or off (the engine's failures end the switch).
void set_protection(av::engine& engine, bool on) {
  if (on)
    engine.activate_protection();
  else
    engine.deactivate_protection();
}

void perform_default() {
  log().print(1, "performing default settings command");
  engine_session s;
  log().print(1, "engine created, waiting for the engine settings");
  wait_for_engine(s.consumer);
  log().print(1, "got engine settings");
  s.engine->cancel_updating();
  // Both report events are reset before the defaults are sent, so wait_for_engine returns only
  // after the engine reports again; the state event stays set from the first wait.
  confirm("failed to set default settings, retrying...", [&] {
    ResetEvent(s.consumer.settings_event);
    ResetEvent(s.consumer.schedule_event);
    application::set_default_engine_settings(*s.engine);
    log().print(1, "waiting for the engine confirmation");
    wait_for_engine(s.consumer);
    av::engine_settings settings;
    av::schedule_settings schedule;
    application::default_engine_settings(settings);
    application::default_schedule_settings(schedule);
    // The engine's current values are compared with freshly built defaults, not with the objects
    // that were sent.
    return s.engine->get_engine_settings() == settings && same_schedule(s.engine->get_schedule_settings(), schedule);
  });
  log().print(1, "the engine confirmed the new settings");
  // Reset before start_updating, so only a report from this update (state or progress) sets it;
  // three seconds without one are only logged.
  ResetEvent(s.consumer.update_event);
  s.engine->start_updating();
  log().print(1, "wait for updating");
  const DWORD result = WaitForSingleObject(s.consumer.update_event, 3000);
  if (result != WAIT_OBJECT_0) log().print(3, "WaitForSingleObject error %d", static_cast<int>(result));
}

void perform_check() {
  log().print(1, "performing check settings command");
  engine_session s;
  log().print(1, "engine created, waiting for the engine settings");
  wait_for_engine(s.consumer);
  log().print(1, "got engine settings");
  log().print(1, "stopping update");
  s.engine->cancel_updating();
  log().print(1, "saving ap=1");
  {
    config::product product(config::product_cfg_path());
    config::product::lock scope(product);
    product.record().m_active_real_time_scanner_enabled = 1;
    scope.commit();
  }
  // Starts from the engine's current settings, so only detection, automatic updating and the
  // update address change; only settings_event is reset, so the wait ends on the engine's next
  // settings report.
  confirm("failed to set engine settings, retrying...", [&] {
    av::engine_settings settings = s.engine->get_engine_settings();
    settings.detect_spyware = true;
    settings.detect_viruses = true;
    log().print(0, "Check command: v=%d s=%d", 1, 1);
    settings.upd_s.is_automatic = true;
    settings.upd_s.update_url = application::default_update_url();
    ResetEvent(s.consumer.settings_event);
    log().print(1, "waiting for the engine confirmation");
    s.engine->set_engine_settings(settings, true);
    wait_for_engine(s.consumer);
    return s.engine->get_engine_settings() == settings;
  });
  log().print(1, "the engine confirmed the new settings");
  confirm("failed to set schedule settings, retrying...", [&] {
    av::schedule_settings schedule = s.engine->get_schedule_settings();
    // The scheduled scan looks for both kinds of threat, whatever an import or an older version left there.
    schedule.scan.detect_spyware = true;
    schedule.scan.detect_viruses = true;
    log().print(0, "Check command ssheduled settings: v=%d s=%d", 1, 1);
    ResetEvent(s.consumer.schedule_event);
    s.engine->set_schedule_settings(schedule, true);
    log().print(1, "waiting for the engine confirmation");
    wait_for_engine(s.consumer);
    const av::schedule_settings confirmed = s.engine->get_schedule_settings();
    // same_schedule ignores the scan part, so the two detection flags are checked here directly.
    return same_schedule(confirmed, schedule) && confirmed.scan.detect_spyware && confirmed.scan.detect_viruses;
  });
  log().print(1, "engine confirmed the new schedule settings");
  // The other edition's game mode, when the other edition is installed.
  if (!read_no_opposite_product()) {
    try {
      // Unlike the own product file, opened through config::product_cfg_path(), this one is
      // default-constructed; any replay::exception here is only logged and the update still
      // starts.
      config::product other;
      config::product::lock scope(other);
      const std::int32_t game_mode = other.record().m_game_mode;
      scope.commit();
      log().print(1, "reviewing game mode. opposite game mode is %d", game_mode ? 1 : 0);
      config::product product(config::product_cfg_path());
      config::product::lock own(product);
      product.record().m_game_mode = game_mode ? 1 : 0;
      own.commit();
    } catch (const replay::exception& e) {
      log().print(1, "reviewing game mode: the other edition's settings cannot be read (%s)", e.what());
    }
  }
  ResetEvent(s.consumer.update_event);
  s.engine->start_updating();
  log().print(1, "wait for updating");
  const DWORD result = WaitForSingleObject(s.consumer.update_event, 3000);
  if (result != WAIT_OBJECT_0) log().print(3, "WaitForSingleObject error %d", static_cast<int>(result));
}

// The hour and minute of a "ScheduleScan" text: its third comma-separated part holds "hh:mm". False (and the
// time stays) for anything else.
bool schedule_time(const std::wstring& text, int& hour, int& minute) {
  // Example: "weekly,1,07:30" gives 7 and 30; "a,b,24:00", "a,b,7" or "a,b" answer false and leave
  // hour and minute alone.
  std::vector<std::wstring> parts;
  std::wstringstream in(text);
  for (std::wstring part; std::getline(in, part, L',');) parts.push_back(part);
  if (parts.size() < 3) return false;
  const auto colon = parts[2].find(L':');
  if (colon == std::wstring::npos) return false;
  wchar_t* end = nullptr;
  const std::wstring h = parts[2].substr(0, colon), m = parts[2].substr(colon + 1);
  // wcstol stops at the first non-digit, so "07x" still reads as 7; only a part with no leading
  // number is refused.
  const long hh = std::wcstol(h.c_str(), &end, 10);
  if (end == h.c_str()) return false;
  const long mm = std::wcstol(m.c_str(), &end, 10);
  if (end == m.c_str() || hh < 0 || hh > 23 || mm < 0 || mm > 59) return false;
  hour = static_cast<int>(hh);
  minute = static_cast<int>(mm);
  return true;
}

// The first integer of a text (stream extraction); false when the text does not begin with one.
bool stream_integer(const std::wstring& text, long& value) {
  // Example: "12abc" gives 12 and true; "abc" or an empty text gives false.
  std::wistringstream in(text);
  return static_cast<bool>(in >> value);
}

// Reads and parses the settings file; a file past import_file_limit_bytes is refused before it is parsed.
void load_import_file(const std::wstring& path, pugi::xml_document& document) {
  // Opened for reading while other processes may still read or write the file.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw xml::BadXml(L"Couldn't parse user settins file %s", path.c_str());
  std::string content;
  char block[8192];
  DWORD read = 0;
  bool ok = true;
  // Read at most one byte past the limit: enough to tell a file that is too large, whatever it grows to.
  while ((ok = ReadFile(file, block, sizeof block, &read, nullptr) != FALSE) && read > 0) {
    content.append(block, read);
    if (content.size() > import_file_limit_bytes) break;
  }
  CloseHandle(file);
  if (ok && content.size() > import_file_limit_bytes)
    throw xml::BadXml(L"Couldn't parse user settins file %s: it holds more than %u bytes", path.c_str(),
                      static_cast<unsigned>(import_file_limit_bytes));
  if (!ok || !document.load_buffer(content.data(), content.size()))
    throw xml::BadXml(L"Couldn't parse user settins file %s", path.c_str());
}

void perform_import(const std::wstring& path) {
  // The file first: a malformed one changes nothing, not even the engine's connection is opened.
  pugi::xml_document document;
  load_import_file(path, document);
  // Looks up the value element whose id attribute equals key; when there is none it answers false
  // and leaves out as it was.
  auto value = [&](const wchar_t* key, std::wstring& out) {
    pugi::xml_node node;
    if (!xml::select_single_node(document, L"/application/value[@id=\"" + std::wstring(key) + L"\"]", node))
      return false;
    out = xml::child_value(node);
    return true;
  };
  // 19:00 stays the time when the file has no usable ScheduleScan.
  int hour = 19, minute = 0;
  std::wstring text;
  if (value(L"ScheduleScan", text) && !schedule_time(text, hour, minute))
    log().print_w(3, L"ScheduleScan value '%s' is not a time; the scan stays at 19:00", text.c_str());

  engine_session s;
  wait_for_engine(s.consumer);
  log().print_w(1, L"Importing user settings from %s", path.c_str());
  {
    config::product product(config::product_cfg_path());
    if (value(L"DrivesToScan", text)) product.set_drives_to_scan(text);
    // Any nonzero number turns memory scanning on; text without a leading number reads as 0.
    if (value(L"ScanMemory", text)) product.set_scan_memory(std::wcstol(text.c_str(), nullptr, 10) != 0);
  }
  av::engine_settings settings = s.engine->get_engine_settings();
  long number = 0;
  // Accepted values: 1 means protection on with automatic updates, 2 off with automatic, 3 on
  // without, 4 off without; any other value changes neither.
  if (value(L"SecuritySetting", text) && stream_integer(text, number) && number >= 1 && number <= 4) {
    // A failure here is not a BadXml, so it ends the whole command line.
    set_protection(*s.engine, number == 1 || number == 3);
    settings.upd_s.is_automatic = number <= 2;
  }
  if (value(L"ScanPredefinedFiles", text)) settings.use_extensions = text == L"1";
  if (value(L"proxySettings", text)) settings.upd_s.use_proxy = text == L"1";
  if (value(L"proxyServer", text)) settings.upd_s.proxy_host = text;
  // Ports outside 0..65535 are ignored rather than truncated.
  if (value(L"proxyPort", text) && stream_integer(text, number) && number >= 0 && number <= 65535)
    settings.upd_s.proxy_port = static_cast<std::uint16_t>(number);
  // The update address is always set to the default, whatever the file holds.
  settings.upd_s.update_url = application::default_update_url();

  // The connection takes the settings as its own at once: only the engine's report confirms them.
  ResetEvent(s.consumer.settings_event);
  // Compared before sending, because the connection holds the new settings from then on; unchanged
  // settings are sent without waiting for a report.
  const bool changed = !(s.engine->get_engine_settings() == settings);
  s.engine->set_engine_settings(settings, true);
  if (changed)
    wait_for(s.consumer.settings_event, "imported settings");
  else
    log().print(1, "engine settings are not changed");

  av::schedule_settings schedule;
  // Mode 1 at the parsed time today, with weekday bit 2 only, the same bit the defaults' "0000100"
  // sets.
  schedule.mode = 1;
  const std::time_t now = std::time(nullptr);
  std::tm today = *std::localtime(&now);
  today.tm_hour = hour;
  today.tm_min = minute;
  today.tm_sec = 0;
  // -1 lets mktime decide daylight saving for that date.
  today.tm_isdst = -1;
  schedule.time = static_cast<std::int64_t>(std::mktime(&today));
  schedule.weekdays = std::bitset<7>(4);
  schedule.day_of_month = 0;
  schedule.scan.scan_memory = true;
  schedule.scan.scan_local_machine = true;
  // Scheduled scanning is on only for an explicit "1"; a missing value turns it off.
  schedule.enabled = value(L"EnableScheduledScanning", text) && text == L"1";
  ResetEvent(s.consumer.schedule_event);
  log().print(0, " engine::set_schedule_settings. Paths array size %d", 0);
  s.engine->set_schedule_settings(schedule, true);
  // Only schedule_event was reset, so this waits for the engine's schedule report.
  wait_for_engine(s.consumer);
}

}  // namespace

// Manual-reset events, created unset: once an engine report sets one, it stays set until a caller
// resets it.
command_message_consumer::command_message_consumer()
    : state_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      settings_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      update_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      schedule_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      ap_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

command_message_consumer::~command_message_consumer() {
  for (HANDLE e : {state_event, settings_event, update_event, schedule_event, ap_event})
    if (e) CloseHandle(e);
}

// The message calls the matching on_ handler of this object.
void command_message_consumer::consume(const av::message_ptr& message) { message->dispatch(*this); }

void command_message_consumer::on_engine_state_changed(av::engine_state state) {
  log().print(1, "engine state received %d", static_cast<int>(state));
  // A state equal to av::bad is logged but leaves the event unset, so it does not count as an
  // answer.
  if (state != av::bad) SetEvent(state_event);
}

void command_message_consumer::on_engine_settings_changed(const av::engine_settings& settings) {
  log().print_w(1, L"engine settings received (%s)", settings.upd_s.update_url.c_str());
  SetEvent(settings_event);
}

void command_message_consumer::on_ap_state(bool on) {
  log().print(1, "ap state received: %d", on ? 1 : 0);
  ap_state = on ? 1 : 0;
  SetEvent(ap_event);
}

// Both update status and progress count as the update having answered.
void command_message_consumer::on_update_state(av::update_state) { SetEvent(update_event); }
void command_message_consumer::on_update_progress(std::int64_t, std::int64_t) { SetEvent(update_event); }

void command_message_consumer::on_schedule_settings(const av::schedule_settings& schedule) {
  log().print(1, "schedule settings received: %s", describe(schedule).c_str());
  SetEvent(schedule_event);
}

void wait_for_engine(command_message_consumer& consumer) {
  const HANDLE events[] = {consumer.state_event, consumer.settings_event, consumer.schedule_event};
  const DWORD step = 1000;
  // Each pass waits up to 1000 ms for all three events together, then re-checks them one by one;
  // with the 30000 ms limit that makes at most 30 passes before the throw.
  for (DWORD waited = 0; waited < engine_wait_limit_ms; waited += step) {
    const DWORD result = WaitForMultipleObjects(3, events, TRUE, step);
    // Logs anything other than all-set or timeout, such as WAIT_FAILED, and keeps looping.
    if (result != WAIT_OBJECT_0 && result != WAIT_TIMEOUT)
      log().print(1, "WaitForMultipleObjects returned %d", static_cast<int>(result));
    if (is_set(consumer.state_event, 200) && is_set(consumer.settings_event, 200) && is_set(consumer.schedule_event, 0))
      return;
  }
  throw replay::exception("the engine did not answer within %u ms", engine_wait_limit_ms);
}

void stop_watch_service() {
  try {
    log().print(0, "stop_watch_service: invoking av::stop_av_watch_service()");
    av::stop_av_watch_service(3);
    log().print(0, "stop_watch_service: Gravik Watch Service stopped successfull");
  } catch (const replay::exception_w& e) {
    log().print_w(3, L"stop_watch_service: Failed to stop Gravik Watch Service. %s", e.message_w());
  } catch (...) {
    log().print(3, "Failed to stop Gravik Watch Service. Unexpected exception.");
  }
}

bool command_line::execute(const wchar_t* text) {
  // A null text becomes an empty line, which yields one empty word and carries out nothing, so
  // execute answers false.
  const std::wstring line = text ? text : L"";
  std::vector<std::wstring> words;
  std::size_t start = 0;
  for (;;) {
    // Splits on each single blank: "/import  a.xml" with two blanks gives an empty word, so
    // /import would try an empty path and fail.
    const auto blank = line.find(L' ', start);
    words.push_back(line.substr(start, blank == std::wstring::npos ? std::wstring::npos : blank - start));
    if (blank == std::wstring::npos) break;
    start = blank + 1;
  }
  log().print_w(1, L"execute command line: %s", line.c_str());
  bool carried_out = false;
  bool import_failed = false;
  try {
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::wstring& w = words[i];
      // Returns at once, even after earlier switches ran: "/check /scan" carries out the check and
      // still answers false.
      if (w == L"/scan") return false;
      if (w == L"/default") {
        carried_out = true;
        perform_default();
      } else if (w == L"/check") {
        carried_out = true;
        perform_check();
      } else if (w == L"/import") {
        carried_out = true;
        // A file that cannot be imported ends this switch only; the line answers false at its end.
        if (i + 1 >= words.size()) {
          log().print(3, "/import names no file");
          import_failed = true;
          continue;
        }
        try {
          // ++i consumes the file name, so it is never compared as a switch: "/import a.xml
          // /check" imports and then checks.
          perform_import(words[++i]);
        } catch (const xml::BadXml& e) {
          // load_import_file reports its failures as BadXml; any other exception from the import
          // reaches the outer catch and ends the line.
          log().print_w(3, L"%s", e.message_w());
          import_failed = true;
        }
      } else if (w == L"/uninstall") {
        carried_out = true;
        log().print(1, "uninstall command is executed in easy mode");
      } else if (w == L"/support") {
        carried_out = true;
        open_url(L"Support");
      } else if (w == L"/privacy") {
        carried_out = true;
        open_privacy_statement();
      } else if (w == L"/faq") {
        carried_out = true;
        open_url(L"Help");
      } else if (w == L"/collectlogs") {
        carried_out = true;
        // A failed collection counts as a failed switch: the throw ends the line with false.
        if (!pages::collect_log_files()) throw replay::exception("collecting the log files failed");
      } else if (w == L"/stopwatchservice") {
        carried_out = true;
        log().print(0, "Executing command /stopwatchservice");
        stop_watch_service();
      } else if (w == L"/resetstartcounter") {
        carried_out = true;
        config::product product(config::product_cfg_path());
        product.set_start_counter(0);
      }
    }
  } catch (...) {
    // A switch that failed is no success, whatever ran before it.
    report_exception(std::string("command line processing failed"));
    return false;
  }
  return carried_out && !import_failed;
}
