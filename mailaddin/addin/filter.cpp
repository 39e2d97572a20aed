#include "mailaddin/addin/filter.h"

#include <outlook.h>

#include <algorithm>
#include <set>
#include <string_view>

#include "core/config/config_base.h"
#include "core/config/folders.h"
#include "core/config/protection.h"
#include "foundation/coding.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "foundation/gui/window_class.h"
#include "foundation/locks.h"
#include "foundation/log/global_log.h"
#include "foundation/log/proxy.h"
#include "foundation/unicode/unicode.h"
#include "mailaddin/addin/forehead.h"
#include "mailaddin/addin/localization.h"
#include "mailaddin/addin/redemption_manager.h"
#include "mailaddin/mime/codings.h"

namespace {

const replay::gui::window_class& processor_class() {
  static auto* cls = new replay::gui::window_class(L"DNOutlook_mail_items_processor");  // once per process
  return *cls;
}

constexpr wchar_t fallback_prefix[] = L"*** INFECTED ***";
constexpr wchar_t not_scanned_prefix[] = L"*** NOT SCANNED ***";
constexpr UINT_PTR retry_timer_id = 2;
constexpr UINT_PTR pending_timer_id = 3;
constexpr DWORD pending_tick_ms = 10;  // the pending list's mail is looked up one per tick

// The subject prefix of a cured mail in the user's language: "MAIL_INFECTED" with the product's name; empty when
// the language has none.
std::wstring translated_prefix() {
  try {
    std::wstring text = localization::instance().text(L"MAIL_INFECTED");
    for (auto at = text.find(L"|ProductName|"); at != std::wstring::npos; at = text.find(L"|ProductName|", at))
      text.replace(at, 13, config::product_name());
    return text;
  } catch (...) {
    global_log::report_exception("MAIL_INFECTED text unavailable", global_log::instance());
    return {};
  }
}

// Starts (or resets) the window's timer; throws "failed to create timer (0x%08X)".
void start_timer(HWND window, UINT_PTR id, DWORD period_ms) {
  if (SetTimer(window, id, period_ms, nullptr) == 0)
    throw replay::exception("failed to create timer (0x%08X)", static_cast<unsigned>(GetLastError()));
}

// The entry id of the mail's store; empty when it cannot be told.
std::wstring store_of(_MailItem* mail) {
  try {
    CComPtr<MAPIFolder> folder;
    if (CComPtr<IDispatch> parent = mail->GetParent(); parent && SUCCEEDED(parent.QueryInterface(&folder)))
      return folder->GetStoreID();
  } catch (...) {
  }
  return {};
}

}  // namespace

MailItemsProcessor::MailItemsProcessor(replay::log::dispatcher& log) : log_(log) {
  create_top_level(processor_class());
}

MailItemsProcessor::~MailItemsProcessor() {
  stop_timer();
  destroy();
  queue_.clear();
}

void MailItemsProcessor::add(const std::vector<CComPtr<IDispatch>>& items) {
  for (const auto& item : items) queue_.push_back(item);
  if (!timer_) {
    start_timer(hwnd(), 1, 10);
    timer_ = true;
  }
}

void MailItemsProcessor::stop_timer() {
  if (timer_ && hwnd() != nullptr) KillTimer(hwnd(), 1);
  timer_ = false;
}

LRESULT MailItemsProcessor::handle_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // No structured exceptions here: a fault ends the mail client through the crash hook.
  return message_handler(hwnd, msg, wparam, lparam);
}

