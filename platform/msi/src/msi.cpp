// The Windows Installer database subset over libmsi (see msiquery.h).
#include <fcntl.h>
#include <libmsi.h>
#include <msiquery.h>
#include <platform/msi_package.h>
#include <platform/paths.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winerror.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <variant>

#include "utf8_text.h"

namespace {

using platform::win32::from_utf8;
using platform::win32::to_utf8;

// One table for the three kinds of handle; a GObject reference is held for each entry.
struct database {
  LibmsiDatabase* db;
  int file = -1;  // the descriptor the database is read through (libmsi opens its /proc name)
};
struct view {
  LibmsiQuery* query;
  bool executed = false;
};
struct record {
  LibmsiRecord* rec;
};
using entry = std::variant<database, view, record>;

std::mutex table_lock;
std::map<MSIHANDLE, entry> table;
MSIHANDLE next_handle = 1;

MSIHANDLE add(entry e) {
  std::lock_guard guard(table_lock);
  const MSIHANDLE h = next_handle++;
  table.emplace(h, e);
  return h;
}

template <class T>
bool find(MSIHANDLE h, T& out) {
  std::lock_guard guard(table_lock);
  const auto it = table.find(h);
  if (it == table.end() || !std::holds_alternative<T>(it->second)) return false;
  out = std::get<T>(it->second);
  return true;
}

void unref(const entry& e) {
  if (const auto* d = std::get_if<database>(&e)) {
    g_object_unref(d->db);
    if (d->file >= 0) ::close(d->file);
  }
  if (const auto* v = std::get_if<view>(&e)) {
    libmsi_query_close(v->query, nullptr);
    g_object_unref(v->query);
  }
  if (const auto* r = std::get_if<record>(&e)) g_object_unref(r->rec);
}

void drop(GError*& error) {
  if (error) g_error_free(error);
  error = nullptr;
}

// Opens the database read through a descriptor of its own, which the handle keeps: libmsi reads a database by its
// path, and the /proc name of a descriptor is the file that descriptor has open, whatever takes the file's own name
// meanwhile. Takes `file` over.
UINT open_descriptor(int file, MSIHANDLE* out) {
  struct stat st {};
  if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (file >= 0) ::close(file);
    return ERROR_OPEN_FAILED;
  }
  const std::string name = "/proc/self/fd/" + std::to_string(file);
  GError* error = nullptr;
  LibmsiDatabase* db = libmsi_database_new(name.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
  drop(error);
  if (!db) {
    ::close(file);
    return ERROR_OPEN_FAILED;
  }
  *out = add(database{db, file});
  return ERROR_SUCCESS;
}

}  // namespace

UINT MsiCloseHandle(MSIHANDLE h) {
  if (h == 0) return ERROR_SUCCESS;
  entry e;
  {
    std::lock_guard guard(table_lock);
    const auto it = table.find(h);
    if (it == table.end()) return ERROR_INVALID_HANDLE;
    e = it->second;
    table.erase(it);
  }
  unref(e);
  return ERROR_SUCCESS;
}

UINT MsiOpenDatabaseW(LPCWSTR path, LPCWSTR persist, MSIHANDLE* out) {
  if (!path || !out) return ERROR_INVALID_PARAMETER;
  if (persist != MSIDBOPEN_READONLY) return ERROR_INVALID_PARAMETER;
  const auto mapped = platform::paths::to_host(path);
  if (mapped.error || mapped.host.empty()) return ERROR_OPEN_FAILED;
  // Opened without waiting, and read only when it is a regular file: a FIFO put at the name never stalls the caller.
  return open_descriptor(::open(mapped.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK), out);
}

UINT MsiDatabaseOpenViewW(MSIHANDLE h, LPCWSTR sql, MSIHANDLE* out) {
  database d{};
  if (!find(h, d)) return ERROR_INVALID_HANDLE;
  if (!sql || !out) return ERROR_INVALID_PARAMETER;
  GError* error = nullptr;
  LibmsiQuery* query = libmsi_query_new(d.db, to_utf8(sql).c_str(), &error);
  drop(error);
  if (!query) return ERROR_BAD_QUERY_SYNTAX;
  *out = add(view{query});
  return ERROR_SUCCESS;
}

