// Posting, sending and retrieving messages; timers; message waits.
#include <errhandlingapi.h>
#include <winerror.h>
#include <winuser.h>

#include <platform/clock.h>
#include <platform/deadline.h>
#include <platform/message_pump.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <mutex>
#include <type_traits>

#include "user_state.h"

namespace user = platform::win32::user;

namespace platform::win32::user {

namespace {

std::uint64_t real_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

std::uint64_t real_ms() { return real_ns() / 1000000u; }

std::uint64_t real_deadline_ms(std::uint64_t after_ms) { return platform::deadline::ms_deadline(real_ns(), after_ms); }

LRESULT call_procedure(const std::shared_ptr<window>& w, UINT msg, WPARAM wp, LPARAM lp) {
  if (w->state == window::stage::gone) return 0;
  const WNDPROC proc = w->proc;
  return proc ? proc(w->handle, msg, wp, lp) : DefWindowProcW(w->handle, msg, wp, lp);
}

namespace {

void complete(const std::shared_ptr<sent_message>& sm, LRESULT result, bool failed) {
  {
    std::lock_guard guard(sm->m);
    sm->done = true;
    sm->failed = failed;
    sm->result = result;
  }
  if (sm->reply_to) sm->reply_to->wake();
}

}  // namespace

bool deliver_incoming(message_queue& q) {
  bool any = false;
  for (;;) {
    std::shared_ptr<sent_message> sm;
    {
      std::lock_guard guard(q.m);
      if (q.incoming.empty()) break;
      sm = std::move(q.incoming.front());
      q.incoming.pop_front();
    }
    any = true;
    std::shared_ptr<window> w;
    {
      auto& s = state();
      std::lock_guard guard(s.m);
      w = find_locked(sm->hwnd);
    }
    if (!w || w->thread_id != q.thread_id) {
      complete(sm, 0, true);
      continue;
    }
    try {
      complete(sm, call_procedure(w, sm->msg, sm->wparam, sm->lparam), false);
    } catch (...) {
      complete(sm, 0, true);  // the sender must not wait for an answer that never comes
      throw;
    }
  }
  return any;
}

LRESULT send_local(const std::shared_ptr<window>& w, UINT msg, WPARAM wp, LPARAM lp, unsigned timeout_ms, bool* ok,
                   std::shared_ptr<sent_message> sm) {
  *ok = false;
  if (w->thread_id == current_thread_id()) {
    *ok = true;
    return call_procedure(w, msg, wp, lp);
  }
  auto me = current_queue();
  auto target = w->queue;
  if (!sm) sm = std::make_shared<sent_message>();
  sm->hwnd = w->handle;
  sm->msg = msg;
  sm->wparam = wp;
  sm->lparam = lp;
  sm->reply_to = me;
  {
    std::lock_guard guard(target->m);
    if (target->dead) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    target->incoming.push_back(sm);
  }
  target->wake();
  const std::uint64_t deadline = timeout_ms ? real_deadline_ms(timeout_ms) : 0;
  for (;;) {
    me->drain();
    deliver_incoming(*me);  // another thread may be sending to us while we wait
    {
      std::lock_guard guard(sm->m);
      if (sm->done) {
        if (sm->failed) {
          SetLastError(ERROR_INVALID_WINDOW_HANDLE);
          return 0;
        }
        *ok = true;
        return sm->result;
      }
    }
    int wait = -1;
    if (deadline) {
      const auto now = real_ms();
      if (now >= deadline) {
        std::lock_guard guard(target->m);  // withdraw it if the receiver has not taken it yet
        auto& in = target->incoming;
        in.erase(std::remove(in.begin(), in.end(), sm), in.end());
        SetLastError(ERROR_TIMEOUT);
        return 0;
      }
      wait = static_cast<int>(std::min<std::uint64_t>(deadline - now, INT_MAX));
    }
    wait_queue(*me, wait);
  }
}

}  // namespace platform::win32::user

namespace {

// A posted message's time stamp. Windows stamps it to the tick of the system clock, as GetTickCount counts; the
// coarse clock is that tick here, and costs far less to read on every post than the precise one.
DWORD stamp() {
  if (platform::clock::is_manual()) return static_cast<DWORD>(platform::clock::now_ms());
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<DWORD>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                            static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

bool filter_matches(const MSG& m, HWND filter, UINT low, UINT high) {
  if (filter == reinterpret_cast<HWND>(-1)) {
    if (m.hwnd) return false;
  } else if (filter && m.hwnd != filter) {
    return false;
  }
  return (low == 0 && high == 0) || (m.message >= low && m.message <= high);
}

bool range_has(UINT msg, UINT low, UINT high) { return (low == 0 && high == 0) || (msg >= low && msg <= high); }

constexpr unsigned char key_down = 0x80, key_toggled = 0x01;

void press(user::message_queue& q, unsigned vk, bool down) {
  auto& k = q.keys[vk & 0xFF];
  if (down && !(k & key_down)) k ^= key_toggled;  // a repeat of a held key flips nothing
  k = down ? (k | key_down) : (k & ~key_down);
}

// A modifier key: the message may name its side or only the key, whose side the scan code (Shift) or the
// extended-key bit (Ctrl, Alt) of lParam tells. The plain key is down while either side is.
void press_modifier(user::message_queue& q, unsigned vk, LPARAM lp, bool down) {
  unsigned left, right;
  bool is_right;
  switch (vk) {
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
      left = VK_LSHIFT;
      right = VK_RSHIFT;
      is_right = vk == VK_RSHIFT || (vk == VK_SHIFT && ((lp >> 16) & 0xFF) == 0x36);
      vk = VK_SHIFT;
      break;
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
      left = VK_LCONTROL;
      right = VK_RCONTROL;
      is_right = vk == VK_RCONTROL || (vk == VK_CONTROL && (lp & (1 << 24)));
      vk = VK_CONTROL;
      break;
    default:
      left = VK_LMENU;
      right = VK_RMENU;
      is_right = vk == VK_RMENU || (vk == VK_MENU && (lp & (1 << 24)));
      vk = VK_MENU;
      break;
  }
  press(q, is_right ? right : left, down);
  const bool any = (q.keys[left] | q.keys[right]) & key_down;
  if (any != static_cast<bool>(q.keys[vk] & key_down)) press(q, vk, any);
}

// Keeps the thread's key state as Windows does: from the input messages it takes out of its queue.
void track_input(user::message_queue& q, const MSG& m) {
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      const bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
      const auto vk = static_cast<unsigned>(m.wParam & 0xFF);
      if ((vk >= VK_SHIFT && vk <= VK_MENU) || (vk >= VK_LSHIFT && vk <= VK_RMENU))
        press_modifier(q, vk, m.lParam, down);
      else
        press(q, vk, down);
      break;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
      press(q, VK_LBUTTON, m.message != WM_LBUTTONUP);
      break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_RBUTTONUP:
      press(q, VK_RBUTTON, m.message != WM_RBUTTONUP);
      break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      press(q, VK_MBUTTON, m.message == WM_MBUTTONDOWN);
      break;
    default:
      break;
  }
}

// How long a wait may sleep before a timer falls due: -1 when no timer is set or time is manual (advance()
// wakes the queue then). m held.
int timer_wait_locked(const user::message_queue& q) {
  if (platform::clock::is_manual()) return -1;
  auto due = q.next_due_locked();
  if (!due) return -1;
  const auto now = platform::clock::now_ms();
  return *due <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(*due - now, INT_MAX));
}

// One step of retrieval (lock holds q.m, and holds it again on return): sent messages are handled, then the
// first matching posted message, then WM_QUIT, then a timer that is due.
bool take_message(user::message_queue& q, std::unique_lock<std::mutex>& lock, MSG* out, HWND filter, UINT low,
                  UINT high, bool remove) {
  while (!q.incoming.empty()) {
    lock.unlock();
    user::deliver_incoming(q);
    lock.lock();
  }
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!filter_matches(*it, filter, low, high)) continue;
    *out = *it;
    if (remove) {
      if (it == q.posted.begin())
        q.posted.pop_front();
      else
        q.posted.erase(it);
      track_input(q, *out);
    }
    q.message_time = out->time;
    return true;
  }
  const auto now = platform::clock::now_ms();
  if (q.quit && (!filter || filter == reinterpret_cast<HWND>(-1)) && range_has(WM_QUIT, low, high)) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0, static_cast<DWORD>(now), {0, 0}};
    if (remove) q.quit = false;
    q.message_time = out->time;
    return true;
  }
  if (!range_has(WM_TIMER, low, high)) return false;
  user::timer* due = nullptr;
  for (auto& t : q.timers) {
    if (t.due > now) continue;
    if (filter == reinterpret_cast<HWND>(-1) ? t.hwnd != nullptr : filter && t.hwnd != filter) continue;
    if (!due || t.due < due->due) due = &t;
  }
  if (!due) return false;
  *out = MSG{due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc), static_cast<DWORD>(now), {0, 0}};
  if (remove) due->due = platform::clock::due_in(due->interval);  // one WM_TIMER per due time, however late
  q.message_time = out->time;
  return true;
}