LRESULT MailItemsProcessor::message_handler(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_TIMER) {
    try {
      on_timer();
      return 0;
    } catch (...) {
      global_log::report_exception("MailItemsProcessor::message_handler", global_log::instance());
    }
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void MailItemsProcessor::on_timer() {
  if (!queue_.empty()) {
    CComPtr<IDispatch> item = queue_.front();
    queue_.pop_front();
    try {
      process(item.get());
    } catch (...) {
      global_log::report_exception("processing failed", global_log::instance());
    }
    if (!queue_.empty()) return;
  }
  stop_timer();
  done();
}

Filter::Task::Task(HWND window, std::int32_t id, IDispatch* item, bool classify, av::sync_engine& engine,
                   std::set<std::wstring> slow)
    : window_(window), classify_(classify), id_(id), slow_(std::move(slow)), engine_(engine) {
  CComPtr<_MailItem> mail;
  com_check(item->QueryInterface(_MailItem::iid, reinterpret_cast<void**>(&mail)));
  mail->Save();
  auto& manager = redemption_manager::instance();
  attachments_ = manager.get_attachments(item, attachments_listed_);
  mail_name_ = manager.message_id(item);
}

std::wstring Filter::infection_name(const av::infection& record) {
  if (!record.name.empty()) return record.name;
  std::wstring joined;
  for (const auto& d : record.details) joined += d + L";";
  const auto b = joined.find_first_not_of(L';');
  if (b == std::wstring::npos) return {};
  return joined.substr(b, joined.find_last_not_of(L';') - b + 1);
}

void Filter::Task::run(replay::log::dispatcher& log, background_worker_win_msg& worker) {
  auto result = std::make_unique<score_result>();
  result->mail_name = mail_name_;
  result->attachments_listed = attachments_listed_;
  result->slow_names = slow_;
  for (const auto& a : attachments_) result->attachment_names.push_back(a.name);
  result->statuses.assign(attachments_.size(), attachment_status::not_scanned);
  // Unique within the mail: a late report for one attachment must never settle the scan of its namesake.
  std::vector<std::wstring> objects;
  std::set<std::wstring> used;
  for (std::size_t i = 0; i < attachments_.size(); ++i) {
    std::wstring object = mail_name_ + L"::" + attachments_[i].name;
    if (!used.insert(av::scan_object_name(object)).second) object += L"::" + std::to_wstring(i + 1);
    objects.push_back(std::move(object));
  }
  std::vector<std::wstring> found(attachments_.size());  // the infection found in each
  // Those that were slow in an earlier pass go last, so that each pass gives the others their verdicts.
  std::vector<std::size_t> order;
  for (int slow = 0; slow < 2; ++slow)
    for (std::size_t i = 0; i < attachments_.size(); ++i)
      if (attachments_[i].read && (slow_.count(attachments_[i].name) != 0) == (slow == 1)) order.push_back(i);
  try {
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::size_t i = order[k];
      const auto& a = attachments_[i];
      av::infection record;
      bool waited_out = false;
      const av::scan_verdict verdict =
          engine_.scan(objects[i], a.bytes.data(), static_cast<std::uint32_t>(a.bytes.size()), &record,
                       worker.stop_event(), &waited_out);
      if (verdict == av::scan_verdict::not_scanned) {
        result->engine_unavailable = true;  // slow: each attachment still gets its own verdict or none
      } else if (verdict == av::scan_verdict::infected) {
        result->statuses[i] = attachment_status::infected;
        found[i] = infection_name(record);
      } else {
        result->statuses[i] = attachment_status::clean;
      }
      if (waited_out) {
        result->slow_names.insert(a.name);
        // The pass has spent its time: what is left waits for the mail's next try, not the mail behind it.
        if (k + 1 < order.size()) {
          result->engine_unavailable = true;
          log.print_w(3, L"%s: %d attachments wait for the next try after a slow one.", mail_name_.c_str(),
                      static_cast<int>(order.size() - k - 1));
        }
        break;
      }
    }
  } catch (...) {
    global_log::report_exception_w(L"score failed on " + mail_name_, log);
    result->engine_unavailable = true;
  }
  // The infected numbers ascend, whatever order the attachments were scanned in.
  for (std::size_t i = 0; i < attachments_.size(); ++i) {
    if (result->statuses[i] != attachment_status::infected) continue;
    result->infected_numbers.push_back(static_cast<std::int32_t>(i + 1));
    result->infected_names.push_back(attachments_[i].name);
    result->infections.push_back(found[i]);
  }
  score_result* raw = result.release();
  if (!worker.post(window_, FILTER_RESULT_MSG, reinterpret_cast<WPARAM>(raw), id_)) {
    delete raw;
    log.write("can't deliver notification, destination window already destroyed", 0);
  }
}

Filter::Filter(background_worker_win_msg& worker, replay::log::dispatcher& caller_log, bool classify)
    : MailItemsProcessor(own_log_), worker_(worker), classify_(classify) {
  own_log_.add_listener(new replay::log::proxy(caller_log, ""));
  mapi_ = std::make_unique<mapi_session>();
  engine_ = std::make_unique<av::sync_engine>();
  worker_.register_window(hwnd());
}

