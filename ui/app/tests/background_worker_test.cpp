// The background worker: order, collapsing of unique commands, failures, and what destruction waits for.
#include "ui/app/background_worker.h"

#include <gtest/gtest.h>
#include <platform/testing/test_machine.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

#include "log_capture.h"
#include "ui/app/worker_commands.h"

namespace {

using namespace std::chrono_literals;

// A point a command waits at until the test opens it.
struct gate {
  // Waits at most 30 seconds, so a gate that is never opened fails the test instead of hanging it.
  // The predicate covers a release that comes before the wait.
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;

  void wait() {
    std::unique_lock guard(lock);
    opened.wait_for(guard, 30s, [&] { return open; });
  }
  void release() {
    std::lock_guard guard(lock);
    open = true;
    opened.notify_all();
  }
};

// What the commands of one test did, in order.
struct journal {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::wstring> ran;
  // Atomic because probes are destroyed on the worker's thread while the test thread reads the
  // count.
  std::atomic<int> alive{0};

  void add(const std::wstring& what) {
    std::lock_guard guard(lock);
    ran.push_back(what);
    changed.notify_all();
  }
  // Returns false when fewer than n runs are recorded within 30 seconds.
  bool wait_for_runs(size_t n) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 30s, [&] { return ran.size() >= n; });
  }
  std::vector<std::wstring> runs() {
    std::lock_guard guard(lock);
    return ran;
  }
};

class probe : public background_worker::command {
 public:
  // gate: where execute waits after recording its run; throws: execute fails after that.
  probe(journal& j, std::wstring name, bool unique, gate* g = nullptr, bool throws = false)
      : j_(j), name_(std::move(name)), unique_(unique), gate_(g), throws_(throws) {
    ++j_.alive;
  }
  ~probe() override { --j_.alive; }
  // Records the run before waiting, so the test can see that a command has started while it is
  // still held at its gate.
  void execute() override {
    j_.add(name_);
    if (gate_) gate_->wait();
    if (throws_) throw replay::exception("broken %s", "probe");
  }
  std::wstring name() const override { return name_; }
  bool is_unique() const override { return unique_; }

 private:
  journal& j_;
  std::wstring name_;
  bool unique_;
  gate* gate_;
  bool throws_;
};

background_worker::command_ptr make(journal& j, const std::wstring& name, bool unique, gate* g = nullptr,
                                    bool throws = false) {
  return background_worker::command_ptr(new probe(j, name, unique, g, throws));
}

// consume is reached from the worker's thread, so every read of got must take lock.
class recording_consumer : public bw_message_consumer {
 public:
  void consume(const bw_message_ptr& m) override {
    std::lock_guard guard(lock);
    got.push_back(m);
  }
  std::mutex lock;
  std::vector<bw_message_ptr> got;
};

}  // namespace

// While busy holds the worker, the queue is load_tip, load_tip, other, load_tip. The waiting twins
// merge into the first one, which keeps its place ahead of other. The load_tip posted while the
// first one runs is queued anew, giving busy, load_tip, other, load_tip.
TEST(background_worker, unique_commands_waiting_together_run_once_and_a_twin_posted_while_one_runs_runs_again) {
  journal j;
  gate busy, tip;
  background_worker worker;
  worker.post(make(j, L"busy", false, &busy));
  ASSERT_TRUE(j.wait_for_runs(1));
  // Three unique twins and a command that is not unique wait behind the busy one.
  worker.post(make(j, L"load_tip", true, &tip));
  worker.post(make(j, L"load_tip", true));
  worker.post(make(j, L"other", false));
  worker.post(make(j, L"load_tip", true));
  busy.release();
  ASSERT_TRUE(j.wait_for_runs(2));          // the first load_tip runs and waits at its gate
  worker.post(make(j, L"load_tip", true));  // its twin is running, not waiting: this one runs again
  tip.release();
  ASSERT_TRUE(j.wait_for_runs(4));
  EXPECT_EQ(j.runs(), (std::vector<std::wstring>{L"busy", L"load_tip", L"other", L"load_tip"}));
}

// The end probe runs only after the three commands ahead of it, and the worker is destroyed before
// the lock is taken, so all three messages are in got, in posting order. The expected tuples fix
// how each constructor's flags map onto the message fields.
TEST(background_worker, commands_that_are_not_unique_all_run_in_order_and_answer_through_their_target) {
  journal j;
  gate busy;
  recording_consumer target;
  {
    background_worker worker;
    worker.post(make(j, L"busy", false, &busy));
    ASSERT_TRUE(j.wait_for_runs(1));
    worker.post(background_worker::command_ptr(new commands::start_scan(target, true, false, 1)));
    worker.post(background_worker::command_ptr(new commands::start_scan(target, false, true, 2)));
    worker.post(background_worker::command_ptr(new commands::update_definitions(target, true, true)));
    worker.post(make(j, L"end", false));
    busy.release();
    ASSERT_TRUE(j.wait_for_runs(2));
  }
  std::lock_guard guard(target.lock);
  ASSERT_EQ(target.got.size(), 3u);
  const auto* first = dynamic_cast<const messages::start_scan*>(target.got[0].get());
  const auto* second = dynamic_cast<const messages::start_scan*>(target.got[1].get());
  const auto* update = dynamic_cast<const messages::start_update_definitions*>(target.got[2].get());
  ASSERT_TRUE(first && second && update);
  EXPECT_EQ(std::tuple(first->type, first->seek_all_threats, first->show_progress), std::tuple(1, false, true));
  EXPECT_EQ(std::tuple(second->type, second->seek_all_threats, second->show_progress), std::tuple(2, true, false));
  EXPECT_TRUE(update->seek_all_threats && update->scan_after_update);
}

// The failure is logged at level 3 with the command's name, and the worker carries on with the
// next command.
TEST(background_worker, a_throwing_command_is_reported_and_the_next_one_runs) {
  log_capture log;
  journal j;
  {
    background_worker worker;
    worker.post(make(j, L"boom", false, nullptr, true));
    worker.post(make(j, L"after", false));
    ASSERT_TRUE(j.wait_for_runs(2));
  }
  EXPECT_EQ(j.runs(), (std::vector<std::wstring>{L"boom", L"after"}));
  EXPECT_TRUE(log.contains("3 background_worker: failed on boom: exception: [broken probe]"));
  EXPECT_TRUE(log.contains("0 background_worker started"));
  EXPECT_TRUE(log.contains("0 background_worker terminated"));
}

// The reset runs on its own thread because it blocks. After 100 ms it must still be waiting on the
// gated command. Once that command ends, neither waiting command runs, and alive falling to 0
// shows both were destroyed.
TEST(background_worker, destruction_waits_for_the_running_command_and_drops_the_waiting_ones) {
  journal j;
  gate running;
  auto worker = std::make_unique<background_worker>();
  worker->post(make(j, L"running", false, &running));
  ASSERT_TRUE(j.wait_for_runs(1));
  worker->post(make(j, L"waiting", false));
  worker->post(make(j, L"waiting too", true));
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    worker.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(100ms);  // time for a destructor that does not wait to return
  EXPECT_FALSE(destroyed);
  running.release();
  destroyer.join();
  EXPECT_EQ(j.runs(), std::vector<std::wstring>{L"running"});
  EXPECT_EQ(j.alive, 0) << "the dropped commands were released";
}