bool post_to(user::message_queue& q, const MSG& m) {
  std::lock_guard guard(q.m);
  if (q.dead) return false;
  // An unfiltered reader sleeps only after it found the queue empty under this lock, so the post that ends the
  // emptiness is the only one that must wake it; a filtered reader may sleep beside unmatched messages.
  if (q.posted.empty() || q.filtered_readers > 0) q.signal_locked();
  q.posted.push_back(m);
  return true;
}

// The window a thread last posted to, and the one it last dispatched to, so that the path of every message does
// not take the window system's lock. Handles are never used twice in one generation of the window system, so a
// hit is that very window; its stage tells whether it still lives. The posting side holds its window weakly: a
// window of another thread must not keep that thread's queue open.
struct posted_window {
  std::uint64_t generation = 0;
  HWND handle = nullptr;
  std::weak_ptr<user::window> w;
};
struct dispatched_window {
  std::uint64_t generation = 0;
  HWND handle = nullptr;
  std::shared_ptr<user::window> w;
};
thread_local posted_window last_posted;
thread_local dispatched_window last_dispatched;

// A live local window by handle, through the cache; null for a remote or unknown one.
template <class Cache>
std::shared_ptr<user::window> cached_window(Cache& cache, HWND h) {
  const auto generation = user::state_generation();
  if (cache.generation == generation && cache.handle == h) {
    std::shared_ptr<user::window> w;
    if constexpr (std::is_same_v<Cache, posted_window>)
      w = cache.w.lock();
    else
      w = cache.w;
    if (w && w->state != user::window::stage::gone) return w;
  }
  cache = Cache{};
  auto w = user::find(h);
  if (w) cache = Cache{generation, h, w};
  return w;
}

}  // namespace

