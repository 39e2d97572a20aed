// The window system's process-wide state: classes, windows, per-thread message queues, and the helpers the
// user32 sources share.
//
// Locking: state().m guards the class and window tables and every field of a window (a window's stage and
// procedure are atomic besides, so that posting and dispatching read them without it); a queue's own mutex
// guards its posted messages, incoming sends and timers; a sent message's mutex guards its answer. They are
// taken in that order only. No lock is held while a window procedure, dialog procedure or timer procedure runs.
//
// A forked child starts with an empty window system: the parent's windows belong to threads the child does not
// have. The first call in the child makes fresh state (see state()).
#pragma once

#include <winuser.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel_object.h"

namespace platform::win32::user {

DWORD current_thread_id();
DWORD current_process_id();

struct window_class {
  std::wstring name;
  ATOM atom = 0;
  HINSTANCE instance = nullptr;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int cls_extra = 0;
  int wnd_extra = 0;
  HICON icon = nullptr;
  HICON icon_small = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::wstring menu_name;
  int windows = 0;  // live windows of the class: a class with windows cannot be unregistered
};

class message_queue;

struct window {
  enum class stage { creating, alive, destroying, gone };

  HWND handle = nullptr;
  std::shared_ptr<window_class> cls;
  std::shared_ptr<message_queue> queue;
  DWORD thread_id = 0;
  std::atomic<WNDPROC> proc{nullptr};
  HINSTANCE instance = nullptr;
  LONG_PTR user_data = 0;
  LONG_PTR id = 0;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;  // WS_CHILD windows only
  HWND owner = nullptr;   // other windows
  bool message_only = false;
  std::vector<HWND> children;  // z-order, front first
  std::wstring title;
  RECT rect{};  // in the parent's client coordinates; screen coordinates for other windows
  HICON icon_small = nullptr;
  HICON icon_big = nullptr;
  std::vector<unsigned char> extra;
  std::atomic<stage> state{stage::creating};
  bool published = false;  // listed for other processes
  bool dialog = false;
  bool dialog_ended = false;
  INT_PTR dialog_result = 0;
};

// A message sent to another thread, waiting there in the incoming list.
struct sent_message {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  std::shared_ptr<message_queue> reply_to;  // woken when answered
  // Bytes copied in from another process (WM_COPYDATA); lparam then points at copy.
  std::vector<unsigned char> payload;
  COPYDATASTRUCT copy{};

  std::mutex m;
  bool done = false;
  bool failed = false;  // the receiver went away first
  LRESULT result = 0;
};

struct timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT interval = 0;
  std::uint64_t due = 0;
  TIMERPROC proc = nullptr;
};

// One thread's message queue. Its thread is signalled when something it may wait for arrives (a post to an empty
// queue, any post while a filtered reader waits, a sent message, an answer, WM_QUIT, a timer change). A wait on
// the queue alone (GetMessageW, WaitMessage) sleeps on a condition variable under m and is notified. Waits
// beside other objects sleep in poll() on the queue's descriptor (an eventfd): it is written when a signal comes
// and the thread is not asleep on the condition variable, and drained only by the queue's own thread just before
// it sleeps. Signal and drain both happen under m, so `signalled_` always says whether the descriptor is
// readable: a wake-up that comes after the drain writes again, and none is lost. Either drain and then look
// (drain()), or look and drain under one hold of m (drain_locked()).
class message_queue : public kernel_object {
 public:
  explicit message_queue(DWORD tid);
  ~message_queue() override;
  message_queue(const message_queue&) = delete;
  message_queue& operator=(const message_queue&) = delete;

  // Signals the queue's thread: notifies it asleep on the condition variable, else makes the descriptor readable
  // unless it is already (m not held; signal_locked with m held).
  void wake();
  void signal_locked();
  void drain();
  void drain_locked();
  // Sleeps on the condition variable (the queue's own thread, lock holding m) until a signal, timeout_ms (-1:
  // no limit) or a spurious wake-up; the caller looks again.
  void sleep_locked(std::unique_lock<std::mutex>& lock, int timeout_ms);
  bool waitable() const override { return true; }
  int wait_fd() const override { return fd_; }
  acquire_result try_acquire() override;

  // QS_ bits of what waits now (m held).
  DWORD status_locked(std::uint64_t now) const;
  // When the next timer falls due (m held).
  std::optional<std::uint64_t> next_due_locked() const;

  const DWORD thread_id;
  std::mutex m;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<sent_message>> incoming;
  std::vector<timer> timers;
  bool quit = false;
  int quit_code = 0;
  bool dead = false;
  UINT_PTR next_thread_timer = 1;
  // GetMessageW calls with a filter in progress: they may sleep while unmatched messages wait, so every post
  // must wake them, not only the one that ends an empty queue.
  int filtered_readers = 0;

  // Owned by the queue's thread (no lock).
  DWORD message_time = 0;
  // GetKeyState's answers by virtual key: bit 0x80 down, bit 0x01 toggled; changed as input is retrieved.
  std::array<unsigned char, 256> keys{};
  // Guarded by state().m.
  HWND active = nullptr;
  HWND focus = nullptr;

 private:
  int fd_ = -1;
  bool signalled_ = false;  // guarded by m
  bool sleeping_ = false;   // on woken_; guarded by m
  std::condition_variable woken_;
};

