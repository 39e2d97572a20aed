/*
 * Implements registry2::key over the Win32 registry calls. open and reopen obtain a handle, fall
 * back to read rights when refused, and replace the held handle only on success. Value reads first
 * query the type and size, check the type, then read the data. Every failing call becomes a
 * registry2 exception whose message quotes the name and the error code. get_string rereads a value
 * that grows between calls and expands REG_EXPAND_SZ text; get_dword_or_default may write its
 * default.
 */
#include "foundation/registry.h"

#include <utility>
#include <vector>

#include "foundation/unicode/unicode.h"

namespace replay::registry2 {
namespace {

// These rights are asked for on every open; the read-only retry drops the create and set rights.
constexpr REGSAM full_rights = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;
// A value that keeps changing size between the size query and the read is given up on after this many tries.
constexpr int read_attempts = 8;

// Names and paths in messages: lenient, so that the registry's own error is what the caller sees.
std::string quoted(const std::wstring& name) {
  std::string narrow;
  // A name the code page cannot convert becomes as many question marks as it has characters, so
  // building the message never throws over the name.
  try {
    narrow = replay::unicode::to_narrow(name, CP_ACP, false);
  } catch (const std::exception&) {
    narrow.assign(name.size(), '?');
  }
  return "\"" + narrow + "\"";
}

std::string code(LONG error) { return "(" + std::to_string(error) + ")"; }

[[noreturn]] void throw_value_error(const char* call, const std::wstring& name, LONG error) {
  throw value_error(std::string(call) + " failed: value " + quoted(name) + " " + code(error));
}

}  // namespace

key::~key() { close(); }

key::key(key&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

key& key::operator=(key&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void key::close() {
  if (handle_) RegCloseKey(handle_);
  handle_ = nullptr;
}

void key::open(HKEY parent, const std::wstring& path, bool create) {
  HKEY opened = nullptr;
  if (create) {
    const LONG r = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, full_rights, nullptr,
                                   &opened, nullptr);
    if (r != ERROR_SUCCESS) throw key_error("RegCreateKeyEx() failed: key " + quoted(path) + " " + code(r));
  } else {
    LONG r = RegOpenKeyExW(parent, path.c_str(), 0, full_rights, &opened);
    if (r == ERROR_ACCESS_DENIED) r = RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &opened);
    if (r != ERROR_SUCCESS) throw key_error("RegOpenKeyEx() failed: key " + quoted(path) + " " + code(r));
  }
  // The old handle is closed only after the new one is obtained, so an open that throws leaves the
  // key as it was.
  close();
  handle_ = opened;
}

void key::reopen(HKEY handle) {
  HKEY opened = nullptr;
  // An empty subkey path opens the same key again under a handle of its own.
  LONG r = RegOpenKeyExW(handle, L"", 0, full_rights, &opened);
  if (r == ERROR_ACCESS_DENIED) r = RegOpenKeyExW(handle, L"", 0, KEY_READ, &opened);
  if (r != ERROR_SUCCESS)
    throw key_error("RegOpenKeyEx() failed: handle " +
                    std::to_string(static_cast<int>(reinterpret_cast<std::intptr_t>(handle))) + " " + code(r));
  close();
  handle_ = opened;
}

bool key::query_info(const std::wstring& name, DWORD& type, DWORD& size) const {
  type = 0;
  size = 0;
  if (RegQueryValueExW(handle_, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) return true;
  // Reset so that any failure, a missing value or too little access alike, shows as type 0, which
  // check_type reports as not found.
  type = 0;
  size = 0;
  return false;
}

void key::query_value(const std::wstring& name, void* buffer, DWORD& size) const {
  const LONG r = RegQueryValueExW(handle_, name.c_str(), nullptr, nullptr, static_cast<BYTE*>(buffer), &size);
  if (r != ERROR_SUCCESS) throw_value_error("RegQueryValueEx()", name, r);
}

void check_type(const std::wstring& name, DWORD found, DWORD expected) {
  if (found == 0) throw value_error("Not found: value " + quoted(name));
  // REG_EXPAND_SZ is accepted where REG_SZ is expected because get_string expands it itself.
  if (found == expected || (expected == REG_SZ && found == REG_EXPAND_SZ)) return;
  throw type_mismatch("Type mismatch: value " + quoted(name) + " expected " + std::to_string(expected) + " found " +
                      std::to_string(found));
}

std::wstring key::get_string(const std::wstring& name) const {
  DWORD type = 0, size = 0;
  query_info(name, type, size);
  check_type(name, type, REG_SZ);
  // Room for every byte of the value (an odd size included) and a zero after it, whatever was stored.
  std::vector<WCHAR> buffer;
  LONG r = ERROR_MORE_DATA;
  // The read is retried while the value keeps outgrowing the buffer, up to read_attempts times; a
  // value still growing after that fails with ERROR_MORE_DATA.
  for (int attempt = 0; attempt < read_attempts && r == ERROR_MORE_DATA; ++attempt) {
    // (size + 1) / 2 rounds an odd byte count up, and one more WCHAR holds a zero: 7 bytes give 5
    // WCHARs, which is 10 bytes.
    buffer.assign((size + 1) / sizeof(WCHAR) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
    r = RegQueryValueExW(handle_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    size = bytes;  // on ERROR_MORE_DATA: the size the value has grown to
  }
  if (r != ERROR_SUCCESS) throw_value_error("RegQueryValueEx()", name, r);
  check_type(name, type, REG_SZ);  // the value may have been replaced between the two calls
  // A trailing part of a character (odd sizes) counts as one; the buffer's zeros complete it.
  std::wstring text(buffer.data(), (size + sizeof(WCHAR) - 1) / sizeof(WCHAR));
  // A stored terminator is dropped once: 6 bytes give 3 characters, the last of them a zero,
  // leaving 2.
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  if (type != REG_EXPAND_SZ) return text;

  std::vector<WCHAR> expanded;
  // With no buffer, the call returns the length needed, including the terminating zero.
  DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  // Resized until the environment stops growing between calls; the first pass always runs because
  // the empty buffer is smaller than any nonzero need.
  for (int attempt = 0; attempt < read_attempts && needed > expanded.size(); ++attempt) {
    expanded.assign(needed, L'\0');
    needed = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
  }
  // Zero means the call failed; a need still above the buffer size means the attempts ran out.
  if (needed == 0 || needed > expanded.size()) throw_value_error("ExpandEnvironmentStrings()", name, GetLastError());
  // A successful call reports the characters written, including the zero, which is left off here.
  return std::wstring(expanded.data(), needed - 1);
}

DWORD key::get_dword(const std::wstring& name) const {
  DWORD type = 0, size = 0;
  query_info(name, type, size);
  check_type(name, type, REG_DWORD);
  // The size is checked before reading into a single DWORD, so an 8-byte value raises
  // size_mismatch instead of a read error.
  if (size != sizeof(DWORD))
    throw size_mismatch("Size mismatch: value " + quoted(name) + " expected 4 found " + std::to_string(size));
  DWORD value = 0;
  size = sizeof value;
  query_value(name, &value, size);
  return value;
}

DWORD key::get_dword_or_default(const std::wstring& name, DWORD default_value, bool write_default) {
  DWORD type = 0, size = 0;
  query_info(name, type, size);
  // Only a missing value is written. A value of another type still goes to get_dword and throws
  // type_mismatch.
  if (type == 0 && write_default) {
    set_dword(name, default_value);
    return default_value;
  }
  return get_dword(name);
}

void key::set_value(const std::wstring& name, DWORD type, const void* data, DWORD size) {
  const LONG r = RegSetValueExW(handle_, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  if (r != ERROR_SUCCESS) throw_value_error("RegSetValueEx()", name, r);
}

void key::set_string(const std::wstring& name, const std::wstring& text) {
  // c_str supplies the terminating zero that the size counts.
  set_value(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

void key::set_dword(const std::wstring& name, DWORD value) { set_value(name, REG_DWORD, &value, sizeof value); }

}  // namespace replay::registry2
