#include <platform/machine.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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

fs::path private_folder(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  ::chmod(p.c_str(), 0700);
  return p;
}

}  // namespace

fs::path global_run_folder() { return private_folder(root() / "run" / "global"); }

fs::path session_run_folder() {
  return private_folder(root() / "run" / ("session-" + std::to_string(session_id())));
}

void create_layout(const fs::path& r) {
  const std::string user = user_name();
  const fs::path c = r / "drive_c";
  const char* folders[] = {
      "Program Files",
      "Program Files/Common Files",
      "ProgramData",
      "Windows",
      "Windows/System32",
      "Windows/Temp",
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
  fs::create_directories(r / "run" / "global");
  ::chmod((r / "run").c_str(), 0700);
  ::chmod((r / "run" / "global").c_str(), 0700);
}

}  // namespace platform::machine
