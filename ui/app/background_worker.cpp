/*
 * Runs posted commands one at a time on its own thread. post feeds the notification queue. run
 * wakes on the stop event, on the queue's not-empty event or on a timeout, and run_commands moves
 * queued commands into run_list_ through take_commands before each one runs. Stopping is only
 * polled, so it takes effect between commands.
 */
#include "ui/app/background_worker.h"

#include <objbase.h>

#include "foundation/log/dispatcher.h"
#include "foundation/log/timing_scope.h"
#include "ui/app/report_exception.h"

namespace {

constexpr unsigned stack_size = 409600;
constexpr DWORD idle_wait_ms = 3000;  // bounds how long a stop request can go unseen while the queue is idle

}  // namespace

// thread_ is the last member, so queue_ and run_list_ already exist when the new thread enters
// run.
background_worker::background_worker() { thread_ = std::make_unique<Toolkit::Thread>(*this, stack_size); }

background_worker::~background_worker() {
  // The thread goes first: it stops and joins while every member it uses is still whole.
  thread_.reset();
}

void background_worker::post(const command_ptr& c) {
  if (c) queue_.consume(c);
}

bool background_worker::stopping() { return WaitForSingleObject(stop_event(), 0) == WAIT_OBJECT_0; }

std::uint32_t background_worker::run() {
  auto& log = replay::log::module_dispatcher();
  log.write("background_worker started", 0);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  try {
    do {
      const HANDLE events[] = {stop_event(), queue_.not_empty_event()};
      // The result is ignored: run_commands runs after every wake-up or timeout, and on an empty
      // queue it does nothing.
      WaitForMultipleObjects(2, events, FALSE, idle_wait_ms);
      run_commands();
    } while (!stopping());
  } catch (...) {
    report_exception(std::wstring(L"background_worker"));
  }
  log.write("background_worker terminated", 0);
  CoUninitialize();
  return 0;
}

void background_worker::run_commands() {
  take_commands();
  while (!run_list_.empty() && !stopping()) {
    take_commands();
    command_ptr next = std::move(run_list_.front());
    run_list_.pop_front();
    try {
      timing_scope timing(next->name());
      next->execute();
    } catch (...) {
      report_exception(L"background_worker: failed on " + next->name());
    }
  }
}

void background_worker::take_commands() {
  while (command_ptr c = queue_.take()) run_list_.push_back(std::move(c));
  // Keeps the earliest command of each name and erases later unique ones: [A, B, A] with A unique
  // becomes [A, B].
  for (auto it = run_list_.begin(); it != run_list_.end(); ++it) {
    const std::wstring name = (*it)->name();
    for (auto later = std::next(it); later != run_list_.end();) {
      if ((*later)->is_unique() && (*later)->name() == name)
        later = run_list_.erase(later);
      else
        ++later;
    }
  }
}
