#include "quarantine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "../common/locations.h"
#include "../common/wire.h"
#include "store.h"

namespace gravik {

namespace fs = std::filesystem;

bool move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return false;
  // renameat2 with RENAME_NOREPLACE would close the window between the check and the move; a plain link +
  // unlink does the same on one file system.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno != EXDEV && errno != EPERM && errno != ENOTSUP) return false;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t r = ::read(in, buf, sizeof buf);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (::write(out, buf, static_cast<std::size_t>(r)) != r) {
      ok = false;
      break;
    }
  }
  ::close(in);
  ok = ::close(out) == 0 && ok;
  if (!ok) {
    ::unlink(to.c_str());
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

quarantine::quarantine(fs::path folder) : folder_(std::move(folder)) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  ::chmod(folder_.c_str(), 0700);
  store::load(folder_ / "index.dat", items_);
}

const quarantine_item* quarantine::find(const std::wstring& id) const {
  for (const auto& q : items_)
    if (q.id == id) return &q;
  return nullptr;
}

fs::path quarantine::stored_file(const std::wstring& id) const { return folder_ / (wire::to_utf8(id) + ".qf"); }

bool quarantine::save() const { return store::save(folder_ / "index.dat", items_); }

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
  struct stat st {};
  if (::lstat(host_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  item.size = st.st_size;
  if (!move_file(host_file, stored_file(item.id))) return std::nullopt;
  ::chmod(stored_file(item.id).c_str(), 0600);
  items_.push_back(item);
  save();
  return item;
}

bool quarantine::restore(const std::wstring& id, fs::path* restored) {
  const quarantine_item* q = find(id);
  if (!q) return false;
  std::wstring place = q->folder;
  if (!place.empty() && place.back() != L'\\') place += L'\\';
  place += q->file_name;
  fs::path target;
  try {
    target = locations::host(place);
  } catch (...) {
    return false;
  }
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (!move_file(stored_file(id), target)) return false;
  ::chmod(target.c_str(), 0644);
  if (restored) *restored = target;
  items_.erase(items_.begin() + (q - items_.data()));
  save();
  return true;
}

bool quarantine::remove(const std::wstring& id) {
  const quarantine_item* q = find(id);
  if (!q) return false;
  ::unlink(stored_file(id).c_str());
  items_.erase(items_.begin() + (q - items_.data()));
  save();
  return true;
}

}  // namespace gravik
