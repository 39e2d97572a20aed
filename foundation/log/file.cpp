#include "file.h"

#include <foundation/files.h>
#include <foundation/format.h>
#include <foundation/strings.h>
#include <windows.h>

#include "log_exceptions.h"

namespace replay::log {

namespace {

const char byte_order_mark[] = "\xEF\xBB\xBF";

std::wstring mutex_name(const std::wstring& base) {
  std::wstring name = L"log-" + base;
  replay::replace_all(name, L"\\", L"_");
  return name;
}

std::uint64_t file_size(HANDLE h) {
  DWORD high = 0;
  const DWORD low = GetFileSize(h, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

void append(HANDLE h, const std::string& bytes) {
  SetFilePointer(h, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

file::file(const std::wstring& base_path, std::uint32_t size_limit, int backup_count)
    : mutex_(mutex_name(base_path)),
      base_(base_path),
      path_(base_path + L".log.txt"),
      limit_(size_limit),
      backups_(backup_count > 0 ? 1 : 0),
      handle_(INVALID_HANDLE_VALUE) {
  handle_ = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE)
    handle_ = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) throw generic("CreateFile failed: " + replay::system_error_text(GetLastError()));

  // Under the mutex, so that two processes creating the file at once write one mark between them. A holder
  // that hangs does not stop the start: the first write that gets the mutex writes the mark then.
  if (!lock()) return;
  scope guard(&mutex_, scope::adopt);
  if (file_size(handle_) == 0) append(handle_, byte_order_mark);
}

file::~file() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

bool file::lock() {
  stalled_ = !mutex_.acquire_for(stalled_ ? dropping_lock_wait_ms : lock_wait_ms);
  return !stalled_;
}

void file::write(int, const std::string& prefix, const std::string& text) {
  if (!lock()) {
    ++dropped_;
    ++dropped_total_;
    return;
  }
  scope guard(&mutex_, scope::adopt);
  const std::uint64_t size = file_size(handle_);
  if (size == 0) append(handle_, byte_order_mark);  // the holder hung while this file was being created
  if (size >= limit_) rotate(size);
  if (dropped_ > 0) {
    append(handle_, prefix + replay::format("replay::log: %llu lines dropped: the log's lock was held elsewhere\r\n",
                                            static_cast<unsigned long long>(dropped_)));
    dropped_ = 0;
  }
  append(handle_, prefix + text + "\r\n");
}

void file::rotate(std::uint64_t size) {
  if (backups_ == 1) {
    const std::wstring backup = base_ + L".1.log.txt";
    DeleteFileW(backup.c_str());
    // Empty the live file only once its content is safe in the backup; a file far past its limit is emptied
    // regardless, so that a backup that cannot be written never lets it grow without bound.
    if (!CopyFileW(path_.c_str(), backup.c_str(), TRUE) && size < 4ull * limit_) return;
  }
  restart();
}

void file::restart() {
  SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
  SetEndOfFile(handle_);
  append(handle_, byte_order_mark);
}

}  // namespace replay::log
