// Sections backed by the paging file (see memoryapi.h). A named section's bytes are its lock file's, mapped
// shared by every process that holds the name; the lock file is emptied and sized anew by the creator that finds
// no other holder, so a section starts as zeros. An unnamed section is an anonymous shared mapping.
#include <errhandlingapi.h>
#include <memoryapi.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winerror.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "kernel_object.h"
#include "named_object.h"

namespace platform::win32 {
namespace {

constexpr std::uint64_t allocation_granularity = 64 * 1024;

// One section of this process: what its handles and views share.
class section_state {
 public:
  // Named: the lock file's bytes.
  section_state(std::unique_ptr<named::holder_file> file, std::uint64_t size, bool writable)
      : file_(std::move(file)), fd_(file_->fd()), size_(size), writable_(writable) {}
  // Unnamed: memory of its own (a memory file), so that every view of the section shows the same bytes.
  section_state(int memory, std::uint64_t size, bool writable) : fd_(memory), size_(size), writable_(writable) {}
  ~section_state() {
    if (!file_) ::close(fd_);
  }
  section_state(const section_state&) = delete;
  section_state& operator=(const section_state&) = delete;

  // Maps [offset, offset + length); null with the last error on failure.
  void* map(std::uint64_t offset, std::uint64_t length, bool write) {
    const int protection = PROT_READ | (write ? PROT_WRITE : 0);
    void* p = ::mmap(nullptr, length, protection, MAP_SHARED, fd_, static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    return p;
  }

  std::uint64_t size() const { return size_; }
  bool writable() const { return writable_; }

 private:
  std::unique_ptr<named::holder_file> file_;  // null for an unnamed section
  int fd_;
  std::uint64_t size_;
  bool writable_;
};

class section_object final : public kernel_object {
 public:
  section_object(std::shared_ptr<section_state> state, DWORD access) : state_(std::move(state)), access_(access) {}
  const std::shared_ptr<section_state>& state() const { return state_; }
  DWORD access() const { return access_; }

 private:
  std::shared_ptr<section_state> state_;
  DWORD access_;
};

named::table<section_state>& named_sections() {
  static auto* t = new named::table<section_state>;  // never destroyed: views may outlive static destruction
  return *t;
}

// The views of the process, each keeping its section alive.
struct view {
  std::shared_ptr<section_state> section;
  std::uint64_t length;
};
std::mutex views_lock;
std::map<const void*, view>& views() {
  static auto* v = new std::map<const void*, view>;
  return *v;
}

bool size_file(int fd, std::uint64_t size) {
  return ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

std::shared_ptr<section_state> find_section(const std::wstring& name, bool create, std::uint64_t size, bool writable,
                                            bool& existed) {
  existed = false;
  const auto path = named::object_path(name, ".section");
  if (path.empty()) return nullptr;
  return named_sections().find_or_make(path.string(), existed, [&]() -> std::shared_ptr<section_state> {
    bool created = false;
    auto file = named::holder_file::join(path, create, created, [&](int fd) { return size_file(fd, size); });
    if (!file) return nullptr;
    existed = !created;
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0 || st.st_size <= 0) {
      SetLastError(ERROR_INVALID_HANDLE);  // not a section's lock file
      return nullptr;
    }
    return std::make_shared<section_state>(std::move(file), static_cast<std::uint64_t>(st.st_size), writable);
  });
}

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;

HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCWSTR lpName) {
  const std::uint64_t size = (static_cast<std::uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  if (hFile != INVALID_HANDLE_VALUE || size == 0 || (flProtect != PAGE_READWRITE && flProtect != PAGE_READONLY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool writable = flProtect == PAGE_READWRITE;
  bool existed = false;
  std::shared_ptr<section_state> state;
  if (lpName && *lpName) {
    state = find_section(lpName, true, size, writable, existed);
    if (!state) return nullptr;
  } else {
    const int memory = ::memfd_create("section", MFD_CLOEXEC);
    if (memory < 0 || ::ftruncate(memory, static_cast<off_t>(size)) != 0) {
      if (memory >= 0) ::close(memory);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    state = std::make_shared<section_state>(memory, size, writable);
  }
  HANDLE h = register_handle(std::make_shared<section_object>(std::move(state), FILE_MAP_ALL_ACCESS));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
  if (!lpName || !*lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  auto state = find_section(lpName, false, 0, true, existed);
  if (!state) return nullptr;
  SetLastError(ERROR_SUCCESS);
  return register_handle(std::make_shared<section_object>(std::move(state), dwDesiredAccess));
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap) {
  auto section = lookup_handle_as<section_object>(hFileMappingObject);
  if (!section) return nullptr;
  const bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  if ((write && !section->state()->writable()) || (dwDesiredAccess & ~section->access() & FILE_MAP_ALL_ACCESS)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const auto& state = section->state();
  const std::uint64_t offset = (static_cast<std::uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  std::uint64_t length = dwNumberOfBytesToMap;
  if (offset % allocation_granularity != 0 || offset >= state->size() ||
      (length != 0 && length > state->size() - offset)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (length == 0) length = state->size() - offset;
  void* p = state->map(offset, length, write);
  if (!p) return nullptr;
  std::lock_guard guard(views_lock);
  views()[p] = view{state, length};
  return p;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  std::shared_ptr<section_state> keep;  // may be the section's last reference: released after the lock
  {
    std::lock_guard guard(views_lock);
    auto it = views().find(lpBaseAddress);
    if (it == views().end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    ::munmap(const_cast<void*>(lpBaseAddress), it->second.length);
    keep = std::move(it->second.section);
    views().erase(it);
  }
  return TRUE;
}
