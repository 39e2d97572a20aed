// folder_watcher: a file changed in place or replaced by rename is reported once, after its quiet period.
#include <foundation/folder_watcher.h>
#include <platform/testing/test_machine.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// One callback. It records the path, the user value and the arrival time, so a test can check
// which entry fired and how long after the last write.
struct report {
  std::wstring path;
  ULONG_PTR user;
  clock_type::time_point at;
};

// Global, so that on_change, a plain function, can reach the reports. Every access takes
// reports_lock, and reports_changed wakes wait_reports.
std::mutex reports_lock;
std::condition_variable reports_changed;
std::vector<report> reports;

// Appends under the lock and wakes every waiter, so a test blocked in wait_reports rechecks the
// count.
void on_change(const folder_watcher::entry& e, ULONG_PTR user) {
  std::lock_guard guard(reports_lock);
  reports.push_back({e.path, user, clock_type::now()});
  reports_changed.notify_all();
}

class FolderWatcher : public platform::testing::machine_test {
 protected:
  // Both watched files exist before any watcher starts. Reports are cleared because the vector is
  // global and outlives each fixture.
  void SetUp() override {
    machine_test::SetUp();
    folder_ = drive_c() / "ProgramData" / "Corvanel";
    fs::create_directories(folder_);
    write("product.cfg", "1");
    write("suite.cfg", "1");
    std::lock_guard guard(reports_lock);
    reports.clear();
  }

  // trunc rewrites the file in place; the rename test below covers replacement instead.
  void write(const char* name, const char* text) { std::ofstream(folder_ / name, std::ios::trunc) << text; }

  // Waits until `count` reports have come (false after a generous bound).
  bool wait_reports(size_t count, std::chrono::seconds bound = 20s) {
    std::unique_lock lock(reports_lock);
    return reports_changed.wait_for(lock, bound, [&] { return reports.size() >= count; });
  }
  // Returns a copy, so the caller reads it without holding the lock while more reports may arrive.
  std::vector<report> taken() {
    std::lock_guard guard(reports_lock);
    return reports;
  }

  fs::path folder_;
};

TEST_F(FolderWatcher, WritesInARowAreReportedOnceAfterTheQuietPeriod) {
  folder_watcher watcher;
  // The third argument comes back as user in the callback and tells the two entries apart.
  watcher.add(LR"(C:\ProgramData\Corvanel\product.cfg)", &on_change, 7);
  watcher.add(LR"(C:\ProgramData\Corvanel\suite.cfg)", &on_change, 8);
  watcher.start();
  std::this_thread::sleep_for(100ms);  // let the worker watch; a change before that is found by the first pass
  clock_type::time_point last_write;
  for (int i = 0; i < 3; ++i) {
    // Three writes 200 ms apart; each restarts the quiet period, so a single report should come
    // only after the last one.
    write("product.cfg", std::to_string(i + 2).c_str());
    last_write = clock_type::now();
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(wait_reports(1));
  std::this_thread::sleep_for(2500ms);  // time for a wrong second report
  const auto got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, LR"(C:\ProgramData\Corvanel\product.cfg)");
  EXPECT_EQ(got[0].user, 7u);
  // The report must come no sooner than 1900 ms after the last write, the lower bound this test
  // puts on the quiet period.
  EXPECT_GE(got[0].at - last_write, 1900ms);
}

TEST_F(FolderWatcher, AReplacementByRenameIsReportedAndADeletionIsNot) {
  folder_watcher watcher;
  watcher.add(LR"(C:\ProgramData\Corvanel\suite.cfg)", &on_change, 1);
  watcher.add(LR"(C:\ProgramData\Corvanel\product.cfg)", &on_change, 2);
  watcher.start();
  std::this_thread::sleep_for(100ms);
  write("suite.cfg.new", "2");
  // The replacement gets an older time than the file it replaces, so the report cannot come from a
  // newer time; the rename alone must count as the change.
  fs::last_write_time(folder_ / "suite.cfg.new", fs::last_write_time(folder_ / "suite.cfg") - 1h);  // an old time
  fs::rename(folder_ / "suite.cfg.new", folder_ / "suite.cfg");
  // product.cfg is watched as well, but its deletion must bring no report; only user 1 may appear.
  fs::remove(folder_ / "product.cfg");
  ASSERT_TRUE(wait_reports(1));
  std::this_thread::sleep_for(2500ms);
  const auto got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].user, 1u);
}

TEST_F(FolderWatcher, AFileTimeInTheFutureDoesNotDelayTheReport) {
  folder_watcher watcher;
  watcher.add(LR"(C:\ProgramData\Corvanel\product.cfg)", &on_change, 1);
  watcher.start();
  std::this_thread::sleep_for(100ms);
  write("product.cfg", "future");
  // A time a day ahead: the report must still arrive within 10 s rather than wait for that time.
  fs::last_write_time(folder_ / "product.cfg", fs::file_time_type::clock::now() + 24h);
  ASSERT_TRUE(wait_reports(1, 10s));
}

TEST_F(FolderWatcher, AddingWhileRunningWatchesTheNewFolderAndStopEndsReports) {
  fs::create_directories(drive_c() / "Users" / "Shared");
  std::ofstream(drive_c() / "Users" / "Shared" / "other.cfg") << "1";
  folder_watcher watcher;
  watcher.start();  // no entry: no worker
  watcher.stop();
  watcher.add(LR"(C:\ProgramData\Corvanel\product.cfg)", &on_change, 1);
  watcher.start();
  // Added after start and in another folder, so the running watcher must take it on. Only this
  // file changes, so the first report carries user 2.
  watcher.add(LR"(C:\Users\Shared\other.cfg)", &on_change, 2);
  std::this_thread::sleep_for(100ms);
  std::ofstream(drive_c() / "Users" / "Shared" / "other.cfg") << "2";
  ASSERT_TRUE(wait_reports(1));
  EXPECT_EQ(taken()[0].user, 2u);

  const auto before_stop = clock_type::now();
  write("product.cfg", "3");
  // stop must return within 1.5 s even with a change waiting out its quiet period.
  watcher.stop();
  EXPECT_LT(clock_type::now() - before_stop, 1500ms);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(taken().size(), 1u);  // stopped before the quiet period ended: no report, no worker left
}

}  // namespace
