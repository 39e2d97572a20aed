// One registry hive: a tree of keys with typed values in a SQLite database file, shared by every process of
// the machine.
//
// A process keeps one connection per hive file, used under the hive's mutex; every operation is one
// statement or one IMMEDIATE transaction, and writers of other processes are waited for up to 10 s (then
// ERROR_TIMEOUT). A connection inherited through fork is never used by the child: the child opens its own.
// Names are compared by their folded form (utf8_text.h) and stored with the case they were first given.
// Every operation answers a Windows error code; ERROR_KEY_DELETED when the key it starts from is gone.
#pragma once

#include <windef.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::win32::registry {

using key_id = std::int64_t;
inline constexpr key_id root_key = 1;

struct value_entry {
  std::wstring name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct key_info {
  DWORD subkeys = 0;
  DWORD max_subkey_name = 0;  // characters
  DWORD values = 0;
  DWORD max_value_name = 0;   // characters
  DWORD max_value_data = 0;   // bytes
  std::int64_t modified = 0;  // FILETIME ticks
};

class hive {
 public:
  // The hives of the current machine (MACHINE_ROOT is read on each call); one object per file per process.
  static std::shared_ptr<hive> machine();
  static std::shared_ptr<hive> user();

  hive(std::filesystem::path file, bool machine_hive);
  hive(const hive&) = delete;
  hive& operator=(const hive&) = delete;

  bool is_machine() const { return machine_; }
  // Whether this process may change the hive (HKEY_LOCAL_MACHINE: platform::registry::elevated()).
  bool writable() const;

  LONG find(key_id from, const std::vector<std::wstring>& path, key_id& out);
  // Creates the missing keys of path below from; created tells whether the last one was new.
  LONG create(key_id from, const std::vector<std::wstring>& path, key_id& out, bool& created);
  LONG check_key(key_id key);

  // The data are handed to sink while the hive is locked; sink must not call back into the registry.
  template <class Sink>
  LONG query_value(key_id key, std::wstring_view name, Sink&& sink) {
    return query_value_raw(key, name, &sink, [](void* s, DWORD type, const BYTE* data, std::size_t size) {
      (*static_cast<std::remove_reference_t<Sink>*>(s))(type, data, size);
    });
  }
  LONG set_value(key_id key, std::wstring_view name, DWORD type, const BYTE* data, std::size_t size);
  LONG delete_value(key_id key, std::wstring_view name);
  // Deletes key; with tree, everything below it too, otherwise ERROR_ACCESS_DENIED when it has sub-keys.
  // keep_key empties the key (values and sub-keys) and keeps it.
  LONG delete_key(key_id key, bool tree, bool keep_key = false);

  LONG subkeys(key_id key, std::vector<std::wstring>& names);  // ordered by folded name
  LONG values(key_id key, std::vector<value_entry>& values);   // in the order first written
  LONG info(key_id key, key_info& out);

 private:
  using sink_fn = void (*)(void*, DWORD, const BYTE*, std::size_t);
  LONG query_value_raw(key_id key, std::wstring_view name, void* sink, sink_fn fn);

  LONG open_locked();
  sqlite3_stmt* statement(const char* sql);
  LONG exec(const char* sql);
  LONG begin_write();
  LONG commit();
  void rollback();
  LONG check_key_locked(key_id key);
  LONG touch(key_id key);

  const std::filesystem::path file_;
  const bool machine_;
  std::mutex lock_;
  sqlite3* db_ = nullptr;
  long pid_ = 0;
  bool read_only_ = false;
  bool empty_ = false;  // opened read-only on a file that holds no keys yet
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// Splits a sub-key path at "\"; one trailing "\" is allowed. False for an empty component or a component
// longer than 255 characters.
bool split_path(std::wstring_view path, std::vector<std::wstring>& parts);

}  // namespace platform::win32::registry
