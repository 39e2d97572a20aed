/*
 * Holds the window system's process-wide state, made on first use and never freed, together with
 * each thread's message queue. A thread's queue is created by current_queue, listed weakly under
 * its thread id in state().queues, and owned by a thread-local holder whose destructor calls
 * thread_ended when the thread exits. thread_ended removes that thread's windows and fails the
 * messages still waiting to be answered. A fork bumps a generation counter, and every per-thread
 * cache (thread id, queue) that carries an older generation is discarded and rebuilt. Queue
 * signalling pairs an eventfd for poll-based waits with a condition variable for sleeps on the
 * queue alone.
 */
#include "user_state.h"

#include <errhandlingapi.h>
#include <winerror.h>

#include <platform/clock.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cwctype>

namespace platform::win32::user {
namespace {

std::atomic<user_state*> current_state{nullptr};
std::atomic<std::uint64_t> generation{1};

void reset_after_fork() {
  // The parent's state may be locked by a thread that does not exist here: leave it, and start afresh when the
  // child first needs one. Nothing is allocated here: a child that only execs a program must not wait on a lock
  // (the allocator's own) that a thread of the parent held at the fork.
  current_state.store(nullptr);
  // The new generation makes cached thread ids and queue holders from the parent stale, so the
  // child rebuilds them on use.
  generation.fetch_add(1);
}

struct queue_holder {
  std::shared_ptr<message_queue> queue;
  std::uint64_t generation = 0;
  ~queue_holder() {
    // A holder left over from before a fork has an old generation, and its queue is then dropped
    // without touching the child's fresh state.
    if (queue && generation == platform::win32::user::generation.load()) thread_ended(queue);
  }
};

thread_local queue_holder this_thread_queue;

}  // namespace

DWORD current_thread_id() {
  // Cached per thread; a forked child (a new generation) asks again, its thread ids differ from the parent's.
  thread_local DWORD tid = 0;
  thread_local std::uint64_t tid_generation = 0;
  const auto gen = generation.load(std::memory_order_relaxed);
  if (tid_generation != gen) {
    tid = static_cast<DWORD>(::gettid());
    tid_generation = gen;
  }
  return tid;
}
DWORD current_process_id() { return static_cast<DWORD>(::getpid()); }

user_state& state() {
  if (user_state* s = current_state.load()) return *s;
  // The static initialiser registers the child-side fork handler exactly once, on the first
  // creation of state.
  static const int fork_hook = ::pthread_atfork(nullptr, nullptr, reset_after_fork);
  (void)fork_hook;
  // Never destroyed once in place: threads may outlive main. Of two threads making it at once, one keeps its own.
  auto* made = new user_state;
  user_state* expected = nullptr;
  // If another thread installed its state first, this copy is deleted and the installed one is
  // returned.
  if (!current_state.compare_exchange_strong(expected, made)) delete made;
  return *current_state.load();
}

std::uint64_t state_generation() { return generation.load(); }

// The descriptor is non-blocking so that drain never blocks, and close-on-exec so that programs
// exec'd from here do not inherit it. fd_ stays -1 if eventfd fails, which the destructor checks.
message_queue::message_queue(DWORD tid) : thread_id(tid) { fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

message_queue::~message_queue() {
  if (fd_ >= 0) ::close(fd_);
}

void message_queue::wake() {
  std::lock_guard guard(m);
  signal_locked();
}

void message_queue::signal_locked() {
  // A thread asleep on the condition variable is not polling the descriptor, so it is only
  // notified, and signalled_ stays unchanged.
  if (sleeping_) {
    woken_.notify_one();
    return;
  }
  // One write already makes the descriptor readable; signalled_ stops further writes until the
  // next drain.
  if (signalled_) return;
  signalled_ = true;
  const std::uint64_t one = 1;
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void message_queue::drain() {
  std::lock_guard guard(m);
  drain_locked();
}

void message_queue::drain_locked() {
  // The read happens only when something was written, so the non-blocking read never meets an
  // empty counter; one read resets the eventfd counter to zero.
  if (!signalled_) return;
  signalled_ = false;
  std::uint64_t value;
  while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

DWORD message_queue::status_locked(std::uint64_t now) const {
  DWORD bits = 0;
  // A pending WM_QUIT counts as posted input. A timer counts only once its due time has come.
  if (!posted.empty() || quit) bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!incoming.empty()) bits |= QS_SENDMESSAGE;
  for (const auto& t : timers)
    if (t.due <= now) bits |= QS_TIMER;
  return bits;
}

void message_queue::sleep_locked(std::unique_lock<std::mutex>& lock, int timeout_ms) {
  // sleeping_ is set under the held lock before the wait releases it, so a signal_locked call on
  // another thread notifies instead of writing the descriptor.
  sleeping_ = true;
  if (timeout_ms < 0)
    woken_.wait(lock);
  else
    woken_.wait_for(lock, std::chrono::milliseconds(timeout_ms));
  sleeping_ = false;
}

std::optional<std::uint64_t> message_queue::next_due_locked() const {
  std::optional<std::uint64_t> next;
  for (const auto& t : timers)
    if (!next || t.due < *next) next = t.due;
  return next;
}

acquire_result message_queue::try_acquire() {
  std::lock_guard guard(m);
  if (status_locked(platform::clock::now_ms()) != 0) return acquire_result::acquired;  // the input stays queued
  drain_locked();  // the caller sleeps next; whatever arrives from now on signals again
  return acquire_result::not_signalled;
}

std::shared_ptr<message_queue> current_queue() {
  auto& holder = this_thread_queue;
  const auto gen = generation.load();
  // The cached queue is reused only if it was made in the current generation; otherwise a new one
  // replaces any entry under the same thread id.
  if (holder.queue && holder.generation == gen) return holder.queue;
  auto q = std::make_shared<message_queue>(current_thread_id());
  auto& s = state();
  {
    std::lock_guard guard(s.m);
    // The table holds only a weak reference; the thread-local holder keeps the queue alive.
    s.queues[q->thread_id] = q;
  }
  holder.queue = q;
  holder.generation = gen;
  return q;
}

std::shared_ptr<message_queue> queue_of_thread(DWORD tid) {
  auto& s = state();
  std::lock_guard guard(s.m);
  auto it = s.queues.find(tid);
  if (it == s.queues.end()) return nullptr;
  // This is null when the queue was already destroyed but its entry not yet erased.
  return it->second.lock();
}

void wake_all_queues() {
  // The queues are collected under the state lock, and wake() runs only after it is released.
  std::vector<std::shared_ptr<message_queue>> all;
  {
    auto& s = state();
    std::lock_guard guard(s.m);
    for (auto& [tid, weak] : s.queues)
      if (auto q = weak.lock()) all.push_back(std::move(q));
  }
  for (auto& q : all) q->wake();
}

HWND new_handle_locked() {
  auto& s = state();
  const auto value = s.next_handle;
  // Handles step by 4 from 0x10010 (0x10010, 0x10014, …) and are not reused within one state.
  s.next_handle += 4;
  return reinterpret_cast<HWND>(value);
}

std::shared_ptr<window> find_locked(HWND h) {
  auto& s = state();
  auto it = s.windows.find(reinterpret_cast<std::uintptr_t>(h));
  // A window in stage gone counts as absent even while its entry remains.
  if (it == s.windows.end() || it->second->state == window::stage::gone) return nullptr;
  return it->second;
}

std::shared_ptr<window> find(HWND h) {
  std::shared_ptr<window> w;
  {
    auto& s = state();
    std::lock_guard guard(s.m);
    w = find_locked(h);
  }
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

std::vector<HWND>* siblings_locked(const window& w) {
  auto& s = state();
  // A child window lives in its parent's children list, which is null once the parent is gone;
  // other windows live in the top-level list or the message-only list.
  if (w.parent) {
    auto p = find_locked(w.parent);
    return p ? &p->children : nullptr;
  }
  return w.message_only ? &s.message_windows : &s.top_level;
}

void wait_queue(message_queue& q, int timeout_ms, int extra_fd) {
  pollfd fds[2] = {{q.wait_fd(), POLLIN, 0}, {extra_fd, POLLIN, 0}};
  // With no extra descriptor, only the first pollfd is passed. The poll result is discarded, so
  // the caller must look again after waking.
  const nfds_t n = extra_fd >= 0 ? 2 : 1;
  int r;
  do {
    r = ::poll(fds, n, timeout_ms);
  } while (r < 0 && errno == EINTR);
}

void thread_ended(const std::shared_ptr<message_queue>& q) {
  auto& s = state();
  bool had_published = false;
  {
    std::lock_guard guard(s.m);
    // The queue is unlisted first, so queue_of_thread no longer finds it.
    s.queues.erase(q->thread_id);
    for (auto it = s.windows.begin(); it != s.windows.end();) {
      auto& w = it->second;
      if (w->thread_id != q->thread_id) {
        ++it;
        continue;
      }
      had_published |= w->published;
      w->state = window::stage::gone;
      if (w->cls) --w->cls->windows;
      // Only the top-level and message-only lists are scrubbed here; child lists of the remaining
      // windows are cleaned in the loop below.
      for (auto* list : {&s.top_level, &s.message_windows})
        list->erase(std::remove(list->begin(), list->end(), w->handle), list->end());
      if (s.foreground == w->handle) s.foreground = nullptr;
      it = s.windows.erase(it);
    }
    // Children of other threads' windows may have lost their parent: drop dangling entries.
    for (auto& [value, w] : s.windows) {
      auto& c = w->children;
      // find_locked returns null for the windows just erased, so their handles drop out.
      c.erase(std::remove_if(c.begin(), c.end(), [&](HWND h) { return !find_locked(h); }), c.end());
    }
  }
  std::deque<std::shared_ptr<sent_message>> pending;
  {
    std::lock_guard guard(q->m);
    // The queue is marked dead and emptied under its own mutex, and the waiting senders are
    // answered afterwards, outside that mutex.
    q->dead = true;
    pending.swap(q->incoming);
    q->posted.clear();
    q->timers.clear();
  }
  for (auto& sm : pending) {
    {
      std::lock_guard guard(sm->m);
      // done and failed are set under the message's mutex before the sender's queue is woken, so
      // the woken sender sees both.
      sm->done = true;
      sm->failed = true;
    }
    if (sm->reply_to) sm->reply_to->wake();
  }
  // Publishing runs after both locks are released, as publish_windows requires.
  if (had_published) publish_windows();
}

bool same_name(const std::wstring& a, const std::wstring& b) {
  // The lengths are compared first, then each character is lowered with towlower, which follows
  // the current C locale.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
         });
}

std::wstring widen_bytes(const char* s) {
  std::wstring out;
  if (s)
    for (; *s; ++s) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*s)));
  return out;
}

}  // namespace platform::win32::user
