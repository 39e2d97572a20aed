#include "named_object.h"

#include <errhandlingapi.h>
#include <fcntl.h>
#include <platform/machine.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winerror.h>

#include <cerrno>
#include <system_error>

namespace platform::win32::named {
namespace fs = std::filesystem;

namespace {

// Escaped names longer than this are split into folders: a 450-character name gives folders of
// characters 0–199 and 200–399, then a 50-character file name; a name of exactly 200 characters
// gets no folder.
constexpr std::size_t component_length = 200;

void append_utf8(std::string& out, wchar_t c) {
  auto cp = static_cast<std::uint32_t>(c);
  // Each wchar_t unit is encoded on its own, so any surrogate value, and anything beyond U+10FFFF,
  // becomes U+FFFD (EF BF BD).
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Locks or unlocks the single byte at offset byte, retrying when a signal interrupts.
// Open-file-description locks belong to the descriptor's open file description, not to the
// process, so closing that description releases them. Without wait, a conflicting lock makes fcntl
// fail with EAGAIN.
int set_lock(int fd, long byte, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  int r;
  do {
    r = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  return r;
}

// Any errno not listed becomes ERROR_INVALID_FUNCTION. ELOOP comes from O_NOFOLLOW meeting a
// symbolic link and is reported as access denied.
DWORD error_from_errno(int e) {
  switch (e) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP:
      return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace

std::wstring widen(LPCSTR name) {
  std::wstring out;
  // The cast through unsigned char keeps bytes of 0x80 and above from sign-extending, so byte 0xE9
  // becomes U+00E9.
  for (const char* p = name; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return out;
}

std::string escape(const std::wstring& name) {
  std::string utf8;
  for (wchar_t c : name) append_utf8(utf8, c);
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : utf8) {
    // "a b" becomes "a_20b" and "é" becomes "_C3_A9". "_" itself is escaped as "_5F", so each
    // escaped name has exactly one source, and "/", "\" and "." never reach the path unchanged.
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-') {
      out += static_cast<char>(b);
    } else {
      out += '_';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

fs::path object_path(const std::wstring& name, const char* suffix) {
  static const std::wstring global_prefix = L"Global\\";
  static const std::wstring local_prefix = L"Local\\";
  // The prefix match is case-sensitive: "global\x" keeps its prefix, which is escaped, and goes to
  // the session folder.
  const bool global = name.compare(0, global_prefix.size(), global_prefix) == 0;
  std::wstring rest = name;
  if (global)
    rest = name.substr(global_prefix.size());
  else if (name.compare(0, local_prefix.size(), local_prefix) == 0)
    rest = name.substr(local_prefix.size());
  // A bare "Global\" or "Local\", like an empty name, leaves nothing to name the file.
  if (rest.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return {};
  }
  const std::string escaped = escape(rest);
  fs::path relative;
  std::size_t at = 0;
  while (escaped.size() - at > component_length) {
    relative /= escaped.substr(at, component_length);
    at += component_length;
  }
  fs::path folder;
  try {
    const fs::path base = global ? platform::machine::global_run_folder() : platform::machine::session_run_folder();
    // Only names needing extra folders go through private_folder; a short name lives directly in
    // the run folder.
    folder = relative.empty() ? base : platform::machine::private_folder(base, relative);
  } catch (const fs::filesystem_error& e) {
    SetLastError(e.code() == std::errc::permission_denied ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return {};
  }
  return folder / (escaped.substr(at) + suffix);
}

bool lock_byte(int fd, long byte, bool exclusive, bool wait) {
  return set_lock(fd, byte, exclusive ? F_WRLCK : F_RDLCK, wait) == 0;
}

void unlock_byte(int fd, long byte) { set_lock(fd, byte, F_UNLCK, false); }

std::unique_ptr<holder_file> holder_file::join(const fs::path& path, bool create, bool& created,
                                               const std::function<bool(int fd)>& on_new) {
  created = false;
  // O_NOFOLLOW refuses a symbolic link as the final component. Mode 0600 applies only when O_CREAT
  // actually creates the file.
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastError(error_from_errno(errno));
    return nullptr;
  }
  // The descriptor is owned from here on, so each later null return closes it through the
  // destructor.
  std::unique_ptr<holder_file> file(new holder_file(fd));
  struct stat st {};
  // Only a regular file owned by the effective user is accepted.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Blocks until no other process is joining, so the holders test and on_new below form one step
  // across processes.
  if (!lock_byte(fd, creation_byte, true, true)) {
    SetLastError(error_from_errno(errno));
    return nullptr;
  }
  // Nobody else holds the object when an exclusive lock on the holders' byte can be had; that lock then
  // becomes this process's shared one in one step, so a concurrent creator sees a holder either way.
  const bool alone = lock_byte(fd, holders_byte, true, false);
  bool ok = true;
  // The file may linger after its last holder left, but opening without create treats such an
  // object as missing.
  if (alone && !create) {
    unlock_byte(fd, holders_byte);
    SetLastError(ERROR_FILE_NOT_FOUND);
    ok = false;
  } else if (alone) {
    created = true;
    // on_new runs while this process still holds the exclusive holders lock. If on_new fails, the
    // null return closes the file, which drops that lock.
    ok = on_new(fd) && lock_byte(fd, holders_byte, false, false);
  } else {
    // Other holders hold shared locks, which do not conflict with this one.
    ok = lock_byte(fd, holders_byte, false, true);
    if (!ok) SetLastError(error_from_errno(errno));
  }
  // Released on every path, including failures, before the returned pointer decides whether the
  // file stays open.
  unlock_byte(fd, creation_byte);
  if (!ok) return nullptr;
  return file;
}

// Closing drops both the shared holders lock and any lock still taken on another byte.
holder_file::~holder_file() { ::close(fd_); }

}  // namespace platform::win32::named