Filter::~Filter() {
  worker_.unregister_window(hwnd());
  if (retry_timer_ && hwnd() != nullptr) KillTimer(hwnd(), retry_timer_id);
  if (pending_timer_ && hwnd() != nullptr) KillTimer(hwnd(), pending_timer_id);
  try {
    save_pending();
  } catch (...) {
    global_log::report_exception("pending mail not kept", global_log::instance());
  }
  retries_.clear();
  forehead_text::destroy_instance();
  engine_.reset();
  mapi_.reset();
  tasks_.clear();
  // Results the worker posted before the window was unregistered are still in the queue: free them.
  MSG msg;
  while (hwnd() != nullptr && PeekMessageW(&msg, hwnd(), FILTER_RESULT_MSG, FILTER_RESULT_MSG, PM_REMOVE))
    delete reinterpret_cast<score_result*>(msg.wParam);
}

LRESULT Filter::message_handler(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == FILTER_RESULT_MSG) {
    try {
      return on_score_result(reinterpret_cast<score_result*>(wparam), static_cast<std::int32_t>(lparam));
    } catch (...) {
      global_log::report_exception("Filter::message_handler", global_log::instance());
    }
  }
  if (msg == WM_TIMER && (wparam == retry_timer_id || wparam == pending_timer_id)) {
    try {
      if (wparam == retry_timer_id)
        on_retry_timer();
      else
        on_pending_timer();
    } catch (...) {
      global_log::report_exception("Filter::message_handler", global_log::instance());
    }
    return 0;
  }
  return MailItemsProcessor::message_handler(hwnd, msg, wparam, lparam);
}

void Filter::process_mail_item(IDispatch* item) {
  std::int32_t id = 0;
  pass_state pass;  // a retried item carries its try while it waits in the queue
  if (auto it = queued_passes_.find(item); it != queued_passes_.end()) {
    pass = std::move(it->second);
    queued_passes_.erase(it);
  }
  CComPtr<_MailItem> mail;
  try {
    const HRESULT hr = item->QueryInterface(_MailItem::iid, reinterpret_cast<void**>(&mail));
    if (hr == E_NOINTERFACE) return;
    com_check(hr);
    id = ++counter_;
    tasks_[id] = item;
    task_passes_[id] = pass;
    background_worker_win_msg::task_ptr task = new Task(hwnd(), id, item, classify_, *engine_, pass.slow);
    worker_.queue(task);
  } catch (...) {
    global_log::report_exception("Filter::process_mail_item", global_log::instance());
    if (id == 0) return;
    tasks_.erase(id);
    task_passes_.erase(id);
    own_log_.write("mail not scanned", 3);
    // Its task could not be made (the item could not be saved, or its helper objects not read): like any mail
    // without a verdict it is tried again later, and marked when it never gets one.
    score_result none;
    none.attachments_listed = false;
    try {
      none.mail_name = mail->GetEntryID();
    } catch (...) {
    }
    try {
      retry_or_mark(item, none, pass);
    } catch (...) {
      global_log::report_exception("Filter::process_mail_item", global_log::instance());
    }
  }
}

int Filter::on_score_result(score_result* raw, std::int32_t task_id) {
  std::unique_ptr<score_result> result(raw);
  try {
    CComPtr<IDispatch> item;
    bool known = false;
    pass_state pass;
    if (auto it = tasks_.find(task_id); it != tasks_.end()) {
      item = it->second;
      known = true;
      tasks_.erase(it);
    }
    if (auto it = task_passes_.find(task_id); it != task_passes_.end()) {
      pass = std::move(it->second);
      task_passes_.erase(it);
    }
    const auto count = static_cast<int>(result->attachment_names.size());
    const bool complete = result->complete();
    if (result->infected())
      own_log_.print_w(0, L"[INFECTED] %s email has %d attachments.", result->mail_name.c_str(), count);
    else if (complete)
      own_log_.print_w(0, L"[OK] %s email has %d attachments.", result->mail_name.c_str(), count);
    else
      own_log_.print_w(3, L"[NOT SCANNED] %s email has %d attachments.", result->mail_name.c_str(), count);
    if (!result->attachments_listed)
      own_log_.print_w(3, L"The attachments of %s could not be read: the mail was not scanned.",
                       result->mail_name.c_str());
    if (!result->infected()) {
      for (int n = 1; n <= count; ++n) {
        const std::wstring& name = result->attachment_names[static_cast<std::size_t>(n - 1)];
        if (result->status(n) == attachment_status::clean)
          own_log_.print_w(0, L"Attachment %d \"%s\" is Ok.", n, name.c_str());
        else
          own_log_.print_w(3, L"Attachment %d \"%s\" was not scanned.", n, name.c_str());
      }
    }
    if (!known) {
      if (!result->infected()) return 0;
      own_log_.print(0, "score result ignored - task %d was cancelled", task_id);
      return 1;
    }
    if (!item) {
      if (result->infected()) own_log_.write("unable to move - it's not a mail item", 0);
      return 0;
    }
    bool cured = true;
    if (result->infected()) {
      try {
        cured = cure(item.get(), *result);
      } catch (...) {
        // A step of the cure failed: the mail is not cured. Its next try and its mark take the stored mail afresh,
        // so that neither saves what the failed steps left unsaved in this item.
        global_log::report_exception("score result processing failed", global_log::instance());
        cured = false;
        item = stored_mail(item);
      }
    }
    if (!complete || !cured) retry_or_mark(item, *result, pass, !cured);
  } catch (...) {
    global_log::report_exception("score result processing failed", global_log::instance());
  }
  return 0;
}