BOOL PostMessageW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (!h) return PostThreadMessageW(user::current_thread_id(), msg, wp, lp);
  const MSG m{h, msg, wp, lp, stamp(), {0, 0}};
  if (h == HWND_BROADCAST) {
    auto& s = user::state();
    std::lock_guard guard(s.m);
    for (HWND top : s.top_level)
      if (auto w = user::find_locked(top)) {
        MSG copy = m;
        copy.hwnd = top;
        post_to(*w->queue, copy);
      }
    return TRUE;
  }
  const bool known = last_posted.generation == user::state_generation() && last_posted.handle == h;
  if (!known && user::is_remote(h)) {
    SetLastError(ERROR_ACCESS_DENIED);  // only WM_COPYDATA crosses to another process, and it is sent
    return FALSE;
  }
  // A post that races DestroyWindow lands before it (the window's messages are then never dispatched) or fails;
  // once DestroyWindow has begun, the stage says so.
  auto w = cached_window(last_posted, h);
  if (!w || w->state == user::window::stage::destroying || !post_to(*w->queue, m)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessageW(DWORD tid, UINT msg, WPARAM wp, LPARAM lp) {
  auto q = user::queue_of_thread(tid);
  if (!q || !post_to(*q, MSG{nullptr, msg, wp, lp, stamp(), {0, 0}})) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

LRESULT SendMessageTimeoutW(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT, UINT timeout, PDWORD_PTR result) {
  bool ok = false;
  LRESULT r;
  if (user::is_remote(h)) {
    r = user::send_remote(h, msg, wp, lp, timeout ? timeout : 1, &ok);
  } else {
    auto w = user::find(h);
    if (!w) return 0;
    r = user::send_local(w, msg, wp, lp, timeout ? timeout : 1, &ok);
  }
  if (result) *result = static_cast<DWORD_PTR>(r);
  return ok ? TRUE : FALSE;
}

LRESULT SendMessageW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  bool ok = false;
  if (user::is_remote(h)) return user::send_remote(h, msg, wp, lp, 5000, &ok);
  auto w = user::find(h);
  if (!w) return 0;
  return user::send_local(w, msg, wp, lp, 0, &ok);
}

void PostQuitMessage(int code) {
  auto q = user::current_queue();
  std::lock_guard guard(q->m);
  q->quit = true;
  q->quit_code = code;
  q->signal_locked();
}

BOOL GetMessageW(LPMSG out, HWND filter, UINT low, UINT high) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (filter && filter != reinterpret_cast<HWND>(-1)) {
    auto w = user::find(filter);
    if (!w) return -1;
    if (w->thread_id != user::current_thread_id()) {
      SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
      return -1;
    }
  }
  auto q = user::current_queue();
  const bool filtered = filter || low || high;
  if (filtered) {
    std::lock_guard guard(q->m);
    ++q->filtered_readers;
  }
  struct leave {
    user::message_queue& q;
    bool filtered;
    ~leave() {
      if (!filtered) return;
      std::lock_guard guard(q.m);
      --q.filtered_readers;
    }
  } on_return{*q, filtered};
  std::unique_lock lock(q->m);
  for (;;) {
    if (take_message(*q, lock, out, filter, low, high, true)) return out->message == WM_QUIT ? FALSE : TRUE;
    q->sleep_locked(lock, timer_wait_locked(*q));
  }
}

