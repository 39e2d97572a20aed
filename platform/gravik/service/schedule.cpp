// The scheduled scan: the schedule is checked every second against the service's clock (the real time plus
// a test offset); a due scan starts, and the schedule moves on to its next run. A run missed while the service
// was down is not caught up: the service starts counting from its start (engine_service.cpp).
#include <ctime>

#include "../common/protocol.h"
#include "engine_service.h"
#include "next_run.h"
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

std::int64_t next_run(const schedule& s, std::int64_t after) {
  const std::time_t stored_t = static_cast<std::time_t>(s.time), after_t = static_cast<std::time_t>(after);
  std::tm stored{}, from{};
  if (!::localtime_r(&stored_t, &stored) || !::localtime_r(&after_t, &from)) return 0;
  if (s.mode == 1 && (s.weekdays & 0x7Fu) == 0) return 0;
  // Days for a daily or weekly schedule (a week and a day reach every weekday after a clock change), months
  // for a monthly one.
  const int steps = s.mode == 2 ? 2 : 8;
  for (int i = 0; i <= steps; ++i) {
    std::tm t{};
    t.tm_year = from.tm_year;
    t.tm_mon = from.tm_mon;
    t.tm_mday = from.tm_mday;
    t.tm_hour = stored.tm_hour;
    t.tm_min = stored.tm_min;
    t.tm_sec = stored.tm_sec;
    t.tm_isdst = -1;
    if (s.mode == 2) {
      std::tm last{};
      last.tm_year = from.tm_year;
      last.tm_mon = from.tm_mon + i + 1;
      last.tm_mday = 0;  // the last day of the month before
      last.tm_hour = 12;
      last.tm_isdst = -1;
      if (std::mktime(&last) == static_cast<std::time_t>(-1)) return 0;
      const int day = s.day_of_month < 1 ? 1 : s.day_of_month;
      t.tm_year = last.tm_year;
      t.tm_mon = last.tm_mon;
      t.tm_mday = day > last.tm_mday ? last.tm_mday : day;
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