void Filter::retry_or_mark(const CComPtr<IDispatch>& item, const score_result& result, const pass_state& pass,
                           bool cure_failed) {
  const bool may_help = cure_failed || result.engine_unavailable || !result.attachments_listed;
  if (may_help && pass.attempt < max_attempts_) {
    own_log_.print_w(3, L"%s will be scanned again in %u seconds (try %d of %d).", result.mail_name.c_str(),
                     retry_delay_ms_ / 1000, pass.attempt + 1, max_attempts_);
    pass_state next{pass.attempt + 1, pass.slow};
    next.slow.insert(result.slow_names.begin(), result.slow_names.end());
    retries_.push_back({item, std::move(next), GetTickCount() + retry_delay_ms_});
    if (!retry_timer_) {
      start_timer(hwnd(), retry_timer_id, retry_delay_ms_ > 0 ? retry_delay_ms_ : 1);
      retry_timer_ = true;
    }
    return;
  }
  auto& manager = redemption_manager::instance();
  if (cure_failed) {
    own_log_.print_w(3, L"%s keeps its infected attachments: its subject is marked.", result.mail_name.c_str());
    manager.prefix_subject(item.get(), fallback_prefix, fallback_prefix);
  }
  if (!result.complete()) {
    own_log_.print_w(3, L"%s has attachments without a verdict: its subject is marked.", result.mail_name.c_str());
    manager.prefix_subject(item.get(), not_scanned_prefix, not_scanned_prefix);
  }
}

void Filter::on_retry_timer() {
  // Every retry that is due goes to the queue; the timer then waits for the next one, or stops.
  const DWORD now = GetTickCount();
  std::vector<CComPtr<IDispatch>> due;
  for (auto it = retries_.begin(); it != retries_.end();) {
    if (static_cast<std::int32_t>(now - it->due) >= 0) {
      queued_passes_[it->item.get()] = it->next;
      due.push_back(it->item);
      it = retries_.erase(it);
    } else {
      ++it;
    }
  }
  KillTimer(hwnd(), retry_timer_id);
  retry_timer_ = false;
  if (!retries_.empty()) {
    DWORD next = retries_.front().due - now;
    for (const auto& r : retries_) next = std::min(next, static_cast<DWORD>(std::max<std::int32_t>(0, r.due - now)));
    if (SetTimer(hwnd(), retry_timer_id, next > 0 ? next : 1, nullptr) != 0) retry_timer_ = true;
  }
  if (!due.empty()) add(due);
}

bool Filter::cure(IDispatch* item, const score_result& result) {
  auto& manager = redemption_manager::instance();
  std::wstring entry_id;
  try {
    CComPtr<_MailItem> mail;
    com_check(item->QueryInterface(_MailItem::iid, reinterpret_cast<void**>(&mail)));
    entry_id = mail->GetEntryID();
  } catch (...) {
    // Nothing was changed: the mail is tried again, and marked when its cure never gets this far.
    global_log::report_exception("score result processing failed", global_log::instance());
    return false;
  }

  bool removal_failed = false;
  std::vector<std::int32_t> removed;
  try {
    removed = manager.remove_infected_attachments(item, result);
  } catch (...) {
    removal_failed = true;
    global_log::report_exception("score result processing failed", global_log::instance());
  }
  // The block names what was deleted, and under its own warning what is still in the mail.
  std::vector<std::wstring> names, infections;
  kept_infected kept;
  kept.unverified = !result.complete();  // the block must not say that the system is safe
  for (std::size_t k = 0; k < result.infected_numbers.size(); ++k) {
    const bool gone = std::find(removed.begin(), removed.end(), result.infected_numbers[k]) != removed.end();
    (gone ? names : kept.names).push_back(result.infected_names[k]);
    (gone ? infections : kept.infections).push_back(result.infections[k]);
  }
  bool local_used = false;
  bool block_failed = removal_failed;
  bool marked_before = false;
  if (!removal_failed) {
    try {
      marked_before = !add_forehead(item, names, infections, local_used, kept);
    } catch (...) {
      block_failed = true;
      local_used = false;
      global_log::report_exception("score result processing failed", global_log::instance());
    }
  }
  // An earlier pass wrote the block and the subject, and nothing they say turned false (add_forehead adds a
  // further block only to name an infected attachment that stays).
  if (marked_before && kept.empty()) return true;
  // The translated prefix says that the virus was removed: only when every infected attachment is gone. Where
  // one stays, it gives way to "*** INFECTED ***" (an earlier pass may have written it).
  const std::wstring translated = local_used || !kept.empty() ? translated_prefix() : std::wstring();
  const std::wstring prefix = local_used && kept.empty() && !translated.empty() ? translated : fallback_prefix;
  const std::wstring replaced = kept.empty() ? std::wstring() : translated;
  // After a failed step the item may hold unsaved, half-made changes: the subject goes onto the stored mail.
  const CComPtr<IDispatch> target = block_failed ? stored_mail(item, entry_id) : CComPtr<IDispatch>(item);
  manager.prefix_subject(target.get(), prefix, fallback_prefix, replaced);
  return true;
}