UINT MsiViewExecute(MSIHANDLE h, MSIHANDLE parameters) {
  view v{};
  if (!find(h, v)) return ERROR_INVALID_HANDLE;
  if (parameters != 0) return ERROR_INVALID_PARAMETER;  // no query here takes parameters
  GError* error = nullptr;
  const bool ok = libmsi_query_execute(v.query, nullptr, &error);
  drop(error);
  if (!ok) return ERROR_FUNCTION_FAILED;
  return ERROR_SUCCESS;
}

UINT MsiViewFetch(MSIHANDLE h, MSIHANDLE* out) {
  view v{};
  if (!find(h, v)) return ERROR_INVALID_HANDLE;
  if (!out) return ERROR_INVALID_PARAMETER;
  GError* error = nullptr;
  LibmsiRecord* rec = libmsi_query_fetch(v.query, &error);
  drop(error);
  if (!rec) return ERROR_NO_MORE_ITEMS;
  *out = add(record{rec});
  return ERROR_SUCCESS;
}

UINT MsiRecordGetStringW(MSIHANDLE h, UINT field, LPWSTR buffer, DWORD* size) {
  record r{};
  if (!find(h, r)) return ERROR_INVALID_HANDLE;
  if (!size || (!buffer && *size)) return ERROR_INVALID_PARAMETER;
  std::wstring text;
  if (field <= libmsi_record_get_field_count(r.rec) && !libmsi_record_is_null(r.rec, field)) {
    gchar* value = libmsi_record_get_string(r.rec, field);
    if (value) text = from_utf8(value);
    g_free(value);
  }
  const DWORD capacity = *size;
  *size = static_cast<DWORD>(text.size());
  if (capacity == 0) return buffer ? ERROR_MORE_DATA : ERROR_SUCCESS;
  const size_t copied = std::min<size_t>(text.size(), capacity - 1);
  std::wmemcpy(buffer, text.data(), copied);
  buffer[copied] = L'\0';
  return copied < text.size() ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

namespace platform::msi {

namespace {

// The query with its parameters ("?"), when a record of them is given.
bool run(LibmsiDatabase* db, const char* sql, LibmsiRecord* parameters = nullptr) {
  GError* error = nullptr;
  LibmsiQuery* query = libmsi_query_new(db, sql, &error);
  drop(error);
  if (!query) return false;
  const bool ok = libmsi_query_execute(query, parameters, &error);
  drop(error);
  libmsi_query_close(query, nullptr);
  g_object_unref(query);
  return ok;
}

}  // namespace

UINT open_database(int descriptor, MSIHANDLE* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  return open_descriptor(descriptor < 0 ? -1 : ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0), out);
}

bool make_package(const std::wstring& windows_path,
                  const std::vector<std::pair<std::wstring, std::wstring>>& properties) {
  const auto mapped = paths::to_host(windows_path);
  if (mapped.error || mapped.host.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(mapped.host.parent_path(), ec);
  std::filesystem::remove(mapped.host, ec);
  GError* error = nullptr;
  LibmsiDatabase* db = libmsi_database_new(mapped.host.c_str(), LIBMSI_DB_FLAGS_CREATE, mapped.host.c_str(), &error);
  drop(error);
  if (!db) return false;
  bool ok = run(db,
                "CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL LOCALIZABLE "
                "PRIMARY KEY `Property`)");
  // Parameters, not literals: the installer's SQL has no escape for a quote inside a literal.
  for (const auto& [name, value] : properties) {
    LibmsiRecord* row = libmsi_record_new(2);
    libmsi_record_set_string(row, 1, to_utf8(name).c_str());
    libmsi_record_set_string(row, 2, to_utf8(value).c_str());
    ok = ok && run(db, "INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", row);
    g_object_unref(row);
  }
  ok = ok && libmsi_database_commit(db, &error);
  drop(error);
  g_object_unref(db);
  return ok;
}

}  // namespace platform::msi

// libmsi keeps a copy of a new database's path that it never frees (93 bytes per package made); the leak
// checker of the sanitized builds is told so, for the programs that link this layer.
extern "C" const char* __lsan_default_suppressions() { return "leak:libmsi.so\n"; }
