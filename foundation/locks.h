// One locking vocabulary for every deliverable.
//
// replay::scope_semantics is whatever can be acquired and released: replay::mutex (threads of one process),
// replay::real_mutex (every process of the machine, by name) and replay::scope (a guard that holds another
// lockable for its own lifetime and is itself lockable). Any thread may use them; each object is used where it
// was made (no copies).
//
// Failures of a real_mutex throw replay::exception with the Windows error code. Where another process may hold a
// real_mutex for ever (it hangs while holding it), callers wait with acquire_for and decide what a time-out means. The
// named mutex is reachable only by the user that runs the product (the platform keeps named objects in per-user
// folders); the null access list asked for below therefore opens it to every process of that user, not to every user.
#pragma once

#include <windows.h>

#include <string>

namespace replay {

class scope_semantics {
 public:
  // The two empty slots do nothing in every class; they keep acquire and release in their places.
  virtual void reserved_first() {}
  // true when the lock is held afterwards.
  virtual bool acquire() = 0;
  virtual void reserved_second() {}
  virtual void release() = 0;

 protected:
  ~scope_semantics() = default;
};

// A critical section: recursive; the owning thread releases as often as it acquired.
class mutex : public scope_semantics {
 public:
  mutex();
  ~mutex();
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

  bool acquire() override;
  void release() override;

 private:
  CRITICAL_SECTION section_;
};

// A machine-wide named mutex. From Windows 5.0 on, a name without a backslash is put in the "Global\"
// namespace and a name with one is used unchanged; before 5.0, everything up to the last backslash is removed.
class real_mutex : public scope_semantics {
 public:
  // Creates the mutex (not owned) or opens the existing one; throws "OpenMutex returned 0x%08x". The narrow
  // name is in the ANSI code page; the wide one carries names (paths) the ANSI code page cannot hold.
  explicit real_mutex(const std::string& name);
  explicit real_mutex(const std::wstring& name);
  ~real_mutex();
  real_mutex(const real_mutex&) = delete;
  real_mutex& operator=(const real_mutex&) = delete;

  // Waits without a time limit; a mutex abandoned by a dead owner counts as acquired. Throws
  // "WaitForSingleObject returned 0x%08x" when the wait fails.
  bool acquire() override;
  // Waits at most the given time: true when the mutex is held afterwards (an abandoned mutex counts as
  // acquired), false when another owner kept it for the whole time. Throws as acquire does when the wait fails.
  bool acquire_for(DWORD milliseconds);
  // Throws "ReleaseMutex returned 0x%08x", e.g. for a thread that does not own it.
  void release() override;

  // The name the mutex is created under, by the rule above.
  static std::string object_name(const std::string& name);
  static std::wstring object_name(const std::wstring& name);

 private:
  HANDLE handle_;
};

// Holds a lockable (or nothing) for its lifetime: the constructor acquires it, the destructor releases it
// unless release has already done so.
class scope : public scope_semantics {
 public:
  struct adopt_t {};
  static constexpr adopt_t adopt{};

  explicit scope(scope_semantics* held);
  // Takes over a lockable the caller has already acquired (e.g. by a bounded wait): releases it at the end.
  scope(scope_semantics* held, adopt_t);
  ~scope();
  scope(const scope&) = delete;
  scope& operator=(const scope&) = delete;

  // Acquires the held lockable again (nothing once released).
  bool acquire() override;
  // Releases the held lockable and forgets it.
  void release() override;

 private:
  scope_semantics* held_;
};

}  // namespace replay