CComPtr<IDispatch> Filter::stored_mail(const CComPtr<IDispatch>& item, std::wstring entry_id) {
  const CComPtr<_NameSpace> name_space = redemption_manager::instance().name_space();
  if (!name_space) return item;
  try {
    CComPtr<_MailItem> mail;
    com_check(item->QueryInterface(_MailItem::iid, reinterpret_cast<void**>(&mail)));
    if (entry_id.empty()) entry_id = mail->GetEntryID();
    // In the mail's own store when it can be told (with an entry id alone a client may look in its default store
    // only).
    if (CComPtr<IDispatch> stored = name_space->GetItemFromID(entry_id, store_of(mail))) return stored;
  } catch (...) {
    global_log::report_exception("score result processing failed", global_log::instance());
  }
  return item;
}

namespace {

constexpr DWORD max_pending_bytes = 2 * 1024 * 1024;  // far above max_pending real entries
constexpr unsigned logged_unreadable = 10;            // unreadable lines logged one by one; the rest are counted
constexpr unsigned logged_gone = 10;                  // the same for mail found gone
constexpr DWORD resume_lock_wait_ms = 1000;           // the start waits no longer for a list another client holds

std::string hex_text(const std::wstring& text) {
  return replay::coding::to_hex(replay::unicode::to_narrow(text, CP_UTF8));
}

// One line: "<try> <entry id> [<store>]", both ids hex UTF-8. False when the line cannot be read.
bool parse_pending_line(const std::string& line, Filter::pending_mail& out) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at <= line.size();) {
    const auto blank = std::min(line.find(' ', at), line.size());
    fields.push_back(line.substr(at, blank - at));
    at = blank + 1;
  }
  if (fields.size() < 2 || fields.size() > 3) return false;
  const std::string& number = fields[0];
  if (number.empty() || number.size() > 3) return false;
  int attempt = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    attempt = attempt * 10 + (c - '0');
  }
  if (attempt < 1) return false;
  try {
    out.entry_id = replay::unicode::to_wide(replay::internet::message2::hex_decode(fields[1]), CP_UTF8);
    out.store.clear();
    if (fields.size() == 3) {
      out.store = replay::unicode::to_wide(replay::internet::message2::hex_decode(fields[2]), CP_UTF8);
      if (out.store.empty()) return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  out.attempt = attempt;
  return !out.entry_id.empty();
}

// The pending list's entries in the file's order, each store and entry id once, at most Filter::max_pending of
// them. A missing file is empty; so is one that cannot be read, which sets `readable` false (and is logged). What
// is left out is logged by count (the first unreadable lines one by one).
std::vector<Filter::pending_mail> read_pending(const std::wstring& path, bool& readable) {
  std::vector<Filter::pending_mail> out;
  readable = true;
  auto& log = global_log::instance();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      readable = false;
      log.print(3, "pending mail list: cannot be read (0x%08X)", static_cast<unsigned>(code));
    }
    return out;
  }
  std::string text;
  char buffer[65536];
  DWORD read = 0;
  bool cut = false;
  for (;;) {
    if (!ReadFile(file, buffer, sizeof(buffer), &read, nullptr)) {
      readable = false;
      log.print(3, "pending mail list: cannot be read (0x%08X)", static_cast<unsigned>(GetLastError()));
      CloseHandle(file);
      return out;
    }
    if (read == 0) break;
    if (text.size() + read > max_pending_bytes) {
      text.append(buffer, max_pending_bytes - text.size());
      cut = true;
      break;
    }
    text.append(buffer, read);
  }
  CloseHandle(file);
  if (cut) {
    // The list's end is not read: its last line may be cut short (no line end at all: nothing is whole).
    const auto last = text.rfind('\n');
    text.erase(last == std::string::npos ? 0 : last + 1);
  }
  std::set<std::pair<std::wstring, std::wstring>> seen;
  unsigned number = 0, unreadable = 0, repeated = 0, beyond = 0;
  Filter::pending_mail entry;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    ++number;
    if (out.size() >= Filter::max_pending) {
      ++beyond;
      continue;
    }
    if (!parse_pending_line(std::string(line), entry)) {
      if (++unreadable <= logged_unreadable) log.print(3, "pending mail list: line %u unreadable, left out", number);
      continue;
    }
    if (!seen.emplace(entry.store, entry.entry_id).second) {
      ++repeated;
      continue;
    }
    out.push_back(entry);
  }
  if (unreadable > logged_unreadable)
    log.print(3, "pending mail list: %u unreadable lines in all, left out", unreadable);
  if (repeated > 0) log.print(3, "pending mail list: %u repeated entries left out", repeated);
  if (beyond > 0)
    log.print(3, "pending mail list: %u lines past the first %u mails left out", beyond,
              static_cast<unsigned>(Filter::max_pending));
  if (cut) log.print(3, "pending mail list: longer than %u bytes, the rest left out", max_pending_bytes);
  return out;
}

