// replay::registry2: one owned registry key with typed value access.
//
// Every failure is an exception of the registry2 family whose message names the key or value and the Windows
// error code; names in messages are converted to the ANSI code page leniently (characters it lacks become its
// default character), so that an odd name never hides the registry's own error.
//
// A key is owned by one thread at a time; the destructor closes the handle. Reading a value never writes the
// registry; only set_* and get_dword_or_default with its write flag do, and open only creates keys when asked.
// Wide text is stored as Windows stores it: a REG_SZ of n characters is sizeof(WCHAR) x (n + 1) bytes.
#pragma once

#include <windows.h>

#include <string>

#include "foundation/exception.h"

namespace replay::registry2 {

REPLAY_EXCEPTION_CLASS(generic, ::replay::exception, "registry2");
REPLAY_EXCEPTION_CLASS(key_error, generic, "key_error");
REPLAY_EXCEPTION_CLASS(value_error, generic, "value_error");
REPLAY_EXCEPTION_CLASS(type_mismatch, generic, "type_mismatch");
REPLAY_EXCEPTION_CLASS(size_mismatch, generic, "size_mismatch");

class key {
 public:
  key() = default;
  key(HKEY parent, const std::wstring& path, bool create) { open(parent, path, create); }
  ~key();
  key(key&& other) noexcept;
  key& operator=(key&& other) noexcept;
  key(const key&) = delete;
  key& operator=(const key&) = delete;

  // Opens (create cleared) or creates and opens (create set) parent\path asking for read, create-sub-key and
  // set-value rights. An open refused those rights retries with read rights only; so a key of a protected
  // HKEY_LOCAL_MACHINE opens read-only. Throws key_error. The key held before is closed on success.
  void open(HKEY parent, const std::wstring& path, bool create);
  void open(HKEY parent, const std::wstring& path) { open(parent, path, false); }
  // Opens a second handle on the key behind handle, with the same rights rule. Throws key_error.
  void reopen(HKEY handle);

  // The value's type and size in bytes; false (type 0, size 0) when it cannot be read, as when it is missing.
  bool query_info(const std::wstring& name, DWORD& type, DWORD& size) const;
  // Reads the value's data into buffer; size is the buffer's size in bytes on entry and the data's on return.
  // Throws value_error (also when the buffer is too small).
  void query_value(const std::wstring& name, void* buffer, DWORD& size) const;

  // REG_SZ or REG_EXPAND_SZ (expanded), without its terminating zero; a value stored without one comes back
  // whole. Throws value_error when missing, type_mismatch for another type.
  std::wstring get_string(const std::wstring& name) const;
  // A 4-byte REG_DWORD. Throws value_error when missing, type_mismatch, size_mismatch.
  DWORD get_dword(const std::wstring& name) const;
  // A missing value with write_default set is written as the default and returned; otherwise as get_dword
  // (so a missing value throws value_error "Not found").
  DWORD get_dword_or_default(const std::wstring& name, DWORD default_value, bool write_default);

  // Throw value_error.
  void set_value(const std::wstring& name, DWORD type, const void* data, DWORD size);
  void set_string(const std::wstring& name, const std::wstring& text);
  void set_dword(const std::wstring& name, DWORD value);

  HKEY handle() const { return handle_; }

 private:
  void close();

  HKEY handle_ = nullptr;
};

// Found type 0 throws value_error "Not found"; REG_EXPAND_SZ passes where REG_SZ is expected; any other
// difference throws type_mismatch.
void check_type(const std::wstring& name, DWORD found, DWORD expected);

}  // namespace replay::registry2
