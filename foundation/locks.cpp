/*
 * Wraps two kinds of lock behind scope_semantics: a critical section for the threads of one
 * process, and a named Windows mutex shared by processes. It also provides scope, a guard that
 * forwards to another lockable. A real_mutex's name is first mapped to its object name; the mutex
 * is then created or, failing that, opened, and its waits and releases turn Windows failures into
 * replay::exception. scope acquires in its constructor unless it adopts, and releases in its
 * destructor, where any throw is swallowed.
 */
#include "locks.h"

#include <foundation/exception.h>

namespace replay {

mutex::mutex() { InitializeCriticalSection(&section_); }

mutex::~mutex() { DeleteCriticalSection(&section_); }

bool mutex::acquire() {
  EnterCriticalSection(&section_);
  // EnterCriticalSection waits until the section is free, so the answer is always true.
  return true;
}

void mutex::release() { LeaveCriticalSection(&section_); }

namespace {

template <class String>
String object_name_of(const String& name, const String& global) {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  const auto backslash = name.rfind('\\');
  // From major version 5 on, "foo" becomes "Global\foo" and "Local\foo" is kept as it is; before
  // 5, "a\b" becomes "b".
  if (version.dwMajorVersion >= 5) return backslash == String::npos ? global + name : name;
  return backslash == String::npos ? name : name.substr(backslash + 1);
}

// Creates or opens; throws when neither works.
template <class Create, class Open>
HANDLE create_or_open(Create create, Open open) {
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  HANDLE handle = create(&attributes);
  // Open is tried only when creation returned no handle; creating a mutex whose name already
  // exists normally returns the existing one.
  if (!handle) handle = open();
  if (!handle) throw replay::exception("OpenMutex returned 0x%08x", static_cast<unsigned>(GetLastError()));
  return handle;
}

}  // namespace

std::string real_mutex::object_name(const std::string& name) { return object_name_of(name, std::string("Global\\")); }

std::wstring real_mutex::object_name(const std::wstring& name) {
  return object_name_of(name, std::wstring(L"Global\\"));
}

real_mutex::real_mutex(const std::string& name) {
  const std::string object = object_name(name);
  handle_ = create_or_open([&](SECURITY_ATTRIBUTES* a) { return CreateMutexA(a, FALSE, object.c_str()); },
                           [&] { return OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, object.c_str()); });
}

real_mutex::real_mutex(const std::wstring& name) {
  const std::wstring object = object_name(name);
  handle_ = create_or_open([&](SECURITY_ATTRIBUTES* a) { return CreateMutexW(a, FALSE, object.c_str()); },
                           [&] { return OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, object.c_str()); });
}

real_mutex::~real_mutex() { CloseHandle(handle_); }

bool real_mutex::acquire() { return acquire_for(INFINITE); }

bool real_mutex::acquire_for(DWORD milliseconds) {
  const DWORD result = WaitForSingleObject(handle_, milliseconds);
  // WAIT_ABANDONED falls through to true together with WAIT_OBJECT_0: the caller owns the mutex in
  // either case.
  if (result == WAIT_TIMEOUT) return false;
  if (result == WAIT_FAILED)
    throw replay::exception("WaitForSingleObject returned 0x%08x", static_cast<unsigned>(GetLastError()));
  return true;
}

void real_mutex::release() {
  if (!ReleaseMutex(handle_))
    throw replay::exception("ReleaseMutex returned 0x%08x", static_cast<unsigned>(GetLastError()));
}

scope::scope(scope_semantics* held) : held_(held) {
  if (held_) held_->acquire();
}

scope::scope(scope_semantics* held, adopt_t) : held_(held) {}

scope::~scope() {
  if (held_) {
    try {
      held_->release();
    } catch (...) {
      // A destructor must not throw; the lock's owner is gone with the failure anyway.
    }
  }
}

bool scope::acquire() { return held_ ? held_->acquire() : true; }

void scope::release() {
  scope_semantics* held = held_;
  // The pointer is cleared before releasing, so the destructor does not release a second time even
  // when release throws.
  held_ = nullptr;
  if (held) held->release();
}

}  // namespace replay
