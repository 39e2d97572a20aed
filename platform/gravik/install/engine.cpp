#include <platform/gravik/engine.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "../common/locations.h"
#include "../common/protocol.h"
#include "../common/wire.h"

namespace platform::gravik {

namespace fs = std::filesystem;
namespace locations = ::gravik::locations;
namespace wire = ::gravik::wire;

namespace {

// Written next to the target under a name of this process's own and renamed over it: a running service keeps its
// old program intact, and two installations at once never move each other's copy away.
void copy_binary(const fs::path& from, const fs::path& to) {
  const fs::path tmp = to.string() + "." + std::to_string(::getpid()) + ".new";
  try {
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing);
    ::chmod(tmp.c_str(), 0755);
    fs::rename(tmp, to);
  } catch (...) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw;
  }
}

void write_if_missing(const fs::path& file, const std::string& text) {
  if (fs::exists(file)) return;
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out) throw fs::filesystem_error("cannot write", file, std::make_error_code(std::errc::io_error));
}

}  // namespace

namespace {

fs::path install_build(const fs::path& machine_root, const std::wstring& company, const char* service) {
  const fs::path c = machine_root / "drive_c";
  const fs::path folder = c / "Program Files/Common Files/Lorvensa/Gravik";
  fs::create_directories(folder);
  copy_binary(GRAVIK_BUILT_LIBRARY, folder / locations::library_name);
  copy_binary(service, folder / locations::service_name);

  const fs::path data = c / "ProgramData/Lorvensa/Gravik";
  fs::create_directories(data / "Definitions");
  ::chmod(data.c_str(), 0700);
  write_if_missing(data / "gravik.ini", "LogFolder=C:\\ProgramData\\" + wire::to_utf8(company) + "\\Logs\r\n");
  write_if_missing(data / "Definitions/gravik.def",
                   std::string("GRAVIK-DEFINITIONS\nversion=") + initial_definitions_version + "\ndate=1717200000\n");
  fs::create_directories(c / "ProgramData" / wire::to_utf8(company) / "Logs");
  return folder / locations::library_name;
}

}  // namespace

void set_update_sources(const fs::path& machine_root, const std::wstring& folder,
                        const std::wstring& default_update_url) {
  const fs::path ini = machine_root / "drive_c/ProgramData/Lorvensa/Gravik/gravik.ini";
  std::string text;
  {
    std::ifstream in(ini, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Line by line: the update sources replaced, the update address kept when there is one.
  std::string out, line;
  bool has_url = false;
  std::istringstream lines(text);
  while (std::getline(lines, line)) {
    if (line.rfind("UpdateSources=", 0) == 0) continue;
    if (line.rfind("UpdateUrl=", 0) == 0) has_url = true;
    out += line + "\n";
  }
  out += "UpdateSources=" + wire::to_utf8(folder) + "\r\n";
  if (!has_url) out += "UpdateUrl=" + wire::to_utf8(default_update_url) + "\r\n";
  const fs::path tmp = ini.string() + "." + std::to_string(::getpid()) + ".new";
  {
    std::ofstream o(tmp, std::ios::binary);
    o << out;
    if (!o) throw fs::filesystem_error("cannot write", tmp, std::make_error_code(std::errc::io_error));
  }
  fs::rename(tmp, ini);
}

fs::path install(const fs::path& machine_root, const std::wstring& company) {
  return install_build(machine_root, company, GRAVIK_BUILT_SERVICE);
}

fs::path install_for_tests(const fs::path& machine_root, const std::wstring& company) {
  return install_build(machine_root, company, GRAVIK_BUILT_TEST_SERVICE);
}

bool holds_settings(const fs::path& machine_root) {
  // The files the service stores what its clients set in (service/engine_service.cpp, schedule.cpp,
  // protection.cpp); without them it starts from its own defaults.
  const fs::path data = machine_root / "drive_c/ProgramData/Lorvensa/Gravik";
  for (const char* stored : {"settings.dat", "schedule.dat", "protection.dat"})
    if (fs::exists(data / stored)) return true;
  return false;
}

std::optional<std::string> control(const std::string& command) {
  const int fd = locations::connect_to_service();
  if (fd < 0) return std::nullopt;
  wire::frame f{::gravik::protocol::control, 1, command};
  wire::frame answer;
  const bool ok = wire::write_frame(fd, f) && wire::read_frame(fd, answer);
  ::close(fd);
  if (!ok || answer.type != ::gravik::protocol::reply) return std::nullopt;
  wire::reader r(answer.payload);
  r.take<std::int32_t>();
  auto text = r.take<std::string>();
  if (r.failed()) return std::nullopt;
  return text;
}

bool service_running() {
  const int fd = locations::take_lock(locations::service_lock_path(), 0);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

bool stop_service(std::chrono::milliseconds timeout) {
  control("shutdown");
  // The service holds its lock until its last moment: the lock is free once it has gone.
  const int fd = locations::take_lock(locations::service_lock_path(), static_cast<int>(timeout.count()));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace platform::gravik
