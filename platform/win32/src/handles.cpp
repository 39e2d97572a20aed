/*
 * Maps HANDLE values to kernel objects through one process-wide table guarded by a single mutex.
 * register_handle hands out a fresh value for an object, and lookup_handle returns a shared
 * pointer to the object. unregister_handle drops the table's reference outside the lock, and
 * CloseHandle is a thin wrapper over it. A caller that already holds a looked-up pointer keeps
 * that object alive even if another thread closes the handle meanwhile.
 */
#include "kernel_object.h"

#include <errhandlingapi.h>
#include <handleapi.h>
#include <winerror.h>

#include <mutex>
#include <unordered_map>

namespace platform::win32 {
namespace {

struct handle_table {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, std::shared_ptr<kernel_object>> objects;
  // Values grow by 4 as on Windows and are never reused.
  std::uintptr_t next = 4;
};

handle_table& table() {
  static auto* t = new handle_table;  // never destroyed: handles may be closed during static destruction
  return *t;
}

}  // namespace

void set_invalid_handle_error() { SetLastError(ERROR_INVALID_HANDLE); }

// Values come out as 4, 8, 12 and so on. None is ever zero, so a registered handle is never null.
HANDLE register_handle(std::shared_ptr<kernel_object> object) {
  auto& t = table();
  std::lock_guard guard(t.lock);
  const auto value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

// Returns a copy of the shared pointer, so the object outlives a concurrent unregister_handle for
// as long as the caller holds it.
std::shared_ptr<kernel_object> lookup_handle(HANDLE handle) {
  auto& t = table();
  {
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it != t.objects.end()) return it->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// An unknown handle answers false without setting the last error; CloseHandle sets
// ERROR_INVALID_HANDLE for that case.
bool unregister_handle(HANDLE handle) {
  std::shared_ptr<kernel_object> doomed;  // released outside the lock: destructors may close other handles
  auto& t = table();
  {
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end()) return false;
    doomed = std::move(it->second);
    t.objects.erase(it);
  }
  return true;
}

}  // namespace platform::win32

BOOL CloseHandle(HANDLE hObject) {
  if (!platform::win32::unregister_handle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