// The pending list's named mutex: every mail client of the user reads, merges and writes the list under it.
std::unique_ptr<replay::real_mutex> pending_list_mutex() {
  return std::make_unique<replay::real_mutex>(config::mutex_name(Filter::pending_list_path()));
}

}  // namespace

std::wstring Filter::pending_list_path() { return config::user_data_folder() + L"Outlook pending mail.txt"; }

void Filter::save_pending() {
  // The list to write: this filter's mail first (its mail in hand, then its entries not looked up yet), then the
  // earlier list's. items[k] is the mail of entry k when it is in hand.
  std::vector<Filter::pending_mail> pending;
  std::vector<CComPtr<IDispatch>> items;
  std::set<std::pair<std::wstring, std::wstring>> listed;
  const auto add_entry = [&](Filter::pending_mail entry, CComPtr<IDispatch> item) {
    if (!entry.entry_id.empty() && listed.emplace(entry.store, entry.entry_id).second) {
      pending.push_back(std::move(entry));
      items.push_back(std::move(item));
    }
  };
  std::vector<CComPtr<IDispatch>> without_id;  // mail in hand whose entry id cannot be read
  const auto keep = [&](IDispatch* item, int attempt) {
    CComPtr<_MailItem> mail;
    const HRESULT hr = item->QueryInterface(_MailItem::iid, reinterpret_cast<void**>(&mail));
    if (hr == E_NOINTERFACE) return;  // not a mail: never scanned
    try {
      com_check(hr);
      Filter::pending_mail entry{{}, mail->GetEntryID(), attempt};
      entry.store = store_of(mail);  // without it the mail is looked up in every open store at the next start
      add_entry(std::move(entry), item);
    } catch (...) {
      global_log::report_exception("pending mail not kept", global_log::instance());
      without_id.push_back(item);
    }
  };
  for (const auto& item : queued_items()) {
    const auto it = queued_passes_.find(item.get());
    keep(item.get(), it == queued_passes_.end() ? 1 : it->second.attempt);
  }
  for (const auto& [id, item] : tasks_) {
    const auto it = task_passes_.find(id);
    keep(item.get(), it == task_passes_.end() ? 1 : it->second.attempt);
  }
  for (const auto& r : retries_) keep(r.item.get(), r.next.attempt);
  for (const auto& p : pending_) add_entry(p, {});
  for (const auto& p : waiting_for_store_) add_entry(p, {});
  for (const auto& p : lookups_failed_) add_entry(p, {});
  if (!without_id.empty()) mark_not_kept(without_id, {}, "their entry ids cannot be read");
  if (pending.empty()) return;  // a list not yet taken up (by a filter that never got that far) stays
  const std::size_t ours = pending.size();

  std::size_t kept = 0;  // entries written (the first ones)
  const char* why = "the pending mail list cannot be written";
  try {
    const std::wstring path = pending_list_path();
    // Another mail client may be writing the list now: read, merge and write under the list's mutex. One that
    // holds it for longer than a configuration's bound, or a mutex that cannot be had at all, does not cost this
    // client its mail: it writes without it.
    std::unique_ptr<replay::real_mutex> mutex;
    bool locked = false;
    try {
      mutex = pending_list_mutex();
      locked = mutex->acquire_for(config::lock_wait_ms);
      if (!locked) own_log_.write("the pending mail list is held by another program: written without its lock", 3);
    } catch (...) {
      global_log::report_exception("the pending mail list's lock cannot be had: written without it",
                                   global_log::instance());
    }
    replay::scope held(locked ? mutex.get() : nullptr, replay::scope::adopt);
    bool readable = true;
    for (auto& earlier : read_pending(path, readable)) add_entry(std::move(earlier), {});
    if (pending.size() > max_pending) {
      own_log_.print(3, "%u mails without a verdict not kept: the list holds %u",
                     static_cast<unsigned>(pending.size() - max_pending), static_cast<unsigned>(max_pending));
      pending.resize(max_pending);
    }
    std::string text;
    for (const auto& p : pending) {
      text += std::to_string(p.attempt) + " " + hex_text(p.entry_id);
      if (!p.store.empty()) text += " " + hex_text(p.store);
      text += "\n";
    }
    config::ensure_parent_folder(path);
    if (const DWORD code = replay::replace_file_contents(path, text))
      throw replay::exception("cannot write the pending mail list (0x%08X)", static_cast<unsigned>(code));
    own_log_.print(1, "%u mails without a verdict kept for the next start", static_cast<unsigned>(pending.size()));
    kept = pending.size();
    why = "the pending mail list is full";
  } catch (...) {
    global_log::report_exception("pending mail not kept", global_log::instance());
  }
  // This filter's mail that was not written is marked before the client lets it go. (The earlier list's entries
  // past the list's bound were another start's; they are only counted above.)
  if (kept >= ours) return;
  std::vector<CComPtr<IDispatch>> in_hand;
  std::vector<pending_mail> entries;
  for (std::size_t k = kept; k < ours; ++k) {
    if (items[k])
      in_hand.push_back(items[k]);
    else
      entries.push_back(pending[k]);
  }
  mark_not_kept(in_hand, entries, why);
}

