#include "quarantine.h"

#include <fcntl.h>
#include <platform/paths.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "../common/locations.h"
#include "../common/wire.h"
#include "no_links.h"
#include "store.h"

namespace gravik {

namespace fs = std::filesystem;

namespace {

// Copies what is left of in to out; false on a read or write error.
bool copy_bytes(int in, int out) {
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(in, buf, sizeof buf);
    if (r == 0) return true;
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < r;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(r - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// The place of an item quarantined before places were kept: its Windows spelling, from its drive's root (a
// drive is a link of the machine: that one is followed) down without links. A file name must be one name.
std::optional<quarantine_place> legacy_place(const quarantine_item& q) {
  if (q.file_name.empty() || q.file_name == L"." || q.file_name == L".." ||
      q.file_name.find_first_of(L"\\/") != std::wstring::npos)
    return std::nullopt;
  const auto folder = platform::paths::to_host(q.folder);
  if (folder.error != 0 || folder.host.empty() || folder.windows.size() < 3 || folder.windows[1] != L':')
    return std::nullopt;
  const auto drive = platform::paths::to_host(folder.windows.substr(0, 3));
  if (drive.error != 0 || drive.host.empty()) return std::nullopt;
  const fs::path below = folder.host.lexically_relative(drive.host);
  if (below.empty() || *below.begin() == "..") return std::nullopt;
  std::error_code ec;
  const fs::path root = fs::canonical(drive.host, ec);
  if (ec) return std::nullopt;
  quarantine_place p;
  p.id = q.id;
  p.folder = (root / below).lexically_normal().string();
  p.name = platform::paths::host_name(q.file_name);
  p.mode = 0644;
  return p;
}

// Moves the stored file to `name` in the open folder, never replacing a file; mode and owner go on it
// before it leaves the quarantine folder (0700), so it never stands in the user's folder with others.
bool put_back(const fs::path& stored, int folder, const std::string& name, const quarantine_place& p, bool known) {
  const bool owned = known && ::chown(stored.c_str(), p.uid, p.gid) == 0;
  // A set-id bit stays only with the owner it was set for.
  const mode_t mode = static_cast<mode_t>(owned ? p.mode & 07777 : p.mode & 0777);
  if (::chmod(stored.c_str(), mode) != 0) return false;
  if (::linkat(AT_FDCWD, stored.c_str(), folder, name.c_str(), 0) == 0) {
    ::unlink(stored.c_str());
    return true;
  }
  if (errno != EXDEV && errno != EPERM && errno != ENOTSUP) {
    ::chmod(stored.c_str(), 0600);
    return false;
  }
  const int in = ::open(stored.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const int out =
      in < 0 ? -1 : ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = in >= 0 && out >= 0 && copy_bytes(in, out);
  if (ok) {
    const bool out_owned = known && ::fchown(out, p.uid, p.gid) == 0;
    ok = ::fchmod(out, static_cast<mode_t>(out_owned ? p.mode & 07777 : p.mode & 0777)) == 0;
  }
  if (in >= 0) ::close(in);
  if (out >= 0) {
    ok = ::close(out) == 0 && ok;
    if (!ok) ::unlinkat(folder, name.c_str(), 0);
  }
  ::chmod(stored.c_str(), 0600);
  if (ok) ::unlink(stored.c_str());
  return ok;
}

// Moves `name` out of the open folder to `to` (which must not exist), across file systems too. False on
// failure (the file kept where it was).
bool take_from(int folder, const std::string& name, const fs::path& to) {
  if (::linkat(folder, name.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
    ::unlinkat(folder, name.c_str(), 0);
    return true;
  }
  if (errno != EXDEV && errno != EPERM && errno != ENOTSUP) return false;
  const int in = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = out >= 0 && copy_bytes(in, out);
  ::close(in);
  if (out >= 0) ok = ::close(out) == 0 && ok;
  if (!ok) {
    if (out >= 0) ::unlink(to.c_str());
    return false;
  }
  ::unlinkat(folder, name.c_str(), 0);
  return true;
}

}  // namespace

quarantine::quarantine(fs::path folder) : folder_(std::move(folder)) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  ::chmod(folder_.c_str(), 0700);
  store::load(folder_ / "index.dat", items_);
  store::load(folder_ / "places.dat", places_);
}

const quarantine_item* quarantine::find(const std::wstring& id) const {
  for (const auto& q : items_)
    if (q.id == id) return &q;
  return nullptr;
}

fs::path quarantine::stored_file(const std::wstring& id) const { return folder_ / (wire::to_utf8(id) + ".qf"); }

const quarantine_place* quarantine::place_of(const std::wstring& id) const {
  for (const auto& p : places_)
    if (p.id == id) return &p;
  return nullptr;
}

// Places first: an item is never listed without its place (a place without an item is harmless).
bool quarantine::save() const {
  return store::save(folder_ / "places.dat", places_) && store::save(folder_ / "index.dat", items_);
}

void quarantine::forget(const std::wstring& id) {
  std::erase_if(items_, [&](const quarantine_item& q) { return q.id == id; });
  std::erase_if(places_, [&](const quarantine_place& p) { return p.id == id; });
  save();
}

std::optional<quarantine_item> quarantine::add(const fs::path& host_file, const std::wstring& windows_path,
                                               const std::wstring& infection_name, std::int64_t now) {
  static std::mt19937_64 random{std::random_device{}()};
  char id[40];
  std::snprintf(id, sizeof id, "Q%016llX", static_cast<unsigned long long>(random()));
  quarantine_item item;
  item.id = wire::from_utf8(id);
  const auto slash = windows_path.find_last_of(L'\\');
  item.folder = slash == std::wstring::npos ? std::wstring() : windows_path.substr(0, slash);
  if (item.folder.size() == 2 && item.folder[1] == L':') item.folder += L'\\';
  item.file_name = slash == std::wstring::npos ? windows_path : windows_path.substr(slash + 1);
  item.infection_name = infection_name;
  item.time = now;
  // The file is taken from its folder as reached from the root without links, as the scan found it: a
  // folder swapped for a link since then makes the move fail instead of taking a file from elsewhere.
  const fs::path folder = host_file.parent_path().lexically_normal();
  const std::string name = host_file.filename().string();
  if (!folder.is_absolute() || name.empty() || name == "." || name == "..") return std::nullopt;
  const int dir = open_folder_without_links(folder.string(), false);
  if (dir < 0) return std::nullopt;
  struct stat st {};
  bool ok = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  ok = ok && take_from(dir, name, stored_file(item.id));
  ::close(dir);
  if (!ok) return std::nullopt;
  item.size = st.st_size;
  quarantine_place place;
  place.id = item.id;
  place.folder = folder.string();
  place.name = name;
  place.mode = st.st_mode & 07777;
  place.uid = st.st_uid;
  place.gid = st.st_gid;
  ::chmod(stored_file(item.id).c_str(), 0600);
  items_.push_back(item);
  places_.push_back(std::move(place));
  save();
  return item;
}

bool quarantine::restore(const std::wstring& id, fs::path* restored) {
  const quarantine_item* q = find(id);
  if (!q) return false;
  const quarantine_place* kept = place_of(id);
  const std::optional<quarantine_place> place = kept ? std::optional<quarantine_place>(*kept) : legacy_place(*q);
  if (!place || place->name.empty() || place->name == "." || place->name == ".." ||
      place->name.find('/') != std::string::npos)
    return false;
  const int folder = open_folder_without_links(place->folder, true);
  if (folder < 0) return false;
  const bool ok = put_back(stored_file(id), folder, place->name, *place, kept != nullptr);
  ::close(folder);
  if (!ok) return false;
  if (restored) *restored = fs::path(place->folder) / place->name;
  forget(id);
  return true;
}

bool quarantine::remove(const std::wstring& id) {
  const quarantine_item* q = find(id);
  if (!q) return false;
  ::unlink(stored_file(id).c_str());
  forget(id);
  return true;
}

}  // namespace gravik
