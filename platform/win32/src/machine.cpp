#include <fcntl.h>
#include <platform/machine.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace platform::machine {
namespace fs = std::filesystem;

fs::path root() {
  if (const char* r = std::getenv("MACHINE_ROOT"); r && *r) return fs::path(r);
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d) return fs::path(d) / "ulmaric-machine";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
  }
  return fs::path(home ? home : "/tmp") / ".local/share/ulmaric-machine";
}

std::string user_name() {
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
  return "user";
}

unsigned session_id() {
  if (const char* s = std::getenv("MACHINE_SESSION_ID"); s && *s) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(s, &end, 10);
    if (end && *end == '\0' && v < 0x10000) return static_cast<unsigned>(v);
  }
  return 1;
}

namespace {

[[noreturn]] void refuse(const fs::path& path, int error) {
  throw fs::filesystem_error("cannot make a private folder", path, std::error_code(error, std::generic_category()));
}

// Opens the folder `name` in the folder open at `parent`, making it (0700) when missing, without following a
// link. What is in the place and is not a folder of this user (a link, a file, another user's folder) is moved
// aside and a fresh folder made; a folder of this user with a looser mode is made 0700.
int open_private(int parent, const std::string& name, const fs::path& path) {
  static std::atomic<unsigned> moved_aside{0};
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) refuse(path, errno);
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) {
        if ((st.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0) return fd;
        const int error = errno;
        ::close(fd);
        refuse(path, error);
      }
      ::close(fd);
    } else if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) {
      refuse(path, errno);
    }
    // Kept, not deleted: whoever planted it may want to see it, and nothing of it is followed or used.
    const std::string aside =
        name + ".unsafe-" + std::to_string(::getpid()) + "-" + std::to_string(moved_aside.fetch_add(1));
    if (::renameat(parent, name.c_str(), parent, aside.c_str()) != 0 && errno != ENOENT) refuse(path, EACCES);
  }
  refuse(path, EACCES);
}

}  // namespace

fs::path private_folder(const fs::path& base, const fs::path& relative) {
  std::error_code ec;
  fs::create_directories(base, ec);
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) refuse(base, errno);
  fs::path path = base;
  for (const auto& part : relative) {
    path /= part;
    int child;
    try {
      child = open_private(fd, part.string(), path);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    fd = child;
  }
  ::close(fd);
  return path;
}

fs::path global_run_folder() { return private_folder(root(), fs::path("run") / "global"); }

fs::path session_run_folder() {
  return private_folder(root(), fs::path("run") / ("session-" + std::to_string(session_id())));
}

void create_layout(const fs::path& r) {
  const std::string user = user_name();
  const fs::path c = r / "drive_c";
  const char* folders[] = {
      "Program Files", "Program Files/Common Files", "ProgramData", "Windows", "Windows/System32", "Windows/Temp",
  };
  for (const char* f : folders) fs::create_directories(c / f);
  const fs::path profile = c / "Users" / user;
  for (const char* f : {"AppData/Roaming", "AppData/Local", "AppData/Local/Temp", "Desktop", "Documents"})
    fs::create_directories(profile / f);
  fs::create_directories(c / "Users/Public");

  fs::create_directories(r / "dosdevices");
  const fs::path link = r / "dosdevices" / "c:";
  if (!fs::exists(fs::symlink_status(link))) fs::create_directory_symlink("../drive_c", link);
  // As Wine does: Z: is the host's root, so that every host path has a Windows name.
  const fs::path z = r / "dosdevices" / "z:";
  if (!fs::exists(fs::symlink_status(z))) fs::create_directory_symlink("/", z);

  fs::create_directories(r / "registry");
  fs::create_directories(r / "eventlog");
  private_folder(r, fs::path("run") / "global");
}

}  // namespace platform::machine
