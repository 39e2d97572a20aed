// Definitions updates from an update source of the machine. The update address is a file URL
// ("file:///C:/Updates/") or a machine path ("C:\\Updates"), naming the definitions file itself or a folder
// holding "gravik.def"; or an http or https address, which the machine serves from its update sources folder
// (gravik.ini "UpdateSources="): "https://host/a/b/" is read from "<folder>\\host\\a\\b".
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

// Progress is reported once per 16384 bytes: 40000 bytes give 16384, 32768 and 40000 of 40000.
constexpr std::size_t chunk = 16384;

// Gives the value of one hex digit in either case, or -1.
int hex(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// %XX escapes decoded (as UTF-8); nullopt when that is no valid text.
std::optional<std::wstring> percent_decoded(const std::wstring& text) {
  // Escaped bytes and the UTF-8 of every other character go into one byte string, so escapes and
  // literal characters can mix; "%41" gives 4*16+1. A "%" not followed by two hex digits is kept
  // as text. The round trip through from_utf8 and back rejects bytes that do not come back the
  // same.
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      bytes += wire::to_utf8(std::wstring(1, text[i]));
    }
  }
  std::wstring out = wire::from_utf8(bytes);
  if (wire::to_utf8(out) != bytes) return std::nullopt;
  return out;
}

// Compares by platform::paths::upper_name, so "FILE:" matches "file:".
bool starts_with_ci(const std::wstring& text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && platform::paths::upper_name(text.substr(0, prefix.size())) ==
                                             platform::paths::upper_name(std::wstring(prefix));
}

// Where an update address leads on this machine: the Windows path of its definitions (file or folder), or
// why there is none.
struct source {
  std::wstring path;
  std::string error;
};

// After "file:", an authority part is allowed only when it is empty or "localhost" in any case.
// One leading slash is then dropped, so "/C:/Updates/" becomes "C:/Updates/", and every "/" is
// turned into "\".
source file_source(std::wstring url) {
  url.erase(0, 5);
  if (url.rfind(L"//", 0) == 0) {
    url.erase(0, 2);
    if (starts_with_ci(url, L"localhost")) url.erase(0, 9);
    if (url.empty() || url[0] != L'/') return {{}, "a file address on another computer cannot be read"};
    url.erase(0, 1);
  }
  const auto decoded = percent_decoded(url);
  if (!decoded) return {{}, "the update address is no valid file address"};
  std::wstring path = *decoded;
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return {path, {}};
}

// An http or https address, served from the machine's update sources folder (empty: the machine has none).
source web_source(std::wstring url, const std::wstring& sources) {
  // The caller has already checked the scheme, so "://" is found. The query and fragment are
  // dropped before the host is split off.
  url.erase(0, url.find(L"://") + 3);
  const auto end = url.find_first_of(L"?#");
  if (end != std::wstring::npos) url.erase(end);
  const auto slash = url.find(L'/');
  std::wstring host = url.substr(0, slash);
  const std::wstring rest = slash == std::wstring::npos ? std::wstring() : url.substr(slash + 1);
  // Only the last colon counts, so a port after the host name is removed. The host is then
  // lower-cased so that its folder is always named the same way.
  if (const auto colon = host.rfind(L':'); colon != std::wstring::npos) host.erase(colon);  // the port
  for (auto& c : host) c = static_cast<wchar_t>(std::towlower(c));
  // The host may use only letters, digits, dots and hyphens and must not be only dots, so as a
  // folder name it cannot step out of the sources folder.
  if (host.empty() || host.find_first_not_of(L"abcdefghijklmnopqrstuvwxyz0123456789.-") != std::wstring::npos ||
      host.find_first_not_of(L".") == std::wstring::npos)
    return {{}, "the update address names no valid server"};
  if (sources.empty()) return {{}, "no update source on this machine serves " + wire::to_utf8(host)};
  std::wstring path = sources + L"\\" + host;
  // Each name of the address's path, decoded, one folder: none may climb out or name a drive.
  std::size_t at = 0;
  // Empty names from doubled or trailing slashes are skipped, so "a/b/" adds "\a\b". An empty rest
  // runs the loop once, for no name.
  while (at <= rest.size()) {
    std::size_t next = rest.find(L'/', at);
    if (next == std::wstring::npos) next = rest.size();
    const auto name = percent_decoded(rest.substr(at, next - at));
    at = next + 1;
    if (!name) return {{}, "the update address is no valid address"};
    if (name->empty()) continue;
    if (*name == L"." || *name == L".." || name->find_first_of(std::wstring(L"\\/:\0", 4)) != std::wstring::npos)
      return {{}, "the update address is no valid address"};
    path += L"\\" + *name;
  }
  return {path, {}};
}

