#include "mailaddin/addin/background_worker_win_msg.h"

#include <objbase.h>
#include <process.h>

#include <cerrno>

#include "foundation/exception.h"
#include "foundation/format.h"
#include "foundation/log/global_log.h"
#include "foundation/log/proxy.h"

class background_worker_win_msg::worker : public replay::reference_counting::base<worker> {
 public:
  worker(int number, queue_type& queue, replay::log::dispatcher& owner_log, background_worker_win_msg& owner)
      : queue_(queue), owner_(owner) {
    log_.add_listener(new replay::log::proxy(owner_log, replay::format("[worker%02d] ", number)));
    unsigned id = 0;
    const auto handle = _beginthreadex(nullptr, 0, &worker::thread_entry, this, 0, &id);
    if (handle == 0) throw replay::exception("Cannot start the mail worker thread (errno %d)", errno);
    thread_.assign(reinterpret_cast<HANDLE>(handle));
    // The thread enters the turnstile first thing; should it end before that, the wait ends too.
    const HANDLE events[] = {turnstile_.entered_event(), thread_.get()};
    check_wait_result(WaitForMultipleObjects(2, events, FALSE, INFINITE));
  }

  ~worker() override {
    queue_.close();
    turnstile_.close_and_wait(INFINITE);
    // Leaving the turnstile is the thread's last act; wait for the thread itself so that none outlives us
    // (the add-in's module may be unloaded right after).
    WaitForSingleObject(thread_.get(), INFINITE);
  }

 private:
  static unsigned __stdcall thread_entry(void* self) {
    // Structured exceptions do not exist here; a fault ends the process through the crash hook.
    static_cast<worker*>(self)->thread_loop();
    return 0;
  }

  void thread_loop() {
    replay::scope inside(&turnstile_);
    const HRESULT com = CoInitialize(nullptr);
    log_.write("started", 0);
    try {
      while (!turnstile_.stopping()) {
        try {
          task_ptr next = queue_.pop();
          next->run(log_, owner_);
        } catch (const queue_type::closed&) {
          break;
        } catch (...) {
          global_log::report_exception("processing failed", global_log::instance());
        }
      }
      log_.write("stopped", 0);
    } catch (...) {
      global_log::report_exception("terminated", global_log::instance());
    }
    if (SUCCEEDED(com)) CoUninitialize();
  }

  replay::log::dispatcher log_;
  replay::turnstile turnstile_;
  queue_type& queue_;
  background_worker_win_msg& owner_;
  Toolkit::scoped_handle thread_;
};

background_worker_win_msg::background_worker_win_msg() {
  log_.add_listener(new replay::log::proxy(global_log::instance(), "[background] "));
  stop_.assign(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  workers_.push_back(new worker(0, queue_, log_, *this));
}

background_worker_win_msg::~background_worker_win_msg() { stop(); }

void background_worker_win_msg::stop() {
  if (workers_.empty()) return;
  // The queue closes before the running task is told to give up, so that the thread, once that task returns,
  // finds the queue closed and runs nothing that was still waiting.
  queue_.close();
  set_event_or_throw(stop_.get());
  workers_.clear();
}

void background_worker_win_msg::queue(const task_ptr& t) { queue_.push(t); }

void background_worker_win_msg::register_window(HWND window) {
  replay::scope guard(&window_lock_);
  windows_.insert(window);
}

void background_worker_win_msg::unregister_window(HWND window) {
  replay::scope guard(&window_lock_);
  windows_.erase(window);
}

bool background_worker_win_msg::post(HWND window, UINT message, WPARAM first, LPARAM second) {
  replay::scope guard(&window_lock_);
  if (windows_.count(window) == 0) return false;
  return PostMessageW(window, message, first, second) != FALSE;
}
