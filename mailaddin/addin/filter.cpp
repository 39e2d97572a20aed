#include "mailaddin/addin/filter.h"

#include <outlook.h>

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
  attachments_ = manager.get_attachments(item);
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
  for (const auto& a : attachments_) result->attachment_names.push_back(a.name);
  std::size_t i = 0;
  try {
    std::set<std::wstring> used;
    for (; i < attachments_.size(); ++i) {
      const auto& a = attachments_[i];
      const auto number = static_cast<std::int32_t>(i + 1);
      if (!a.read) {
        result->unscanned_numbers.push_back(number);
        continue;
      }
      // Unique within the mail: a late report for one attachment must never settle the scan of its namesake.
      std::wstring object = mail_name_ + L"::" + a.name;
      if (!used.insert(object).second) object += L"::" + std::to_wstring(number);
      av::infection record;
      if (engine_.scan(object, a.bytes.data(), static_cast<std::uint32_t>(a.bytes.size()), &record,
                       worker.stop_event())) {
        result->infected_numbers.push_back(number);
        result->infections.push_back(infection_name(record));
        result->infected_names.push_back(a.name);
      }
    }
  } catch (...) {
    global_log::report_exception_w(L"score failed on " + mail_name_, log);
    for (; i < attachments_.size(); ++i) result->unscanned_numbers.push_back(static_cast<std::int32_t>(i + 1));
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
  return MailItemsProcessor::message_handler(hwnd, msg, wparam, lparam);
}

void Filter::process_mail_item(IDispatch* item) {
  std::int32_t id = 0;
  try {
    CComPtr<_MailItem> mail;
    const HRESULT hr = item->QueryInterface(_MailItem::iid, reinterpret_cast<void**>(&mail));
    if (hr == E_NOINTERFACE) return;
    com_check(hr);
    id = ++counter_;
    tasks_[id] = item;
    background_worker_win_msg::task_ptr task = new Task(hwnd(), id, item, classify_, *engine_);
    worker_.queue(task);
  } catch (...) {
    global_log::report_exception("Filter::process_mail_item", global_log::instance());
    if (id != 0) {
      tasks_.erase(id);
      own_log_.write("mail not scanned", 3);
    }
  }
}

int Filter::on_score_result(score_result* raw, std::int32_t task_id) {
  std::unique_ptr<score_result> result(raw);
  try {
    CComPtr<IDispatch> item;
    bool known = false;
    if (auto it = tasks_.find(task_id); it != tasks_.end()) {
      item = it->second;
      known = true;
      tasks_.erase(it);
    }
    const auto count = static_cast<int>(result->attachment_names.size());
    std::set<std::int32_t> unscanned(result->unscanned_numbers.begin(), result->unscanned_numbers.end());
    auto report_unscanned = [&] {
      for (std::int32_t n : result->unscanned_numbers)
        own_log_.print_w(3, L"Attachment %d \"%s\" was not scanned.", n,
                         result->attachment_names[static_cast<std::size_t>(n - 1)].c_str());
    };
    if (!result->infected()) {
      own_log_.print_w(0, L"[OK] %s email has %d attachments.", result->mail_name.c_str(), count);
      for (int n = 1; n <= count; ++n)
        if (unscanned.count(n) == 0)
          own_log_.print_w(0, L"Attachment %d \"%s\" is Ok.", n,
                           result->attachment_names[static_cast<std::size_t>(n - 1)].c_str());
      report_unscanned();
      return 0;
    }
    own_log_.print_w(0, L"[INFECTED] %s email has %d attachments.", result->mail_name.c_str(), count);
    report_unscanned();
    if (!known) {
      own_log_.print(0, "score result ignored - task %d was cancelled", task_id);
      return 1;
    }
    if (!item) {
      own_log_.write("unable to move - it's not a mail item", 0);
      return 0;
    }
    cure(item.get(), *result);
  } catch (...) {
    global_log::report_exception("score result processing failed", global_log::instance());
  }
  return 0;
}

void Filter::cure(IDispatch* item, const score_result& result) {
  auto& manager = redemption_manager::instance();
  CComPtr<_MailItem> mail;
  com_check(item->QueryInterface(_MailItem::iid, reinterpret_cast<void**>(&mail)));
  const std::wstring entry_id = mail->GetEntryID();

  bool removed = false;
  try {
    manager.remove_infected_attachments(item, result);
    removed = true;
  } catch (...) {
    global_log::report_exception("score result processing failed", global_log::instance());
  }
  bool local_used = false;
  bool block_failed = !removed;
  if (removed) {
    try {
      add_forehead(item, result.infected_names, result.infections, local_used);
    } catch (...) {
      block_failed = true;
      local_used = false;
      global_log::report_exception("score result processing failed", global_log::instance());
    }
  }
  std::wstring prefix = fallback_prefix;
  if (local_used) {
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
