#include "file.h"

#include <foundation/files.h>
#include <foundation/format.h>
#include <foundation/strings.h>
#include <windows.h>

#include "log_exceptions.h"

namespace replay::log {

namespace {

const std::string byte_order_mark = "\xEF\xBB\xBF";

std::wstring mutex_name(const std::wstring& base) {
  std::wstring name = L"log-" + base;
  replay::replace_all(name, L"\\", L"_");
  return name;
}

HANDLE open_for_append(const std::wstring& path) {
  const DWORD access = FILE_APPEND_DATA | SYNCHRONIZE;
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  return h;
}

bool size_of(HANDLE h, std::uint64_t& size) {
  LARGE_INTEGER s{};
  if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &s)) return false;
  size = static_cast<std::uint64_t>(s.QuadPart);
  return true;
}

bool append(HANDLE h, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

// Whether a line can go in without the mutex: the file has its mark and is below its limit.
bool plain_append(std::uint64_t size, std::uint32_t limit) { return size > 0 && size < limit; }

// The shared word: the live file's generation in the high bits (0: not known yet), the bytes counted into it in
// the low ones.
constexpr int size_bits = 40;
constexpr std::uint64_t size_mask = (std::uint64_t{1} << size_bits) - 1;
constexpr std::uint32_t generation_mask = (1u << (64 - size_bits)) - 1;
std::uint32_t generation_of(std::uint64_t word) { return static_cast<std::uint32_t>(word >> size_bits); }
std::uint64_t size_in(std::uint64_t word) { return word & size_mask; }
std::uint64_t word_of(std::uint32_t generation, std::uint64_t size) {
  return (static_cast<std::uint64_t>(generation) << size_bits) | (size & size_mask);
}
std::uint32_t next_generation(std::uint32_t generation) {
  const std::uint32_t next = (generation + 1) & generation_mask;
  return next == 0 ? 1 : next;
}

}  // namespace

file::file(const std::wstring& base_path, std::uint32_t size_limit, int backup_count)
    : mutex_(mutex_name(base_path)),
      base_(base_path),
      path_(base_path + L".log.txt"),
      limit_(size_limit),
      backups_(backup_count > 0 ? 1 : 0),
      handle_(INVALID_HANDLE_VALUE) {
  // Without the section every line looks at the file's size instead.
  section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(std::uint64_t),
                                mutex_name(base_path).c_str());
  if (section_) {
    shared_ = static_cast<std::atomic<std::uint64_t>*>(MapViewOfFile(section_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!shared_) {
      CloseHandle(section_);
      section_ = nullptr;
    }
  }
  // The generation is read before the file is opened: the handle may name a newer file than the generation says
  // (the next line then catches up), never an older one.
  const std::uint32_t generation = shared_ ? generation_of(shared_->load(std::memory_order_acquire)) : 0;
  for (auto& lane : lanes_) lane.store(INVALID_HANDLE_VALUE);
  handle_ = open_for_append(path_);
  if (handle_ == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    release_section();
    throw generic("CreateFile failed: " + replay::system_error_text(code));
  }
  if (shared_) open_lanes();
  generation_.store(generation, std::memory_order_release);

  // Under the mutex, so that two processes creating the file at once write one mark between them. A holder
  // that hangs does not stop the start: the first write that gets the mutex writes the mark then.
  std::uint64_t size = 0;
  if (!size_of(handle_, size) || size > 0) return;
  std::lock_guard local(slow_);
  if (!lock()) return;
  scope guard(&mutex_, scope::adopt);
  if (size_of(handle_, size) && size == 0) append(handle_, byte_order_mark);
  share_state(false, 0, 0);
}

file::~file() {
  const HANDLE h = handle_.load();
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  for (auto& lane : lanes_) {
    if (const HANDLE l = lane.load(); l != INVALID_HANDLE_VALUE) CloseHandle(l);
  }
  release_section();
}

void file::open_lanes() {
  for (auto& lane : lanes_) {
    const HANDLE old = lane.exchange(open_for_append(path_), std::memory_order_acq_rel);
    if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
  }
}

void file::release_section() {
  if (shared_) UnmapViewOfFile(shared_);
  if (section_) CloseHandle(section_);
  shared_ = nullptr;
  section_ = nullptr;
}

bool file::lock() {
  stalled_ = !mutex_.acquire_for(stalled_ ? dropping_lock_wait_ms : lock_wait_ms);
  return !stalled_;
}

void file::write(int, const std::string& prefix, const std::string& text) {
  const std::string line = prefix + text + "\r\n";
  if (dropped_.load(std::memory_order_relaxed) == 0) {
    if (shared_) {
      // Counted before it is written, so that the writers of every process see the file fill up. The word names
      // the newest file: a line that goes the slow way ends up there too, so it is counted right either way.
      const std::uint64_t word = shared_->fetch_add(line.size(), std::memory_order_acq_rel);
      const std::uint32_t generation = generation_of(word);
      if (generation != 0 && generation == generation_.load(std::memory_order_acquire) &&
          plain_append(size_in(word), limit_)) {
        append_through_current(line);
        return;
      }
      write_slowly(prefix, line, true);
      return;
    }
    for (;;) {
      const HANDLE h = handle_.load(std::memory_order_acquire);
      std::uint64_t size = 0;
      const bool sized = size_of(h, size);
      if (sized && !plain_append(size, limit_)) break;
      if (sized && append(h, line)) return;
      if (handle_.load(std::memory_order_acquire) == h) {
        if (sized) return;
        break;
      }
    }
  }
  write_slowly(prefix, line, false);
}

