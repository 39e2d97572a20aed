/*
 * Walks an absolute host path from the root one component at a time, each step opened relative to
 * the folder above with O_NOFOLLOW, so a link anywhere ends the walk with -1. Each step closes the
 * descriptor before it; the caller owns the one returned.
 */
#include "no_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace gravik {

int open_folder_without_links(const std::string& absolute, bool create) {
  if (absolute.empty() || absolute[0] != '/') return -1;
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t at = 1; fd >= 0 && at <= absolute.size();) {
    std::size_t end = absolute.find('/', at);
    if (end == std::string::npos) end = absolute.size();
    const std::string part = absolute.substr(at, end - at);
    at = end + 1;
    // Doubled or trailing slashes give empty parts, which are skipped.
    if (part.empty()) continue;
    int next = -1;
    // "." and ".." leave next at -1, so they end the walk.
    if (part != "." && part != "..") {
      next = ::openat(fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT && create && (::mkdirat(fd, part.c_str(), 0755) == 0 || errno == EEXIST))
        next = ::openat(fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      struct stat st {};
      if (next >= 0 && (::fstat(next, &st) != 0 || !S_ISDIR(st.st_mode))) {
        ::close(next);  // a link (O_NOFOLLOW opened the link itself) or a file
        next = -1;
      }
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

}  // namespace gravik
