// Configuration file storage, lock scope and record cache.
#include "core/config/config_base.h"

#include <platform/file_stamp.h>
#include <windows.h>

#include <exception>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "core/config/archive.h"
#include "core/config/folders.h"
#include "core/config/game_mode_file.h"
#include "core/config/protection.h"
#include "core/config/spyware_impl.h"
#include "core/config/spyware_sys_impl.h"
#include "core/config/suite_impl.h"
#include "foundation/exception.h"
#include "foundation/format.h"
#include "foundation/log/global_log.h"
#include "foundation/md5.h"
#include "foundation/stopwatch.h"
#include "foundation/unicode/unicode.h"

namespace config {

namespace {

bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The whole content of a file; empty when it cannot be opened (the unprotect that follows then fails), and
// opened tells which.
std::string read_file(const std::wstring& path, bool& opened) {
  std::string content;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  opened = file != INVALID_HANDLE_VALUE;
  if (!opened) return content;
  char buffer[8192];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) content.append(buffer, read);
  CloseHandle(file);
  return content;
}

// The digest of the file's present content, or nothing when it cannot be read (never equal to a stored one).
std::string file_digest(const std::wstring& path) {
  auto digest = replay::md5::from_file(path);
  return digest ? digest->hex_digest() : std::string();
}

std::string digest_of(const std::string& bytes) {
  replay::md5 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

std::string narrow(const std::wstring& text) { return replay::unicode::to_narrow(text, CP_ACP); }

template <class T>
struct cache {
  struct entry {
    std::shared_ptr<const T> record;  // never changed: objects read it in place until they change their record
    std::string digest;
    // The file's stamps when the digest was last confirmed, only when they can be trusted to change with the
    // content (settled, and no interrupted save beside the file); while they stay equal, nothing is read.
    platform::files::file_probe probe;
    std::optional<platform::files::snapshot> seen;
    // The probe's watch mark taken before the digest was last confirmed: while nothing has touched the file or its
    // path since, not even the stamps are looked at.
    std::optional<std::uint64_t> mark;
    // The file's named mutex, open for as long as the entry lives: objects made for the file on the same
    // machine use this handle rather than opening the mutex again (a mutex's ownership belongs to the thread,
    // not to the handle, so sharing it changes nothing for the threads that wait on it).
    std::shared_ptr<replay::real_mutex> mutex;
  };
  std::mutex lock;
  std::map<std::wstring, entry> entries;
};

template <class T>
cache<T>& cache_of() {
  static cache<T> the_cache;  // made once, on first use, by whichever thread comes first
  return the_cache;
}

// The handle of the cached entry for the path when it was opened on this machine, else a new one.
template <class T>
std::shared_ptr<replay::real_mutex> open_file_mutex(const std::wstring& path) {
  {
    auto& c = cache_of<T>();
    std::lock_guard guard(c.lock);
    const auto found = c.entries.find(path);
    // A forked child opens its own: the probe tells, without asking the system for the process.
    if (found != c.entries.end() && found->second.mutex && found->second.probe.made_in_this_process() &&
        found->second.probe.on_this_machine())
      return found->second.mutex;
  }
  return std::make_shared<replay::real_mutex>(mutex_name(path));
}

template <class T>
[[noreturn]] void fail(const char* stage, const std::wstring& file, const std::exception& e) {
  throw replay::exception("Class \"%s\". Error %s file: %S (%s)", T::class_name, stage, file.c_str(), e.what());
}

}  // namespace

template <class T>
config_base<T>::config_base(const std::wstring& path) : path_(path), mutex_(open_file_mutex<T>(path)) {}

template <class T>
config_base<T>::~config_base() = default;

template <class T>
T& config_base<T>::own() {
  if (!record_) record_ = shared_ ? std::make_unique<T>(*shared_) : std::make_unique<T>();
  shared_.reset();
  return *record_;
}

template <class T>
const T& config_base<T>::current() const {
  if (shared_) return *shared_;
  if (!record_) record_ = std::make_unique<T>();
  return *record_;
}

template <class T>
void config_base<T>::adopt(std::shared_ptr<const T> cached) {
  shared_ = std::move(cached);
  record_.reset();
}

template <class T>
void config_base<T>::read_from(const std::wstring& file) {
  const char* stage = "open";
  try {
    bool opened = false;
    std::string bytes = read_file(file, opened);
    content_digest_ = opened ? digest_of(bytes) : std::string();
    std::istringstream blob(std::move(bytes));
    std::ostringstream text;
    protect_data(blob, text, false);
    stage = "parsing";
    read_archive(text.str(), own());
    if constexpr (std::is_same_v<T, spyware_impl>) {
      // A version-2 product.cfg holds the value itself; otherwise it lives in its own file.
      if (own().m_schedule_before_game_mode < 0)
        own().m_schedule_before_game_mode = read_schedule_before_game_mode(path_);
    }
  } catch (const std::exception& e) {
    fail<T>(stage, file, e);
  }
}

template <class T>
void config_base<T>::load() {
  const std::wstring pending = path_ + L".new";
  if (names_device(path_) || !file_exists(pending)) {
    read_from(path_);
    return;
  }
  // An interrupted save left its complete content in the ".new" file: it is the newest record.
  try {
    read_from(pending);
  } catch (const std::exception& e) {
    global_log::error("Unreadable %s dropped: %s", narrow(pending).c_str(), e.what());
    DeleteFileW(pending.c_str());
    read_from(path_);
    return;
  }
  // Only a readable ".new" file replaces the file; when the move fails it stays for the next load.
  if (!MoveFileExW(pending.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING))
    global_log::error("Could not move %s into place (0x%08X)", narrow(pending).c_str(), GetLastError());
}

template <class T>
void config_base<T>::save() {
  const std::wstring pending = path_ + L".new";
  try {
    replay::stopwatch watch(true);
    std::string text = write_archive(current());
    if constexpr (std::is_same_v<T, suite_impl>) fix_suite_header(current(), text);
    if (names_device(path_)) throw replay::exception("the path names a device, not a file");
    ensure_parent_folder(path_);
    // Kept first: product.cfg, written as version 1, no longer carries it once it is replaced.
    if constexpr (std::is_same_v<T, spyware_impl>)
      write_schedule_before_game_mode(path_, current().m_schedule_before_game_mode);
    global_log::info_w(L"Writting [%s] ...", path_.c_str());

    std::istringstream plain(text);
    std::ostringstream blob;
    protect_data(plain, blob, true);
    const std::string bytes = blob.str();
    content_digest_.clear();  // until the new content is in place

    HANDLE file =
        CreateFileW(pending.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      global_log::error_w(L"config_storage::save(). Failed to open file: %s", path_.c_str());
      throw replay::exception("cannot create %s (0x%08X)", narrow(pending).c_str(), code);
    }
    DWORD written = 0;
    const bool complete = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                          written == bytes.size() && FlushFileBuffers(file);
    const DWORD code = GetLastError();
    CloseHandle(file);
    if (!complete) {
      DeleteFileW(pending.c_str());
      throw replay::exception("cannot write %s (0x%08X)", narrow(pending).c_str(), code);
    }
    global_log::info_w(L"[%s] written in %I64d ms", path_.c_str(), static_cast<long long>(watch.elapsed_ms()));

    watch = replay::stopwatch(true);
    // One step: there is never a moment without the file. Should it fail, the ".new" file stays complete and
    // the next load finishes the move.
    if (!MoveFileExW(pending.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING))
      throw replay::exception("cannot move %s into place (0x%08X)", narrow(pending).c_str(), GetLastError());
    content_digest_ = digest_of(bytes);
    global_log::info_w(L"[%s] moved in %I64d ms", path_.c_str(), static_cast<long long>(watch.elapsed_ms()));
  } catch (const std::exception& e) {
    fail<T>("writting", path_, e);
  }
}

template <class T>
void config_base<T>::refresh() {
  auto& c = cache_of<T>();
  {
    // The common case: nothing has touched the file since it was confirmed (one look at the process's notice
    // queue); else, or where the file cannot be watched, one stat of the file and one of its folder, both as they
    // were when last confirmed.
    std::lock_guard guard(c.lock);
    const auto found = c.entries.find(path_);
    if (found != c.entries.end()) {
      auto& e = found->second;
      if (e.mark && e.probe.untouched_since(*e.mark)) {
        adopt(e.record);
        return;
      }
      if (e.seen) {
        const auto mark = e.probe.watch();
        const auto now = e.probe.check();
        if (now && *now == *e.seen) {
          e.mark = mark;
          adopt(e.record);
          return;
        }
      }
    }
  }

  // Something changed, or the last look came too soon after a change to trust the times: compare the content.
  // The stamps are taken first, so that any change after them shows in the next check.
  const bool device = names_device(path_);
  platform::files::file_probe probe = device ? platform::files::file_probe() : platform::files::file_probe(path_);
  const std::optional<std::uint64_t> mark = probe.watch();
  std::optional<platform::files::snapshot> before = probe.check();
  if (before && !before->settled) before.reset();
  // A pending ".new" file means another process was interrupted while saving: load() must finish it, whatever
  // the cache says.
  const bool pending = !device && file_exists(path_ + L".new");
  if (!pending) {
    const std::string digest = file_digest(path_);
    std::lock_guard guard(c.lock);
    const auto found = c.entries.find(path_);
    if (!digest.empty() && found != c.entries.end() && found->second.digest == digest) {
      adopt(found->second.record);
      found->second.probe = std::move(probe);
      found->second.seen = before;
      found->second.mark = mark;
      return;
    }
  }
  load();
  // The load moved the ".new" file: the folder is not as it was.
  store_in_cache(std::move(probe), pending ? std::nullopt : before, pending ? std::nullopt : mark);
}

template <class T>
void config_base<T>::store_in_cache() {
  store_in_cache(names_device(path_) ? platform::files::file_probe() : platform::files::file_probe(path_), std::nullopt,
                 std::nullopt);
}

template <class T>
void config_base<T>::store_in_cache(platform::files::file_probe probe, std::optional<platform::files::snapshot> seen,
                                    std::optional<std::uint64_t> mark) {
  // The digest of the bytes the record was read from or written as (no second read that could see another
  // version); empty when there was no file to read.
  if (content_digest_.empty()) {
    auto& c = cache_of<T>();
    std::lock_guard guard(c.lock);
    c.entries.erase(path_);
    return;
  }
  auto& c = cache_of<T>();
  std::lock_guard guard(c.lock);
  // The object reads the stored version from now on, so that the cache and the object hold one copy between them.
  if (!shared_) adopt(std::make_shared<const T>(current()));
  c.entries.insert_or_assign(path_,
                             typename cache<T>::entry{shared_, content_digest_, std::move(probe), seen, mark, mutex_});
}

template <class T>
config_base<T>::lock::lock(config_base& object) : object_(object), unwinding_at_entry_(std::uncaught_exceptions()) {
  bool outermost;
  {
    replay::scope in_process(&object_.count_lock_);
    outermost = ++object_.count_ == 1;
  }
  if (!outermost) return;
  try {
    if (!object_.mutex_->acquire_for(lock_wait_ms))
      fail<T>("open", object_.path_,
              std::runtime_error(replay::format("its lock was held by another program for more than %u ms",
                                                static_cast<unsigned>(lock_wait_ms))));
    named_.emplace(object_.mutex_.get(), replay::scope::adopt);
    object_.refresh();
  } catch (...) {
    leave();
    throw;
  }
}

template <class T>
config_base<T>::lock::~lock() {
  if (left_) return;
  if (named_ && object_.changed_ && std::uncaught_exceptions() == unwinding_at_entry_) {
    try {
      object_.save();
      object_.store_in_cache();
    } catch (const std::exception& e) {
      global_log::error("Saving a nested change failed: %s", e.what());
    }
  }
  leave();
}

template <class T>
void config_base<T>::lock::commit() {
  if (left_) return;
  if (!named_) {
    object_.changed_ = true;
    leave();
    return;
  }
  try {
    object_.save();
    object_.store_in_cache();
  } catch (...) {
    leave();
    throw;
  }
  leave();
}

template <class T>
void config_base<T>::lock::leave() {
  left_ = true;
  {
    replay::scope in_process(&object_.count_lock_);
    --object_.count_;
    if (named_) object_.changed_ = false;
  }
  named_.reset();
}

template class config_base<suite_impl>;
template class config_base<spyware_impl>;
template class config_base<spyware_sys_impl>;

}  // namespace config