void file::append_through_current(const std::string& line) {
  static std::atomic<std::size_t> next_lane{0};
  thread_local const std::size_t my_lane = next_lane.fetch_add(1, std::memory_order_relaxed) % lanes;
  auto& lane = lanes_[my_lane];
  // Another thread may replace the handle between the look and the write: the write then fails and is made
  // again through the new handle. A write that fails through the current handle is not checked.
  for (;;) {
    HANDLE h = lane.load(std::memory_order_acquire);
    auto* through = &lane;
    if (h == INVALID_HANDLE_VALUE) {
      through = &handle_;
      h = handle_.load(std::memory_order_acquire);
    }
    if (append(h, line) || through->load(std::memory_order_acquire) == h) return;
  }
}

bool file::behind() const {
  if (!shared_) return false;
  const std::uint32_t generation = generation_of(shared_->load(std::memory_order_acquire));
  return generation == 0 || generation != generation_.load(std::memory_order_relaxed);
}

void file::share_state(bool rotated, std::uint64_t coming, std::uint64_t uncounted) {
  if (!shared_) return;
  // Under the mutex: the generation changes only here. A first writer sets the word up from the file; a rotation
  // starts the new file's count. Lines counted meanwhile into the old count are forgotten: the count only decides
  // when to rotate.
  const std::uint64_t word = shared_->load(std::memory_order_acquire);
  std::uint32_t generation = generation_of(word);
  if (generation == 0 || rotated) {
    generation = generation == 0 ? 1 : next_generation(generation);
    std::uint64_t size = 0;
    size_of(handle_, size);
    shared_->store(word_of(generation, size + coming), std::memory_order_release);
  } else if (uncounted > 0) {
    shared_->fetch_add(uncounted, std::memory_order_acq_rel);
  }
  generation_.store(generation, std::memory_order_release);
}

void file::write_slowly(const std::string& prefix, const std::string& line, bool counted) {
  std::lock_guard local(slow_);
  std::uint64_t size = 0;
  bool sized = size_of(handle_, size);
  bool locked = false;
  if (!sized || !plain_append(size, limit_) || behind()) {
    locked = lock();
    if (!locked && (!sized || size == 0 || size >= 4ull * limit_)) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      dropped_total_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  scope guard(locked ? &mutex_ : nullptr, scope::adopt);
  std::string notice;
  if (const std::uint64_t dropped = dropped_.exchange(0, std::memory_order_relaxed); dropped > 0) {
    notice = prefix + replay::format("replay::log: %llu lines dropped: the log's lock was held elsewhere\r\n",
                                     static_cast<unsigned long long>(dropped));
  }
  const std::uint64_t uncounted = notice.size() + (counted ? 0 : line.size());
  if (locked) {
    reopen();
    sized = size_of(handle_, size);
    if (sized && size == 0) append(handle_, byte_order_mark);  // a new file, or the holder hung at its creation
    const bool rotated = sized && size >= limit_ && rotate(size);
    share_state(rotated, notice.size() + line.size(), uncounted);
  } else if (shared_ && uncounted > 0) {
    shared_->fetch_add(uncounted, std::memory_order_acq_rel);
  }
  const HANDLE h = handle_.load();
  if (!notice.empty()) append(h, notice);
  append(h, line);
}

void file::reopen() {
  const HANDLE fresh = open_for_append(path_);
  if (fresh == INVALID_HANDLE_VALUE) return;  // the old handles still take lines
  const HANDLE old = handle_.exchange(fresh, std::memory_order_acq_rel);
  if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
  if (shared_) open_lanes();
}

bool file::rotate(std::uint64_t size) {
  bool moved = false;
  if (backups_ == 1) {
    const std::wstring backup = base_ + L".1.log.txt";
    moved = MoveFileExW(path_.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    // Empty the live file only once its content is safe in the backup; a file far past its limit is emptied
    // regardless, so that a backup that cannot be written never lets it grow without bound.
    if (!moved && size < 4ull * limit_) return false;
  }
  if (!moved && !DeleteFileW(path_.c_str())) {
    // It cannot be removed either: cut it through a handle that may.
    const HANDLE cut = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (cut != INVALID_HANDLE_VALUE) {
      SetEndOfFile(cut);
      CloseHandle(cut);
    }
  }
  reopen();
  std::uint64_t now = 0;
  if (size_of(handle_, now) && now == 0) append(handle_, byte_order_mark);
  return true;
}

}  // namespace replay::log