void Filter::mark_not_kept(const std::vector<CComPtr<IDispatch>>& items, const std::vector<pending_mail>& entries,
                           const char* why) {
  own_log_.print(3, "%u mails without a verdict cannot be kept for the next start (%s): marked \"*** NOT SCANNED ***\"",
                 static_cast<unsigned>(items.size() + entries.size()), why);
  auto& manager = redemption_manager::instance();
  unsigned unmarked = 0;
  for (const auto& item : items) {
    try {
      manager.prefix_subject(item.get(), not_scanned_prefix, not_scanned_prefix);
    } catch (...) {
      ++unmarked;
    }
  }
  // Entries not looked up yet are looked up for it (in their store: one that is not open cannot be reached).
  for (const auto& entry : entries) {
    try {
      if (!pending_namespace_) throw _com_error(E_POINTER);
      manager.prefix_subject(pending_namespace_->GetItemFromID(entry.entry_id, entry.store).get(), not_scanned_prefix,
                             not_scanned_prefix);
    } catch (...) {
      ++unmarked;
    }
  }
  if (unmarked > 0) own_log_.print(3, "%u mails without a verdict neither kept nor marked", unmarked);
}

void Filter::resume_pending(_NameSpace* name_space, std::optional<std::set<std::wstring>> open_stores) {
  const std::wstring path = pending_list_path();
  std::vector<pending_mail> pending;
  {
    // A mail client that closes now may be writing the list: take it up whole, or leave it for the next start.
    auto mutex = pending_list_mutex();
    if (!mutex->acquire_for(resume_lock_wait_ms)) {
      own_log_.write("the pending mail list is held by another program: left for the next start", 3);
      return;
    }
    replay::scope held(mutex.get(), replay::scope::adopt);
    bool readable = true;
    pending = read_pending(path, readable);
    // A list that cannot be read now is left for the next start (and merged into at the close).
    if (!readable) return;
    // Taken up: the list goes before its mail is queued, so that it is not taken up twice.
    DeleteFileW(path.c_str());
  }
  open_stores_ = std::move(open_stores);
  pending_namespace_ = name_space;
  pending_.insert(pending_.end(), pending.begin(), pending.end());
  if (pending.empty()) return;
  own_log_.print(1, "%u mails pending at the last close taken up again", static_cast<unsigned>(pending.size()));
  start_pending_timer();
}

