// The tray's command line: the switch a start carries, or a second start relays. Switches that need the engine
// become actions queued until it connects; the others act at once. The "/scan" paths are collected and scanned
// together once no new one has come for a second.
#include <shellapi.h>
#include <sysinfoapi.h>

#include <algorithm>
#include <cwctype>

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "foundation/log/global_log.h"
#include "foundation/unicode/unicode.h"
#include "foundation/xml.h"
#include "tray/main_controller.h"
#include "tray/shell_text.h"
#include "ui/html/visible_names.h"

namespace tray {
namespace {

using action_ptr = replay::reference_counting::strong_ptr<main_controller::Action>;

bool blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The first blank-separated token of the line and where the text after it begins.
std::wstring first_token(const std::wstring& line, std::size_t* rest = nullptr) {
  std::size_t begin = 0;
  while (begin < line.size() && blank(line[begin])) ++begin;
  std::size_t end = begin;
  while (end < line.size() && !blank(line[end])) ++end;
  if (rest) *rest = end;
  return line.substr(begin, end - begin);
}

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// A relayed line comes from another process: its control characters are not written into the log as they are.
std::wstring printable(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c < 0x20 || c == 0x7F) {
      wchar_t code[8];
      swprintf(code, 8, L"\\x%02X", static_cast<unsigned>(c));
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

class UpdateAction : public main_controller::Action {
 public:
  explicit UpdateAction(bool product) : product_(product) {}
  void run(main_controller& c) override {
    if (product_) {
      global_log::write(1, "Product update via Common Tray");
      c.update_via_common_tray();
    } else {
      global_log::write(1, "Updating defs");
      c.start_user_definitions_update();
    }
  }

 private:
  bool product_;
};

class LaunchUpdateAction : public main_controller::Action {
 public:
  explicit LaunchUpdateAction(int and_scan) : and_scan_(and_scan) {}
  void run(main_controller& c) override { c.start_update(and_scan_); }

 private:
  int and_scan_;
};

class CancelUpdateAction : public main_controller::Action {
 public:
  void run(main_controller& c) override { c.cancel_update(); }
};

class MailAttachmentDeletedAction : public main_controller::Action {
 public:
  explicit MailAttachmentDeletedAction(std::wstring line) : line_(std::move(line)) {}
  void run(main_controller& c) override { c.on_attach_deleted(line_); }

 private:
  std::wstring line_;
};

}  // namespace

bool main_controller::perform_command(const std::wstring& command_line) {
  if (command_line.empty()) return false;
  global_log::instance().print_w(1, L"processing command line: %s", printable(command_line).c_str());
  std::size_t rest = 0;
  const std::wstring token = lower(first_token(command_line, &rest));
  action_ptr queued;
  if (token == L"/product_update") {
    queued = action_ptr(new UpdateAction(true));
  } else if (token == L"/defs_update") {
    queued = action_ptr(new UpdateAction(false));
  } else if (token == L"/update") {
    queued = action_ptr(new LaunchUpdateAction(0));
  } else if (token == L"/update_sw_and_defs") {
    m_update_product_after_defs = true;
    queued = action_ptr(new LaunchUpdateAction(0));
  } else if (token == L"/update_and_scan") {
    queued = action_ptr(new LaunchUpdateAction(1));
  } else if (token == L"/cancelupdate") {
    queued = action_ptr(new CancelUpdateAction);
  } else if (token == L"/attach_deleted") {
    queued = action_ptr(new MailAttachmentDeletedAction(command_line));
  } else if (token == L"/translate") {
    m_translator.load(m_program_folder + L"Languages\\", config::product(config::product_cfg_path()).language());
    m_translator.translate_tree(L"");
    if (m_protection_popup) m_protection_popup->retranslate();
    if (m_tray_icon) update_tray_state();
  } else if (token == L"/scan") {
    std::wstring path = command_line.substr(rest);
    const auto first = path.find_first_not_of(L" \t\n\r");
    path = first == std::wstring::npos ? L"" : path.substr(first, path.find_last_not_of(L" \t\n\r") - first + 1);
    const auto inner = path.find_first_not_of(L'"');
    path = inner == std::wstring::npos ? L"" : path.substr(inner, path.find_last_not_of(L'"') - inner + 1);
    // A switch without a path would scan nothing (or, to the engine, everything): it is not queued.
    if (path.empty()) {
      global_log::info("/scan without a path ignored");
    } else {
      m_scan_paths.insert(path);
      m_scan_paths_stopwatch = replay::stopwatch(true);
    }
  } else if (token == L"/quit") {
    PostQuitMessage(0);
    return true;
  } else if (token == L"/msg") {
    show_html_notification(L"This is a test message. Have a nice day.");
    return true;
  } else {
    global_log::info_w(L"specified command is not recognized: %s", printable(token).c_str());
  }
  if (queued) schedule(queued);
  return false;
}

void main_controller::run_scheduled_actions() {
  // An action that pumps messages may let a relayed line in, which runs the queue again: the outer run goes on.
  if (m_running_actions) return;
  m_running_actions = true;
  struct done {
    bool& flag;
    ~done() { flag = false; }
  } running{m_running_actions};
  while (!m_scheduled_actions.empty()) {
    const action_ptr head = m_scheduled_actions.front();
    try {
      head->run(*this);
    } catch (...) {
      global_log::report_exception("scheduled actions: ", global_log::instance());
      if (++m_head_action_failures < max_action_attempts) return;  // tried again at the next call
      global_log::error("scheduled actions: dropped after %d failed attempts", m_head_action_failures);
    }
    m_head_action_failures = 0;
    if (!m_scheduled_actions.empty() && m_scheduled_actions.front() == head) m_scheduled_actions.pop_front();
  }
}

void main_controller::on_attach_deleted(const std::wstring& line) {
  std::size_t rest = 0;
  const std::wstring token = first_token(line, &rest);
  // The switch was matched without regard to case when it was queued; it is the same switch here.
  if (lower(token) != L"/attach_deleted") {
    global_log::instance().print_w(3, L"Unexpected command <%s> in on_attach_deleted(%s)", printable(token).c_str(),
                                   printable(line).c_str());
    return;
  }
  std::wstring text = line.substr(rest);
  text.erase(0, text.find_first_not_of(L" \t"));
  // The text comes from a mail's sender: pugixml's default parse expands no entity of a DOCTYPE and reads no
  // outside file, and the two fields are read as text only.
  pugi::xml_document document;
  const std::string utf8 = replay::unicode::to_narrow(text, CP_UTF8);
  if (!document.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8)) {
    global_log::instance().print_w(3, L"Failed to parse xml <%s>", printable(text).c_str());
    return;
  }
  pugi::xml_node file_node, infection_node, root;
  if (!xml::select_single_node(document, L"/r/file", file_node) ||
      !xml::select_single_node(document, L"/r/infection", infection_node) ||
      !xml::select_single_node(document, L"/r", root)) {
    global_log::instance().print_w(3, L"Failed to find <file> node in <%s>", printable(text).c_str());
    return;
  }
  // The warning's text ends with a line break in the language file: the file name then starts the next line.
  const std::wstring warning = shell_text(m_translator.translate(L"MAIL_FOREHEAD_WARNING"));
  const bool ends_line = !warning.empty() && (warning.back() == L'\n' || warning.back() == L'\r');
  // One notice names every attachment deleted from one mail: the n-th <file> goes with the n-th <infection>, a
  // line each. After the first, only whole lines that fit the balloon are shown, and "..." tells of the rest.
  // The names are the mail sender's: direction controls in them are shown as marks, never obeyed, so that no
  // name can turn the rest of the sentence around.
  const auto files = xml::children(root, L"file");
  const auto infections = xml::children(root, L"infection");
  std::wstring message = warning + (ends_line ? L"" : L" ");
  bool full = false;
  const std::size_t count = std::min(files.size(), infections.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::wstring file = xml::child_value(files[i]);
    const std::wstring infection = xml::child_value(infections[i]);
    global_log::info_w(L"File name: <%s>, infection name: <%s>", printable(file).c_str(),
                       printable(infection).c_str());
    if (full) continue;
    const std::wstring line = (i == 0 ? L"" : L"\n") + trhtml::visible_name(file) + L" " +
                              shell_text(m_translator.translate(L"MAIL_FOREHEAD_INFECTED_BY")) + L" " +
                              trhtml::visible_name(infection);
    const std::size_t room = i + 1 < count ? 4 : 0;  // for the "..." should the next line not fit
    full = i > 0 && message.size() + line.size() + room > SystemTrayIcon::max_balloon_text;
    message += full ? L"\n..." : line;
  }
  if (!show_balloon(shell_text(m_translator.translate(L"MAIL_INFECTED")), message, NIIF_INFO))
    global_log::error("ERROR: Failed to show balloon. Reason of failure can't be determined at this time...");
}

void main_controller::process_scan_files_queue() {
  if (m_scan_paths.empty() || m_engine_state == 0) return;
  // More "/scan" commands may still come (one per selected file of a shell menu entry).
  if (m_scan_paths_stopwatch.elapsed_ms() < scan_paths_quiet_ms) return;
  const std::vector<std::wstring> paths(m_scan_paths.begin(), m_scan_paths.end());
  m_scan_paths.clear();
  std::wstring listed;
  for (const auto& p : paths) listed += (listed.empty() ? L"" : L"\n") + printable(p);
  global_log::instance().print_w(1, L"Processing scan files queue:\n\n%s", listed.c_str());
  if (m_engine_state == av::scanning_memory || m_engine_state == av::scanning_files) {
    global_log::error("Scanning in progress! Can't scan at the moment");
    show_balloon(config::product_name(), shell_text(m_translator.translate(L"SCAN_PROGRESS_ERROR")), NIIF_WARNING);
    return;
  }
  global_log::write(1, "Launching scan...");
  global_log::info("process_scan_files_queue(): Detect viruses %d, detect spyware %d", 1, 1);
  start_tray_scan(paths);
}

void main_controller::start_tray_scan(const std::vector<std::wstring>& paths) {
  av::scan_settings s;
  s.scan_memory = false;
  s.scan_local_machine = false;
  s.paths = paths;
  s.detect_spyware = true;
  s.detect_viruses = true;
  m_engine->start_scanning(s);
  reset_current_scan();
  m_current_scan->launched_by_tray = true;
}

}  // namespace tray
