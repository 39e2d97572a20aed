// Definitions updates from a local update source: the update address is a file URL ("file:///C:/Updates/")
// or a machine path ("C:\Updates"), naming the definitions file itself or a folder holding "gravik.def".
#include <platform/paths.h>
#include <unistd.h>

#include <cwctype>

#include "../common/locations.h"
#include "../common/protocol.h"
#include "engine_service.h"
#include "store.h"

namespace gravik {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t chunk = 16384;

int hex(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// The Windows path an update address names; empty when it names none this engine can read.
std::wstring source_path(std::wstring url) {
  if (url.size() >= 5 && platform::paths::upper_name(url.substr(0, 5)) == L"FILE:") {
    url.erase(0, 5);
    if (url.rfind(L"//", 0) == 0) {
      url.erase(0, 2);
      if (platform::paths::upper_name(url.substr(0, 9)) == L"LOCALHOST") url.erase(0, 9);
      if (url.empty() || url[0] != L'/') return {};  // another host
      url.erase(0, 1);
    }
    std::string bytes;
    for (std::size_t i = 0; i < url.size(); ++i) {
      if (url[i] == L'%' && i + 2 < url.size() && hex(url[i + 1]) >= 0 && hex(url[i + 2]) >= 0) {
        bytes.push_back(static_cast<char>(hex(url[i + 1]) * 16 + hex(url[i + 2])));
        i += 2;
      } else {
        bytes += wire::to_utf8(std::wstring(1, url[i] == L'/' ? L'\\' : url[i]));
      }
    }
    url = wire::from_utf8(bytes);
  }
  if (url.size() < 3 || !std::iswalpha(url[0]) || url[1] != L':' || (url[2] != L'\\' && url[2] != L'/')) return {};
  return url;
}

}  // namespace

void engine_service::run_update() {
  std::wstring url, current;
  {
    std::lock_guard lock(mutex_);
    url = settings_.upd_s.update_url;
    current = settings_.engine_def_version;
  }
  auto finish = [&](std::int32_t state, const std::string& why) {
    log_->write(service_log::watch, "Definitions update ended: " + why);
    std::lock_guard lock(mutex_);
    broadcast(protocol::cb_update_state, wire::encode(state));
    updating_ = false;
  };
  broadcast(protocol::cb_update_state, wire::encode(std::int32_t{2}));

  const std::wstring windows = source_path(url);
  if (windows.empty()) return finish(0, "unsupported update address " + wire::to_utf8(url));
  const auto m = platform::paths::to_host(windows);
  if (m.error != 0 || m.host.empty()) return finish(0, "update address cannot be reached");
  fs::path source = m.host;
  std::error_code ec;
  if (fs::is_directory(source, ec)) source /= "gravik.def";
  const auto bytes = store::read_file(source, 16 << 20);
  if (!bytes) return finish(0, "no definitions at the update address");
  std::string why;
  auto defs = parse_definitions(*bytes, &why);
  if (!defs) return finish(0, "definitions are damaged: " + why);
  if (cancel_update_) return finish(7, "cancelled");
  if (defs->version == current) return finish(3, "no update available");

  broadcast(protocol::cb_update_state, wire::encode(std::int32_t{4}));
  const fs::path fresh = definitions_file_.string() + ".new";
  fs::create_directories(definitions_file_.parent_path(), ec);
  std::string written;
  const auto total = static_cast<std::int64_t>(bytes->size());
  for (std::size_t done = 0; done < bytes->size();) {
    if (cancel_update_) return finish(7, "cancelled");
    const std::size_t n = std::min(chunk, bytes->size() - done);
    written.append(*bytes, done, n);
    done += n;
    wire::writer w;
    w.put(static_cast<std::int64_t>(done));
    w.put(total);
    broadcast(protocol::cb_update_progress, w.take());
  }
  if (cancel_update_) return finish(7, "cancelled");
  broadcast(protocol::cb_update_state, wire::encode(std::int32_t{5}));
  if (!store::write_file(fresh, written) || ::rename(fresh.c_str(), definitions_file_.c_str()) != 0) {
    ::unlink(fresh.c_str());
    return finish(0, "definitions cannot be written");
  }
  std::lock_guard lock(mutex_);
  settings_.engine_def_version = defs->version;
  settings_.engine_def_date = defs->date;
  definitions_ = std::move(defs);
  detector_ = std::make_shared<detector>(&*definitions_);
  if (raw_state_ == 0) set_raw_state(1);
  log_->write(service_log::watch, L"Definitions updated to " + settings_.engine_def_version);
  broadcast(protocol::cb_update_state, wire::encode(std::int32_t{6}));
  broadcast(protocol::cb_settings, wire::encode(settings_));
  updating_ = false;
}

}  // namespace gravik
