#include "locks.h"

#include <foundation/exception.h>

namespace replay {

mutex::mutex() { InitializeCriticalSection(&section_); }

mutex::~mutex() { DeleteCriticalSection(&section_); }

bool mutex::acquire() {
  EnterCriticalSection(&section_);
  return true;
}

void mutex::release() { LeaveCriticalSection(&section_); }

std::string real_mutex::object_name(const std::string& name) {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  const auto backslash = name.rfind('\\');
  if (version.dwMajorVersion >= 5) return backslash == std::string::npos ? "Global\\" + name : name;
  return backslash == std::string::npos ? name : name.substr(backslash + 1);
}

real_mutex::real_mutex(const std::string& name) {
  const std::string object = object_name(name);
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  handle_ = CreateMutexA(&attributes, FALSE, object.c_str());
  if (!handle_) handle_ = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, object.c_str());
  if (!handle_) throw replay::exception("OpenMutex returned 0x%08x", static_cast<unsigned>(GetLastError()));
}

real_mutex::~real_mutex() { CloseHandle(handle_); }

bool real_mutex::acquire() {
  const DWORD result = WaitForSingleObject(handle_, INFINITE);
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
  held_ = nullptr;
  if (held) held->release();
}

}  // namespace replay