BOOL PeekMessageW(LPMSG out, HWND filter, UINT low, UINT high, UINT flags) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto q = user::current_queue();
  std::unique_lock lock(q->m);
  return take_message(*q, lock, out, filter, low, high, flags & PM_REMOVE) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* m) {
  if (!m) return FALSE;
  if (m->message != WM_KEYDOWN && m->message != WM_KEYUP && m->message != WM_SYSKEYDOWN && m->message != WM_SYSKEYUP)
    return FALSE;
  if (m->message != WM_KEYDOWN) return TRUE;
  // No keyboard layout here: letters come out lower case, digits and the control keys as themselves.
  wchar_t c = 0;
  const auto vk = static_cast<unsigned>(m->wParam);
  if (vk >= 'A' && vk <= 'Z')
    c = static_cast<wchar_t>(vk - 'A' + 'a');
  else if ((vk >= '0' && vk <= '9') || vk == VK_SPACE || vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB ||
           vk == VK_ESCAPE)
    c = static_cast<wchar_t>(vk == VK_RETURN ? L'\r' : vk);
  if (c) {
    auto q = user::current_queue();
    std::lock_guard guard(q->m);
    q->posted.push_front(MSG{m->hwnd, WM_CHAR, static_cast<WPARAM>(c), m->lParam, m->time, m->pt});
  }
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* m) {
  if (!m) return 0;
  if (m->message == WM_TIMER && m->lParam) {
    // Only a live timer's own procedure is called: a posted WM_TIMER cannot make us jump anywhere.
    auto q = user::current_queue();
    TIMERPROC proc = nullptr;
    {
      std::lock_guard guard(q->m);
      for (auto& t : q->timers)
        if (t.hwnd == m->hwnd && t.id == m->wParam && reinterpret_cast<LPARAM>(t.proc) == m->lParam) proc = t.proc;
    }
    if (proc) proc(m->hwnd, WM_TIMER, m->wParam, static_cast<DWORD>(platform::clock::now_ms()));
    return 0;
  }
  if (!m->hwnd) return 0;
  auto w = cached_window(last_dispatched, m->hwnd);
  if (!w) return 0;
  if (w->thread_id != user::current_thread_id()) {
    last_dispatched = {};  // hold no other thread's window (nor, through it, its queue)
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  return user::call_procedure(w, m->message, m->wParam, m->lParam);
}

BOOL WaitMessage() {
  auto q = user::current_queue();
  std::unique_lock lock(q->m);
  for (;;) {
    if (q->status_locked(platform::clock::now_ms())) return TRUE;
    q->sleep_locked(lock, timer_wait_locked(*q));
  }
}

DWORD GetQueueStatus(UINT flags) {
  auto q = user::current_queue();
  std::lock_guard guard(q->m);
  const DWORD bits = q->status_locked(platform::clock::now_ms()) & flags & 0xFFFF;
  return (bits << 16) | bits;
}

SHORT GetKeyState(int vk) {
  if (vk < 0 || vk > 0xFF) return 0;
  const unsigned char k = user::current_queue()->keys[static_cast<unsigned>(vk)];
  return static_cast<SHORT>(((k & key_down) ? 0x8000 : 0) | (k & key_toggled));
}

LONG GetMessageTime() { return static_cast<LONG>(user::current_queue()->message_time); }

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD timeout, DWORD mask, DWORD flags) {
  if ((flags & MWMO_WAITALL) || count > 63 || (count && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<platform::win32::kernel_object>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto o = platform::win32::lookup_handle(handles[i]);
    if (!o || !o->waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(o));
  }
  auto q = user::current_queue();
  const std::uint64_t deadline = timeout == INFINITE ? 0 : user::real_deadline_ms(timeout);
  std::vector<pollfd> fds;
  for (;;) {
    for (DWORD i = 0; i < count; ++i) {
      const auto r = objects[i]->try_acquire();
      if (r == platform::win32::acquire_result::acquired) return WAIT_OBJECT_0 + i;
      if (r == platform::win32::acquire_result::abandoned) return WAIT_ABANDONED_0 + i;
      if (r != platform::win32::acquire_result::not_signalled) return WAIT_FAILED;  // the object set the error
    }
    int wait;
    {
      std::lock_guard guard(q->m);
      if (q->status_locked(platform::clock::now_ms()) & mask) return WAIT_OBJECT_0 + count;
      q->drain_locked();
      wait = timer_wait_locked(*q);
    }
    if (timeout != INFINITE) {
      const auto now = user::real_ms();
      if (now >= deadline) return WAIT_TIMEOUT;
      const int left = static_cast<int>(std::min<std::uint64_t>(deadline - now, INT_MAX));
      wait = wait < 0 ? left : std::min(wait, left);
    }
    fds.assign(1, pollfd{q->wait_fd(), POLLIN, 0});
    for (auto& o : objects) {
      if (o->wait_fd() >= 0)
        fds.push_back(pollfd{o->wait_fd(), POLLIN, 0});
      else
        wait = wait < 0 ? 10 : std::min(wait, 10);  // an object without a descriptor is polled
    }
    int r;
    do {
      r = ::poll(fds.data(), fds.size(), wait);
    } while (r < 0 && errno == EINTR);
  }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout, DWORD mask) {
  return MsgWaitForMultipleObjectsEx(count, handles, timeout, mask, wait_all ? MWMO_WAITALL : 0);
}

UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  std::shared_ptr<user::message_queue> q;
  if (h) {
    if (user::is_remote(h)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    auto w = user::find(h);
    if (!w) return 0;
    q = w->queue;
  } else {
    q = user::current_queue();
  }
  UINT_PTR result;
  {
    std::lock_guard guard(q->m);
    if (q->dead) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const user::timer& t) { return t.hwnd == h && t.id == id && (h || id); });
    if (it != q->timers.end()) {
      it->interval = elapse;
      it->due = platform::clock::due_in(elapse);
      it->proc = proc;
      result = h ? (id ? id : 1) : id;
    } else {
      UINT_PTR new_id = id;
      if (!h) {
        auto used = [&](UINT_PTR x) {
          return std::any_of(q->timers.begin(), q->timers.end(),
                             [&](const user::timer& t) { return !t.hwnd && t.id == x; });
        };
        do {
          new_id = q->next_thread_timer++;
          if (!new_id) new_id = q->next_thread_timer++;
        } while (used(new_id));
      }
      q->timers.push_back(user::timer{h, new_id, elapse, platform::clock::due_in(elapse), proc});
      result = h ? (id ? id : 1) : new_id;
    }
  }
  q->wake();
  return result;
}

BOOL KillTimer(HWND h, UINT_PTR id) {
  std::shared_ptr<user::message_queue> q;
  if (h) {
    auto w = user::find(h);
    if (!w) return FALSE;
    q = w->queue;
  } else {
    q = user::current_queue();
  }
  std::lock_guard guard(q->m);
  auto it =
      std::find_if(q->timers.begin(), q->timers.end(), [&](const user::timer& t) { return t.hwnd == h && t.id == id; });
  if (it == q->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->timers.erase(it);
  return TRUE;
}

namespace platform::testing {

std::size_t pump_until_idle(std::size_t limit) {
  std::size_t handled = 0;
  auto q = user::current_queue();
  MSG m;
  while (handled < limit) {
    const bool sent = user::deliver_incoming(*q);
    {
      std::lock_guard guard(q->m);
      if (q->posted.empty() && q->quit) break;  // WM_QUIT stays for the caller's loop
    }
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (sent) continue;
      break;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
    ++handled;
  }
  return handled;
}

bool quit_posted(int* code) {
  auto q = user::current_queue();
  std::lock_guard guard(q->m);
  if (q->quit && code) *code = q->quit_code;
  return q->quit;
}

}  // namespace platform::testing