// A window of another process, as listed in the session's run folder.
struct remote_window {
  HWND local = nullptr;
  int pid = 0;
  DWORD tid = 0;
  std::uint64_t remote_handle = 0;
  std::uint64_t start_time = 0;
  std::wstring cls;
  std::wstring title;
};

struct user_state {
  std::mutex m;
  std::unordered_map<std::uintptr_t, std::shared_ptr<window>> windows;
  std::vector<HWND> top_level;        // z-order, front first
  std::vector<HWND> message_windows;  // children of HWND_MESSAGE
  std::vector<std::shared_ptr<window_class>> classes;
  std::unordered_map<DWORD, std::weak_ptr<message_queue>> queues;
  std::uintptr_t next_handle = 0x10010;
  ATOM next_atom = 0xC000;
  HWND foreground = nullptr;
  std::unordered_map<std::uintptr_t, remote_window> remote;  // by local handle
  std::atomic<bool> has_remote{false};
  // Publishing (window_remote.cpp): serialises rewrites of the list; taken before m, never inside it.
  std::mutex publish_m;
  bool listening = false;
  std::string listed_in;  // the folder of the first listing: later rewrites and the removal at exit go there
  std::unordered_map<std::uintptr_t, std::pair<HINSTANCE, std::uintptr_t>> icons;
};

user_state& state();

// The resource id an icon handle was loaded by (LoadIconW with MAKEINTRESOURCE), or 0.
unsigned icon_resource_id(HICON icon);
std::uint64_t state_generation();

// The calling thread's queue, made on first use.
std::shared_ptr<message_queue> current_queue();
// Another thread's queue, or null when that thread has none.
std::shared_ptr<message_queue> queue_of_thread(DWORD tid);
void wake_all_queues();

HWND new_handle_locked();
// A live window (created, not yet gone), or null. The _locked form expects state().m held.
std::shared_ptr<window> find_locked(HWND h);
// As find_locked, taking the lock; sets ERROR_INVALID_WINDOW_HANDLE when there is none.
std::shared_ptr<window> find(HWND h);
// The sibling list a window lives in (m held).
std::vector<HWND>* siblings_locked(const window& w);

// Calls the window's procedure on this thread.
LRESULT call_procedure(const std::shared_ptr<window>& w, UINT msg, WPARAM wp, LPARAM lp);
// SendMessage to a local window: a direct call on its own thread, otherwise queued to its thread and
// waited for. timeout_ms 0 means no limit. ok reports whether an answer came.
LRESULT send_local(const std::shared_ptr<window>& w, UINT msg, WPARAM wp, LPARAM lp, unsigned timeout_ms, bool* ok,
                   std::shared_ptr<sent_message> prepared = nullptr);
// Handles every message other threads sent to this thread; true when there was one.
bool deliver_incoming(message_queue& q);
// Waits until the queue's descriptor (or extra_fd) is readable or timeout_ms passed (-1: no limit).
void wait_queue(message_queue& q, int timeout_ms, int extra_fd = -1);

// The procedure of the dialog class.
LRESULT CALLBACK dialog_window_procedure(HWND h, UINT msg, WPARAM wp, LPARAM lp);
// Finds or makes the class of dialogs.
std::shared_ptr<window_class> dialog_class_locked();

// Destroys a window and its descendants on the owning thread (the messages go out as on Windows).
bool destroy_window(HWND h);
// Called at thread end: the thread's windows go without messages and its queue fails pending sends.
void thread_ended(const std::shared_ptr<message_queue>& q);

// Case-insensitive equality of names (class names, titles, registered messages).
bool same_name(const std::wstring& a, const std::wstring& b);
std::wstring widen_bytes(const char* s);

// Publishing for other processes (window_remote.cpp). publish_windows rewrites this process's list; call it
// without state().m held.
void publish_windows();
bool is_remote(HWND h);
std::optional<remote_window> remote_info(HWND h);
bool remote_alive(const remote_window& r);
// Top-level windows of other processes of the session, in listing order.
std::vector<remote_window> remote_windows();
HWND remote_handle_for(const remote_window& r);
LRESULT send_remote(HWND h, UINT msg, WPARAM wp, LPARAM lp, unsigned timeout_ms, bool* ok);

}  // namespace platform::win32::user

namespace platform::win32::user {

// A class by name or atom: the one registered for instance first, else any of that name (m held).
std::shared_ptr<window_class> find_class_locked(LPCWSTR name, HINSTANCE instance);

// The frame around a window's client area for its style: left, top (caption included), right, bottom.
RECT frame_insets(DWORD style);

// Activation of a top-level window of the calling thread, with WM_ACTIVATE to the old and the new window.
HWND set_active(HWND h);

// Milliseconds of the host's monotonic clock: failure bounds of waits never follow the manual test clock.
std::uint64_t real_ms();
// The real_ms() reading at which after_ms have certainly passed (its start rounded up to the next millisecond).
std::uint64_t real_deadline_ms(std::uint64_t after_ms);

// Names written to files of the run folder: every character as 8 hex digits, so that any text survives a
// line-based file; decode answers nullopt for malformed input.
std::string hex_encode(const std::wstring& text);
std::optional<std::wstring> hex_decode(const std::string& hex);

}  // namespace platform::win32::user