// An address that is neither file nor web is taken as a path as it stands. Every result must start
// with a drive letter, a colon and a slash of either kind.
source source_of(const std::wstring& url, const std::wstring& sources) {
  if (url.empty()) return {{}, "no update address is set"};
  source found;
  if (starts_with_ci(url, L"file:"))
    found = file_source(url);
  else if (starts_with_ci(url, L"http://") || starts_with_ci(url, L"https://"))
    found = web_source(url, sources);
  else
    found.path = url;
  if (!found.error.empty()) return found;
  const std::wstring& p = found.path;
  if (p.size() < 3 || !std::iswalpha(p[0]) || p[1] != L':' || (p[2] != L'\\' && p[2] != L'/'))
    return {{}, "unsupported update address " + wire::to_utf8(url)};
  return found;
}

}  // namespace

// The address and the current version are copied under the lock, and the rest runs without it.
// Every early return goes through finish, which logs, broadcasts a state and clears updating_.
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

  const source found = source_of(url, update_sources_);
  if (!found.error.empty()) return finish(0, found.error);
  const std::string named = " (" + wire::to_utf8(url) + ")";
  // The Windows path is turned into a path on this system by platform::paths::to_host; an error or
  // an empty result ends the update.
  const auto m = platform::paths::to_host(found.path);
  if (m.error != 0 || m.host.empty())
    return finish(0, "the update source " + wire::to_utf8(found.path) + " cannot be reached" + named);
  fs::path file = m.host;
  std::error_code ec;
  // A folder means the gravik.def inside it, while an existing file is read as it is.
  if (fs::is_directory(file, ec)) {
    file /= "gravik.def";
  } else if (!fs::exists(file, ec)) {
    return finish(0, "no update source at " + wire::to_utf8(found.path) + named);
  }
  // A file over 16 MiB reads as absent, just like a missing one.
  const auto bytes = store::read_file(file, 16 << 20);
  if (!bytes) return finish(0, "no definitions at the update source " + wire::to_utf8(found.path) + named);
  std::string why;
  auto defs = parse_definitions(*bytes, &why);
  if (!defs) return finish(0, "definitions are damaged: " + why);
  // cancel_update_ is checked between steps and once per chunk below, so a cancel ends the update
  // before anything is written.
  if (cancel_update_) return finish(7, "cancelled");
  // An equal version ends the update here, so the definitions file is not rewritten.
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
  // write_file brings the bytes to the ".new" file through its own temporary file, and only then
  // is that file renamed over the definitions file. A failure therefore leaves the old definitions
  // in place.
  if (!store::write_file(fresh, written) || ::rename(fresh.c_str(), definitions_file_.c_str()) != 0) {
    ::unlink(fresh.c_str());
    return finish(0, "definitions cannot be written");
  }
  std::lock_guard lock(mutex_);
  settings_.engine_def_version = defs->version;
  settings_.engine_def_date = defs->date;
  definitions_ = std::move(defs);
  // The detector is rebuilt over the new definitions held in definitions_, under the same lock
  // that sets the new version and date.
  detector_ = std::make_shared<detector>(&*definitions_);
  // A raw state of 0 is moved to 1, and any other state is kept.
  if (raw_state_ == 0) set_raw_state(1);
  log_->write(service_log::watch, L"Definitions updated to " + settings_.engine_def_version);
  broadcast(protocol::cb_update_state, wire::encode(std::int32_t{6}));
  broadcast(protocol::cb_settings, wire::encode(settings_));
  updating_ = false;
}

}  // namespace gravik
