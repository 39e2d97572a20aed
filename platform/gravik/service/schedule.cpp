// The scheduled scan: the schedule is checked every second against the service's clock (the real time plus
// a test offset); a due scan starts, and the schedule moves on to its next run.
#include <ctime>

#include "../common/protocol.h"
#include "engine_service.h"
#include "store.h"

namespace gravik {

void engine_service::run_scheduler() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    scheduler_cv_.wait_for(lock, std::chrono::seconds(1));
    if (stopping_) break;
    lock.unlock();
    check_schedule();
    lock.lock();
  }
}

void engine_service::check_schedule() {
  std::lock_guard lock(mutex_);
  if (!schedule_.enabled || schedule_due_ <= 0 || scanning_ || stopping_) return;
  const std::int64_t t = now();
  if (t < schedule_due_) return;
  log_->write(service_log::watch, "Scheduled scan is due");
  if (start_scan(schedule_.scan, L"the schedule") != GRV_OK) return;
  schedule_.last_scan_time = t;
  schedule_.time = next_run(schedule_, t);
  schedule_due_ = schedule_.time;
  store::save(data_folder_ / "schedule.dat", schedule_);
  broadcast(protocol::cb_schedule, wire::encode(schedule_));
}

// Weekday bits: bit 0 Sunday .. bit 6 Saturday. Monthly runs on day_of_month, or the month's last day when
// it is shorter. 0 when no day qualifies.
std::int64_t engine_service::next_run(const schedule& s, std::int64_t after) {
  std::time_t base_t = static_cast<std::time_t>(s.time);
  std::tm base{};
  ::localtime_r(&base_t, &base);
  if (after - s.time > 60 * 86400) {
    // Far behind: start from a few weeks before `after`, at the schedule's time of day.
    std::time_t near = static_cast<std::time_t>(after - 35 * 86400);
    std::tm n{};
    ::localtime_r(&near, &n);
    base.tm_year = n.tm_year;
    base.tm_mon = n.tm_mon;
    base.tm_mday = n.tm_mday;
  }
  for (int i = 1; i <= 800; ++i) {
    std::tm t = base;
    t.tm_isdst = -1;
    if (s.mode == 2) {
      t.tm_mday = 1;
      t.tm_mon += i - 1;
      std::tm probe = t;
      probe.tm_mon += 1;
      probe.tm_mday = 0;  // the last day of t's month
      probe.tm_isdst = -1;
      std::mktime(&probe);
      const int day = s.day_of_month < 1 ? 1 : s.day_of_month;
      t.tm_mday = day > probe.tm_mday ? probe.tm_mday : day;
    } else {
      t.tm_mday += i;
    }
    const std::time_t c = std::mktime(&t);
    if (c == static_cast<std::time_t>(-1) || c <= after) continue;
    if (s.mode == 1 && !(s.weekdays & (1u << t.tm_wday))) continue;
    return c;
  }
  return 0;
}

}  // namespace gravik
