// Mutexes, unnamed and named, within a process and between processes; named events between processes.
#include <windows.h>

#include <platform/machine.h>
#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "handle_guard.h"

#include <atomic>
#include <cstdlib>
#include <vector>
#include <thread>

namespace {

using platform::testing::child_process;

DWORD wait_on_other_thread(HANDLE h, DWORD ms) {
  DWORD r = 0;
  std::thread([&] {
    r = WaitForSingleObject(h, ms);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ReleaseMutex(h);
  }).join();
  return r;
}

class Mutexes : public platform::testing::machine_test {};

TEST_F(Mutexes, UnnamedIsRecursiveAndOnlyTheOwnerReleases) {
  handle_guard m(CreateMutexW(nullptr, TRUE, nullptr));
  ASSERT_TRUE(m.h);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owned twice now
  EXPECT_EQ(wait_on_other_thread(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  BOOL released_by_other = TRUE;
  DWORD error = 0;
  std::thread([&] {
    released_by_other = ReleaseMutex(m);
    error = GetLastError();
  }).join();
  EXPECT_FALSE(released_by_other);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(wait_on_other_thread(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(wait_on_other_thread(m, 0), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

TEST_F(Mutexes, AThreadThatEndsOwningOneAbandonsIt) {
  for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"Global\\abandoned-in-process"}) {
    handle_guard m(CreateMutexW(nullptr, FALSE, name));
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED);
    EXPECT_EQ(wait_on_other_thread(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // the abandoned-wait owns it
    ASSERT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // reported once only
    ASSERT_TRUE(ReleaseMutex(m));
  }
}

TEST_F(Mutexes, OwnershipIsPerThreadAcrossHandlesOfOneName) {
  handle_guard first(CreateMutexA(nullptr, FALSE, "Global\\config"));
  ASSERT_TRUE(first.h);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  handle_guard second(CreateMutexW(nullptr, FALSE, L"Global\\config"));
  ASSERT_TRUE(second.h);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  handle_guard opened(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, L"Global\\config"));
  ASSERT_TRUE(opened.h);

  ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // the same owner, through another handle
  EXPECT_EQ(wait_on_other_thread(opened, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(ReleaseMutex(opened));
  EXPECT_EQ(wait_on_other_thread(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(ReleaseMutex(first));
  EXPECT_EQ(wait_on_other_thread(second, 0), WAIT_OBJECT_0);
}

TEST_F(Mutexes, AWaitingThreadGetsTheMutexWhenTheOwnerReleases) {
  handle_guard m(CreateMutexW(nullptr, TRUE, L"Local\\handover"));
  DWORD r = 0;
  std::thread waiter([&] {
    r = WaitForSingleObject(m, 10000);
    ReleaseMutex(m);
  });
  Sleep(5);
  ReleaseMutex(m);
  waiter.join();
  EXPECT_EQ(r, WAIT_OBJECT_0);
}

// Eight threads taking one mutex in turn many times: every wait ends (a lost wake-up would leave a thread
// waiting without limit after the others are done), and no two threads are ever inside at once.
TEST_F(Mutexes, ManyThreadsOfOneProcessTakeTurnsWithoutLosingAWakeUp) {
  for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"Global\\contended"}) {
    handle_guard m(CreateMutexW(nullptr, FALSE, name));
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 20000; ++i) {
          if (WaitForSingleObject(m, 20000) != WAIT_OBJECT_0) {
            ++failures;
            return;
          }
          if (inside.fetch_add(1) != 0) ++overlaps;
          inside.fetch_sub(1);
          ReleaseMutex(m);
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
  }
}

TEST_F(Mutexes, OpenNeedsAHolderAndRightsAreChecked) {
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\nobody"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  {
    handle_guard made(CreateMutexW(nullptr, FALSE, L"Global\\nobody"));
  }
  // Nobody holds it any more: it is gone, although its lock file stays behind.
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Global\\nobody"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  handle_guard made(CreateMutexW(nullptr, FALSE, L"Global\\rights"));
  handle_guard wait_only(OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\rights"));
  handle_guard release_only(OpenMutexW(MUTEX_MODIFY_STATE, FALSE, L"Global\\rights"));
  ASSERT_TRUE(wait_only.h && release_only.h);
  EXPECT_EQ(WaitForSingleObject(release_only, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_EQ(WaitForSingleObject(wait_only, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(ReleaseMutex(wait_only));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(ReleaseMutex(release_only));
}

TEST_F(Mutexes, WaitForMultipleObjectsTakesAMutexAtItsIndex) {
  handle_guard e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  handle_guard m(CreateMutexW(nullptr, FALSE, L"Global\\in-a-set"));
  const HANDLE both[] = {e, m};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(wait_on_other_thread(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(ReleaseMutex(m));
}

TEST_F(Mutexes, TwoProcessesExcludeEachOther) {
  const wchar_t* name = L"Global\\C:*ProgramData*Corvanel*Dornavel*product.cfg";
  child_process child([&](child_process& self) {
    HANDLE m = CreateMutexW(nullptr, FALSE, name);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, L"Global\\go");
    if (!m || !go || WaitForSingleObject(m, 10000) != WAIT_OBJECT_0) return 1;
    self.signal();
    if (WaitForSingleObject(go, 20000) != WAIT_OBJECT_0) return 2;
    return ReleaseMutex(m) ? 0 : 3;
  });
  ASSERT_TRUE(child.wait_signal());
  handle_guard m(CreateMutexW(nullptr, FALSE, name));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  handle_guard go(CreateEventW(nullptr, TRUE, FALSE, L"Global\\go"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(m, 30), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(SetEvent(go));  // the child sees the named event and releases
  EXPECT_EQ(WaitForSingleObject(m, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(child.wait(), 0);
  ASSERT_TRUE(ReleaseMutex(m));
}

TEST_F(Mutexes, AHolderKilledMidHoldLeavesItAbandonedToTheWaiter) {
  child_process child([](child_process& self) {
    HANDLE m = CreateMutexW(nullptr, TRUE, L"Global\\log-Tray");
    if (!m) return 1;
    self.signal();
    Sleep(INFINITE);
    return 0;
  });
  ASSERT_TRUE(child.wait_signal());
  handle_guard m(CreateMutexW(nullptr, FALSE, L"Global\\log-Tray"));
  EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  child.kill();
  EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED);
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ReleaseMutex(m));
}

// Processes and their threads taking one named mutex in turn, through waits on the mutex alone and waits on
// several objects: a count that every owner reads and writes back without atomics comes out exact, and
// nobody is ever inside with another. The waits have no time limit, so that a lost wake-up shows as a
// process that never ends.
TEST_F(Mutexes, ProcessesAndThreadsTakingTurnsNeverOverlap) {
  struct shared_counts {
    long counter;
    int inside;
    int overlaps;
  };
  void* memory = ::mmap(nullptr, sizeof(shared_counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* counts = new (memory) shared_counts{};
  // A round takes the mutex, then checks and counts without atomics.
  auto round = [counts](HANDLE m, HANDLE never, bool several) {
    const HANDLE both[] = {never, m};
    const DWORD r = several ? WaitForMultipleObjects(2, both, FALSE, INFINITE) : WaitForSingleObject(m, INFINITE);
    if (r != (several ? WAIT_OBJECT_0 + 1 : WAIT_OBJECT_0)) return false;
    volatile shared_counts* c = counts;
    const int inside = c->inside;
    c->inside = inside + 1;
    if (inside != 0) c->overlaps = c->overlaps + 1;
    c->counter = c->counter + 1;
    c->inside = c->inside - 1;
    return ReleaseMutex(m) != FALSE;
  };
  constexpr int single_rounds = 3000, several_rounds = 200;
  auto worker = [&](bool several) {
    return [&, several](child_process& self) {
      HANDLE m = CreateMutexW(nullptr, FALSE, L"Global\\counted");
      HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      std::atomic<int> failures{0};
      // Two threads per process: the second competes with its sibling through the wake-up descriptor.
      std::thread sibling([&] {
        for (int i = 0; i < several_rounds; ++i)
          if (!round(m, never, true)) ++failures;
      });
      for (int i = 0; i < (several ? several_rounds : single_rounds); ++i)
        if (!round(m, never, several)) ++failures;
      sibling.join();
      self.signal();
      return failures.load() == 0 ? 0 : 1;
    };
  };
  {
    child_process a(worker(false)), b(worker(false)), c(worker(true));
    for (child_process* p : {&a, &b, &c}) {
      // A failure bound only: a correct run takes about a second.
      ASSERT_TRUE(p->wait_signal(std::chrono::seconds(60))) << "a wait never ended";
      EXPECT_EQ(p->wait(), 0);
    }
  }
  EXPECT_EQ(counts->overlaps, 0);
  EXPECT_EQ(counts->counter, 2 * single_rounds + 4 * several_rounds);
  ::munmap(memory, sizeof(shared_counts));
}

// A holder killed while others already wait, in a wait on the mutex alone and in one on several objects: the
// waiter the mutex goes to gets WAIT_ABANDONED at the mutex's index, the other then gets it as usual.
TEST_F(Mutexes, WaitersAtTheKillOfTheHolderSeeTheAbandonment) {
  child_process holder([](child_process& self) {
    HANDLE m = CreateMutexW(nullptr, TRUE, L"Global\\killed-holder");
    if (!m) return 1;
    self.signal();
    Sleep(INFINITE);
    return 0;
  });
  ASSERT_TRUE(holder.wait_signal());
  handle_guard m(CreateMutexW(nullptr, FALSE, L"Global\\killed-holder"));
  handle_guard never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD alone = 0, several = 0;
  auto waiter = [&](DWORD& result, bool in_a_set) {
    return std::thread([&, in_a_set] {
      const HANDLE both[] = {never, m};
      result = in_a_set ? WaitForMultipleObjects(2, both, FALSE, 20000) : WaitForSingleObject(m, 20000);
      ReleaseMutex(m);
    });
  };
  std::thread t1 = waiter(alone, false);
  std::thread t2 = waiter(several, true);
  holder.kill();
  t1.join();
  t2.join();
  // Whichever got it first saw the abandonment, the other a plain handover.
  const bool alone_first = alone == WAIT_ABANDONED && several == WAIT_OBJECT_0 + 1;
  const bool several_first = several == WAIT_ABANDONED_0 + 1 && alone == WAIT_OBJECT_0;
  EXPECT_TRUE(alone_first || several_first) << std::hex << alone << " " << several;
}

// When the last holder was killed owning the mutex, the name's next creator makes a new mutex: free, and not
// abandoned, although the lock file still holds what the dead owner left.
TEST_F(Mutexes, ANewMutexOverADeadOwnersLockFileStartsFree) {
  child_process holder([](child_process& self) {
    if (!CreateMutexW(nullptr, TRUE, L"Global\\left-behind")) return 1;
    self.signal();
    Sleep(INFINITE);
    return 0;
  });
  ASSERT_TRUE(holder.wait_signal());
  holder.kill();
  handle_guard m(CreateMutexW(nullptr, FALSE, L"Global\\left-behind"));
  ASSERT_TRUE(m.h);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ReleaseMutex(m));
}

TEST_F(Mutexes, GlobalAndLocalNamespaces) {
  handle_guard global(CreateMutexW(nullptr, FALSE, L"Global\\x"));
  handle_guard local(CreateMutexW(nullptr, FALSE, L"Local\\x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));  // another object than Global\x
  handle_guard bare(CreateMutexW(nullptr, FALSE, L"x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));  // the session's, as Local\x

  // Another logon session shares Global\x but has its own Local\x.
  child_process other_session([](child_process&) {
    ::setenv("MACHINE_SESSION_ID", "2", 1);
    HANDLE g = OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\x");
    HANDLE l = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\x");
    return (g ? 0 : 1) | (l ? 2 : 0);
  });
  EXPECT_EQ(other_session.wait(), 0);
  child_process same_session([](child_process&) { return OpenMutexW(SYNCHRONIZE, FALSE, L"x") ? 0 : 1; });
  EXPECT_EQ(same_session.wait(), 0);
}

TEST_F(Mutexes, NamedObjectsAreFilesOnlyTheirUserCanReach) {
  handle_guard m(CreateMutexW(nullptr, FALSE, L"Global\\a_b:c*d\\e"));
  handle_guard e(CreateEventW(nullptr, TRUE, FALSE, L"Local\\scan"));
  const auto file = platform::machine::global_run_folder() / "a_5Fb_3Ac_2Ad_5Ce.mutex";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(platform::machine::global_run_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((platform::machine::session_run_folder() / "scan.event").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The escape character itself is escaped: names that differ stay different objects.
  handle_guard look_alike(CreateMutexW(nullptr, FALSE, L"Global\\a_5Fb_3Ac_2Ad_5Ce"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // A name longer than a file name may be still works, in folders.
  const std::wstring long_name = L"Global\\" + std::wstring(400, L'\\');
  handle_guard long_one(CreateMutexW(nullptr, FALSE, long_name.c_str()));
  ASSERT_TRUE(long_one.h);
  EXPECT_EQ(WaitForSingleObject(long_one, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ReleaseMutex(long_one));
}

TEST_F(Mutexes, NamedEventStateIsSharedAndGoesWithTheLastHolder) {
  {
    handle_guard e(CreateEventW(nullptr, TRUE, FALSE, L"DNV_SCAN_COMPLETED"));
    ASSERT_TRUE(e.h);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    child_process other([](child_process&) {
      HANDLE e = CreateEventW(nullptr, TRUE, FALSE, L"DNV_SCAN_COMPLETED");
      if (!e || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
      return SetEvent(e) ? 0 : 2;
    });
    ASSERT_EQ(other.wait(), 0);
    EXPECT_EQ(WaitForSingleObject(e, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);  // manual: stays set
    ASSERT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(SetEvent(e));
  }
  // The last holder closed it while set: a new event of that name starts afresh.
  handle_guard again(CreateEventW(nullptr, TRUE, FALSE, L"DNV_SCAN_COMPLETED"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(again, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // An automatic named event gives one signal to one wait, whoever sets it.
  handle_guard a(CreateEventW(nullptr, FALSE, FALSE, L"Global\\auto"));
  ASSERT_TRUE(SetEvent(a));
  ASSERT_TRUE(SetEvent(a));
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(Mutexes, OpeningANamedEventNeverCreatesIt) {
  EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"KS_SCAN_COMPLETED"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The probe left nothing behind: the next creator is the first.
  handle_guard own(CreateEventW(nullptr, TRUE, FALSE, L"KS_SCAN_COMPLETED"));
  ASSERT_TRUE(own.h);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Another process opens it and sets it.
  child_process other([](child_process&) {
    HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"KS_SCAN_COMPLETED");
    if (!e) return 1;
    const bool set = SetEvent(e);
    CloseHandle(e);
    return set ? 0 : 2;
  });
  ASSERT_EQ(other.wait(), 0);
  EXPECT_EQ(WaitForSingleObject(own, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L""), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
