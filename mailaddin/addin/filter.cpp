#include "mailaddin/addin/filter.h"

#include <outlook.h>

#include <algorithm>
#include <set>

#include "core/config/folders.h"
#include "foundation/exception.h"
#include "foundation/gui/window_class.h"
#include "foundation/log/global_log.h"
#include "foundation/log/proxy.h"
#include "mailaddin/addin/forehead.h"
#include "mailaddin/addin/localization.h"
#include "mailaddin/addin/redemption_manager.h"

namespace {

const replay::gui::window_class& processor_class() {
  static auto* cls = new replay::gui::window_class(L"DNOutlook_mail_items_processor");  // once per process
  return *cls;
}

constexpr wchar_t fallback_prefix[] = L"*** INFECTED ***";
constexpr wchar_t not_scanned_prefix[] = L"*** NOT SCANNED ***";
constexpr UINT_PTR retry_timer_id = 2;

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
    if (SetTimer(hwnd(), 1, 10, nullptr) == 0)
      throw replay::exception("failed to create timer (0x%08X)", static_cast<unsigned>(GetLastError()));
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

Filter::Task::Task(HWND window, std::int32_t id, IDispatch* item, bool classify, av::sync_engine& engine)
    : window_(window), classify_(classify), id_(id), engine_(engine) {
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
  for (const auto& a : attachments_) result->attachment_names.push_back(a.name);
  result->statuses.assign(attachments_.size(), attachment_status::not_scanned);
  std::size_t i = 0;
  try {
    std::set<std::wstring> used;
    for (; i < attachments_.size(); ++i) {
      const auto& a = attachments_[i];
      const auto number = static_cast<std::int32_t>(i + 1);
      if (!a.read) continue;  // its bytes could not be had: not scanned
      // Unique within the mail: a late report for one attachment must never settle the scan of its namesake.
      std::wstring object = mail_name_ + L"::" + a.name;
      if (!used.insert(av::scan_object_name(object)).second) object += L"::" + std::to_wstring(number);
      av::infection record;
      const av::scan_verdict verdict = engine_.scan(object, a.bytes.data(), static_cast<std::uint32_t>(a.bytes.size()),
                                                    &record, worker.stop_event());
      if (verdict == av::scan_verdict::not_scanned) {
        result->engine_unavailable = true;  // slow: each attachment still gets its own verdict or none
        continue;
      }
      if (verdict == av::scan_verdict::infected) {
        result->statuses[i] = attachment_status::infected;
        result->infected_numbers.push_back(number);
        result->infections.push_back(infection_name(record));
        result->infected_names.push_back(a.name);
      } else {
        result->statuses[i] = attachment_status::clean;
      }
    }
  } catch (...) {
    global_log::report_exception_w(L"score failed on " + mail_name_, log);
    result->engine_unavailable = true;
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
  if (msg == WM_TIMER && wparam == retry_timer_id) {
    try {
      on_retry_timer();
    } catch (...) {
      global_log::report_exception("Filter::message_handler", global_log::instance());
    }
    return 0;
  }
  return MailItemsProcessor::message_handler(hwnd, msg, wparam, lparam);
}

void Filter::process_mail_item(IDispatch* item) {
  std::int32_t id = 0;
  int attempt = 1;  // a retried item carries the number of its try while it waits in the queue
  if (auto it = queued_attempts_.find(item); it != queued_attempts_.end()) {
    attempt = it->second;
    queued_attempts_.erase(it);
  }
  try {
    CComPtr<_MailItem> mail;
    const HRESULT hr = item->QueryInterface(_MailItem::iid, reinterpret_cast<void**>(&mail));
    if (hr == E_NOINTERFACE) return;
    com_check(hr);
    id = ++counter_;
    tasks_[id] = item;
    task_attempts_[id] = attempt;
    background_worker_win_msg::task_ptr task = new Task(hwnd(), id, item, classify_, *engine_);
    worker_.queue(task);
  } catch (...) {
    global_log::report_exception("Filter::process_mail_item", global_log::instance());
    if (id != 0) {
      tasks_.erase(id);
      task_attempts_.erase(id);
      own_log_.write("mail not scanned", 3);
    }
  }
}

int Filter::on_score_result(score_result* raw, std::int32_t task_id) {
  std::unique_ptr<score_result> result(raw);
  try {
    CComPtr<IDispatch> item;
    bool known = false;
    int attempt = 1;
    if (auto it = tasks_.find(task_id); it != tasks_.end()) {
      item = it->second;
      known = true;
      tasks_.erase(it);
    }
    if (auto it = task_attempts_.find(task_id); it != task_attempts_.end()) {
      attempt = it->second;
      task_attempts_.erase(it);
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
    if (result->infected()) {
      try {
        cure(item.get(), *result);
      } catch (...) {
        global_log::report_exception("score result processing failed", global_log::instance());
      }
    }
    if (!complete) retry_or_mark(item, *result, attempt);
  } catch (...) {
    global_log::report_exception("score result processing failed", global_log::instance());
  }
  return 0;
}

void Filter::retry_or_mark(const CComPtr<IDispatch>& item, const score_result& result, int attempt) {
  const bool may_help = result.engine_unavailable || !result.attachments_listed;
  if (may_help && attempt < max_attempts_) {
    own_log_.print_w(3, L"%s will be scanned again in %u seconds (try %d of %d).", result.mail_name.c_str(),
                     retry_delay_ms_ / 1000, attempt + 1, max_attempts_);
    retries_.push_back({item, attempt + 1, GetTickCount() + retry_delay_ms_});
    if (!retry_timer_) {
      if (SetTimer(hwnd(), retry_timer_id, retry_delay_ms_ > 0 ? retry_delay_ms_ : 1, nullptr) == 0)
        throw replay::exception("failed to create timer (0x%08X)", static_cast<unsigned>(GetLastError()));
      retry_timer_ = true;
    }
    return;
  }
  own_log_.print_w(3, L"%s has attachments without a verdict: its subject is marked.", result.mail_name.c_str());
  redemption_manager::instance().prefix_subject(item.get(), not_scanned_prefix, not_scanned_prefix);
}

void Filter::on_retry_timer() {
  // Every retry that is due goes to the queue; the timer then waits for the next one, or stops.
  const DWORD now = GetTickCount();
  std::vector<CComPtr<IDispatch>> due;
  for (auto it = retries_.begin(); it != retries_.end();) {
    if (static_cast<std::int32_t>(now - it->due) >= 0) {
      queued_attempts_[it->item.get()] = it->attempt;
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

void Filter::cure(IDispatch* item, const score_result& result) {
  auto& manager = redemption_manager::instance();
  CComPtr<_MailItem> mail;
  com_check(item->QueryInterface(_MailItem::iid, reinterpret_cast<void**>(&mail)));
  const std::wstring entry_id = mail->GetEntryID();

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
  if (marked_before) return;  // an earlier pass wrote the block and the subject
  std::wstring prefix = fallback_prefix;
  // The translated prefix says that the virus was removed: only when every infected attachment is gone.
  if (local_used && kept.empty()) {
    try {
      std::wstring text = localization::instance().text(L"MAIL_INFECTED");
      for (auto at = text.find(L"|ProductName|"); at != std::wstring::npos; at = text.find(L"|ProductName|", at))
        text.replace(at, 13, config::product_name());
      if (!text.empty()) prefix = text;
    } catch (...) {
      global_log::report_exception("MAIL_INFECTED text unavailable", global_log::instance());
    }
  }
  // After a failed step the item may hold unsaved, half-made changes: the subject goes onto the stored mail.
  CComPtr<IDispatch> target = item;
  if (block_failed && manager.name_space()) {
    try {
      target = manager.name_space()->GetItemFromID(entry_id);
    } catch (...) {
      global_log::report_exception("score result processing failed", global_log::instance());
    }
  }
  manager.prefix_subject(target.get(), prefix, fallback_prefix);
}