void Filter::store_opened(const std::wstring& store_id) {
  if (open_stores_) open_stores_->insert(store_id);
  bool found = false;
  for (auto it = waiting_for_store_.begin(); it != waiting_for_store_.end();) {
    if (it->store == store_id) {
      pending_.push_back(std::move(*it));
      it = waiting_for_store_.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  if (found) start_pending_timer();
}

void Filter::start_pending_timer() {
  if (!pending_.empty()) set_pending_timer(pending_tick_ms);
}

void Filter::set_pending_timer(DWORD period_ms) {
  if (pending_timer_ && pending_timer_ms_ == period_ms) return;
  start_timer(hwnd(), pending_timer_id, period_ms);
  pending_timer_ = true;
  pending_timer_ms_ = period_ms;
}

void Filter::on_pending_timer() {
  // New mail first: the list's mail is looked up only while none waits and the worker has nothing of ours.
  if (queued() > 0 || !tasks_.empty()) return;
  // One look-up per tick: each may walk a whole folder. An entry whose look-up failed waits for its next one.
  const DWORD now = GetTickCount();
  bool looked_up = false;
  DWORD next_due_ms = 0;  // the soonest look-up not due yet
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (!it->store.empty() && open_stores_ && open_stores_->count(it->store) == 0) {
      waiting_for_store_.push_back(std::move(*it));  // its store is not open (yet)
      it = pending_.erase(it);
      continue;
    }
    if (const auto wait = static_cast<std::int32_t>(it->due - now); it->failed_lookups > 0 && wait > 0) {
      if (next_due_ms == 0 || static_cast<DWORD>(wait) < next_due_ms) next_due_ms = static_cast<DWORD>(wait);
      ++it;
      continue;
    }
    pending_mail entry = std::move(*it);
    pending_.erase(it);
    look_up_pending(std::move(entry));
    looked_up = true;
    break;
  }
  if (!pending_.empty()) {
    // Only look-ups that are not due yet left: the timer sleeps until the first of them (store_opened and a
    // look-up that is due again bring the short tick back).
    set_pending_timer(looked_up || next_due_ms == 0 ? pending_tick_ms : next_due_ms);
    return;
  }
  KillTimer(hwnd(), pending_timer_id);
  pending_timer_ = false;
  if (pending_gone_ > logged_gone) own_log_.print(3, "%u mails pending at the last close are gone", pending_gone_);
  if (pending_failed_lookups_ > logged_gone)
    own_log_.print(3, "%u look-ups of mail pending at the last close failed", pending_failed_lookups_);
  pending_gone_ = 0;
  pending_failed_lookups_ = 0;
}

void Filter::look_up_pending(pending_mail entry) {
  CComPtr<IDispatch> item;
  HRESULT failure = S_OK;
  try {
    if (pending_namespace_) item = pending_namespace_->GetItemFromID(entry.entry_id, entry.store);
  } catch (const _com_error& e) {
    failure = e.Error();
  } catch (...) {
    failure = E_FAIL;
  }
  if (item) {
    queued_passes_[item.get()] = pass_state{entry.attempt, {}};
    add({item});
    return;
  }
  if (failure == S_OK || failure == MAPI_E_NOT_FOUND) {
    if (++pending_gone_ <= logged_gone)
      own_log_.print_w(3, L"Mail %s pending at the last close is gone.", entry.entry_id.c_str());
    return;
  }
  // The look-up failed, not the mail: it is tried again after the retry delay, and after its last look-up kept for
  // the next start.
  const bool logged = ++pending_failed_lookups_ <= logged_gone;
  if (++entry.failed_lookups < max_pending_lookups) {
    if (logged)
      own_log_.print_w(3,
                       L"Mail %s pending at the last close could not be looked up (0x%08X): look-up %d of %d, "
                       L"tried again in %u seconds.",
                       entry.entry_id.c_str(), static_cast<unsigned>(failure), entry.failed_lookups,
                       max_pending_lookups, retry_delay_ms_ / 1000);
    entry.due = GetTickCount() + retry_delay_ms_;
    pending_.push_back(std::move(entry));
  } else {
    if (logged)
      own_log_.print_w(3,
                       L"Mail %s pending at the last close could not be looked up (0x%08X) in %d look-ups: kept "
                       L"for the next start.",
                       entry.entry_id.c_str(), static_cast<unsigned>(failure), max_pending_lookups);
    lookups_failed_.push_back(std::move(entry));
  }
}
