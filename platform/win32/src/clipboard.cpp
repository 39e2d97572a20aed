// Global memory blocks and the session's clipboard.
//
// The clipboard lives in the session's run folder: "clipboard.lock" (an exclusive flock while a process holds it
// open) and one file per format, "clipboard-<format>", replaced whole by a rename so a reader never sees half a
// text. Blocks handed out by GetClipboardData belong to the clipboard and are freed when it is closed.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "windows.h"

namespace {

// Tag stored in the first field of every block GlobalAlloc makes. as_block accepts a handle only
// when this value is present, and GlobalFree clears it before releasing the memory.
constexpr std::uint32_t block_magic = 0x474c4f42;  // "GLOB"

// Header that sits in front of the caller's bytes. The HGLOBAL is the header's own address, size
// is the byte count asked for, and locks counts GlobalLock calls not yet matched by GlobalUnlock.
// data is 16-byte aligned and runs past the struct for as many bytes as GlobalAlloc reserved.
struct block {
  std::uint32_t magic;
  std::uint32_t locks;
  SIZE_T size;
  alignas(16) unsigned char data[1];
};

// Returns null for a null handle or a header without the tag, and every Global* function here
// treats that as an invalid handle.
block* as_block(HGLOBAL h) {
  auto* b = static_cast<block*>(h);
  return b && b->magic == block_magic ? b : nullptr;
}

// Process-wide clipboard bookkeeping, guarded by mutex. lock_fd holds the lock file while the
// clipboard is open and is -1 otherwise. emptied records that EmptyClipboard ran since the last
// open, which SetClipboardData requires. handed_out lists each block GetClipboardData returned
// since the open.
struct clipboard_state {
  std::mutex mutex;
  int lock_fd = -1;
  HWND owner = nullptr;
  bool emptied = false;
  std::vector<HGLOBAL> handed_out;
};

clipboard_state& state() {
  static clipboard_state s;
  return s;
}

std::filesystem::path format_file(UINT format) {
  return platform::machine::session_run_folder() / ("clipboard-" + std::to_string(format));
}

}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  // The header plus at least one byte, so a zero-byte request still gets a block, while size keeps
  // the count asked for: GlobalAlloc(0, 0) gives a block whose GlobalSize is 0.
  const std::size_t total = offsetof(block, data) + (dwBytes ? dwBytes : 1);
  auto* b = static_cast<block*>((uFlags & GMEM_ZEROINIT) ? std::calloc(1, total) : std::malloc(total));
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->magic = block_magic;
  b->locks = 0;
  b->size = dwBytes;
  return b;
}

LPVOID GlobalLock(HGLOBAL hMem) {
  block* b = as_block(hMem);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++b->locks;
  return b->data;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  block* b = as_block(hMem);
  if (!b || b->locks == 0) return FALSE;
  // Returns TRUE while locks remain: after two GlobalLock calls, the first unlock returns TRUE and
  // the second FALSE.
  return --b->locks != 0;
}

SIZE_T GlobalSize(HGLOBAL hMem) {
  block* b = as_block(hMem);
  return b ? b->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  block* b = as_block(hMem);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return hMem;
  }
  b->magic = 0;
  std::free(b);
  return nullptr;
}

BOOL OpenClipboard(HWND hWndNewOwner) {
  clipboard_state& s = state();
  std::lock_guard guard(s.mutex);
  // Only one lock descriptor is kept, so a second open from this process fails just as one from
  // another process would.
  if (s.lock_fd >= 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const auto lock_path = platform::machine::session_run_folder() / "clipboard.lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // LOCK_NB makes a lock held elsewhere fail at once with ERROR_ACCESS_DENIED, instead of waiting
  // for the holder to close.
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  s.lock_fd = fd;
  s.owner = hWndNewOwner;
  s.emptied = false;
  return TRUE;
}

BOOL CloseClipboard() {
  clipboard_state& s = state();
  std::lock_guard guard(s.mutex);
  if (s.lock_fd < 0) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  // Any pointer taken from a block returned by GetClipboardData must not be used after this point.
  for (HGLOBAL h : s.handed_out) GlobalFree(h);
  s.handed_out.clear();
  ::flock(s.lock_fd, LOCK_UN);
  ::close(s.lock_fd);
  s.lock_fd = -1;
  s.owner = nullptr;
  s.emptied = false;
  return TRUE;
}

BOOL EmptyClipboard() {
  clipboard_state& s = state();
  std::lock_guard guard(s.mutex);
  if (s.lock_fd < 0) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  std::error_code ec;
  // Removes each file whose name starts with "clipboard-", which also catches a leftover
  // "clipboard-<format>.new". Listing and removal errors are ignored, and the call still succeeds.
  for (const auto& entry : std::filesystem::directory_iterator(platform::machine::session_run_folder(), ec))
    if (entry.path().filename().string().rfind("clipboard-", 0) == 0) std::filesystem::remove(entry.path(), ec);
  s.emptied = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
  clipboard_state& s = state();
  std::lock_guard guard(s.mutex);
  block* b = as_block(hMem);
  // Data can be set only between EmptyClipboard and CloseClipboard. On every path this call frees
  // the block, so the caller must not free hMem afterwards.
  if (s.lock_fd < 0 || !s.emptied || !b) {
    if (b) GlobalFree(hMem);
    SetLastError(s.lock_fd < 0 ? ERROR_CLIPBOARD_NOT_OPEN : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const auto file = format_file(uFormat);
  // Format 13, for example, is written to "clipboard-13.new" and then renamed to "clipboard-13",
  // replacing any earlier data for that format.
  auto temporary = file;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b->data), static_cast<std::streamsize>(b->size));
    if (!out) {
      GlobalFree(hMem);
      SetLastError(ERROR_WRITE_FAULT);
      return nullptr;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  GlobalFree(hMem);  // the data is the clipboard's now
  if (ec) {
    SetLastError(ERROR_WRITE_FAULT);
    return nullptr;
  }
  return hMem;
}

HANDLE GetClipboardData(UINT uFormat) {
  clipboard_state& s = state();
  std::lock_guard guard(s.mutex);
  if (s.lock_fd < 0) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  // A format that was never set, or was removed by EmptyClipboard, has no file and gives
  // ERROR_NOT_FOUND.
  std::ifstream in(format_file(uFormat), std::ios::binary);
  if (!in) {
    SetLastError(ERROR_NOT_FOUND);
    return nullptr;
  }
  // The whole file is read, and an empty file gives a block of size 0.
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!h) return nullptr;
  std::memcpy(as_block(h)->data, bytes.data(), bytes.size());
  s.handed_out.push_back(h);
  return h;
}

// Needs no open clipboard and takes no mutex; it only checks that the format's file exists, so the
// answer can change before a later GetClipboardData.
BOOL IsClipboardFormatAvailable(UINT format) {
  std::error_code ec;
  return std::filesystem::exists(format_file(format), ec) ? TRUE : FALSE;
}
