/*
 * Stores registry keys and typed values in one SQLite file per hive, and decides whether this
 * process may change the machine hive. Keys are rows linked by parent id under root row 1, values
 * are rows tied to their key's id, and unique indexes look both up by case-folded name. Each
 * public hive method takes lock_ and calls open_locked, directly or through begin_write, to get a
 * connection for the current process; it then runs its statements through the cached,
 * self-resetting bound wrapper. Every change runs inside a BEGIN IMMEDIATE transaction that ends
 * in commit or rollback, and it stamps the modified time of the key whose contents changed.
 * map_sqlite turns SQLite result codes into Windows error codes.
 */
#include "registry_hive.h"

#include <fcntl.h>
#include <platform/machine.h>
#include <platform/registry.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winerror.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>

#include "utf8_text.h"

namespace platform::registry {
namespace {

// Whether the file's mode lets this user write it. The mode bits decide even for root, so that a hive made
// read-only protects the machine the same way for everyone.
bool mode_allows_write(const std::filesystem::path& file) {
  // A failed stat, such as a missing file, counts as not writable.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  // Only the first matching class of bits is used. An owner whose mode is 0464 gets false from
  // S_IWUSR even though the group bit is set, and root gets no exemption.
  if (st.st_uid == ::geteuid()) return st.st_mode & S_IWUSR;
  if (st.st_gid == ::getegid()) return st.st_mode & S_IWGRP;
  return st.st_mode & S_IWOTH;
}

// Guards forced_elevation, which set_elevated may change from any thread while elevated reads it.
std::mutex elevation_lock;
// When set, this overrides both the environment and the file check; setting nullopt restores them.
std::optional<bool> forced_elevation;

}  // namespace

// Lets the hive class apply the same mode rule when it chooses a read-only or a read-write
// connection.
bool hive_file_writable(const std::filesystem::path& file) { return mode_allows_write(file); }

void set_elevated(std::optional<bool> elevated) {
  std::lock_guard guard(elevation_lock);
  forced_elevation = elevated;
}

// Decides in a fixed order: a forced value first, then MACHINE_ELEVATED, then whether the machine
// hive file is writable by mode (or its directory, before the file exists).
bool elevated() {
  {
    std::lock_guard guard(elevation_lock);
    if (forced_elevation) return *forced_elevation;
  }
  // A set, non-empty variable decides alone. "0" means not elevated, and any other text, such as
  // "1" or "no", means elevated. An empty value falls through to the file check.
  if (const char* e = std::getenv("MACHINE_ELEVATED"); e && *e) return std::string_view(e) != "0";
  const auto file = machine_hive_path();
  // When the file is missing, whoever may create files in the registry folder is treated as
  // elevated.
  if (::access(file.c_str(), F_OK) == 0) return mode_allows_write(file);
  return mode_allows_write(file.parent_path());
}

// Rebuilt from platform::machine::root() on each call, so a changed machine root yields a
// different file.
std::filesystem::path machine_hive_path() { return platform::machine::root() / "registry" / "HKLM.db"; }

std::filesystem::path user_hive_path() {
  // For a user name u the file is HKCU-u.db in the same registry folder as the machine hive.
  return platform::machine::root() / "registry" / ("HKCU-" + platform::machine::user_name() + ".db");
}

}  // namespace platform::registry

namespace platform::win32::registry {
namespace {

// Passed to sqlite3_busy_timeout. A statement blocked by another connection's lock retries for up
// to this many milliseconds before SQLITE_BUSY, which map_sqlite reports as ERROR_TIMEOUT.
constexpr int busy_timeout_ms = 10000;
// A one-byte target used wherever SQLite needs or returns a pointer for zero bytes, so callers
// never see a null data pointer.
const BYTE no_bytes = 0;

LONG map_sqlite(int rc) {
  // Masking with 0xFF drops the extended part of a result code. SQLITE_BUSY_SNAPSHOT (517) becomes
  // 517 & 0xFF = 5, which is SQLITE_BUSY, and so ERROR_TIMEOUT.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_TIMEOUT;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    // Any other code, including SQLITE_ERROR and SQLITE_IOERR, is reported as a registry I/O
    // failure.
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

std::int64_t filetime_now() {
  // 100 ns ticks since 1601-01-01.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Integer division drops precision below 100 ns. At the Unix epoch the result equals the added
  // constant, which is the tick count of that moment.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100 + 116444736000000000LL;
}

// A bound statement that resets itself when the operation is done with it.
class bound {
 public:
  // Does not own the statement. hive::statement keeps it cached, so this wrapper only resets it
  // and never finalizes it.
  explicit bound(sqlite3_stmt* s) : s_(s) {}
  // Reset and clear run even when the step failed or stopped after the first row, so the next user
  // of the cached statement finds it unstarted and unbound.
  ~bound() {
    if (s_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  bound(const bound&) = delete;
  bound& operator=(const bound&) = delete;

  // False when preparation failed; callers then read the error from sqlite3_errcode.
  explicit operator bool() const { return s_ != nullptr; }
  bound& int64(int i, std::int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  bound& text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the result of fold_utf8
    // may be destroyed before step.
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  bound& blob(int i, const BYTE* data, std::size_t size) {
    // A null pointer would bind SQL NULL, which the NOT NULL data column rejects; pointing at
    // no_bytes binds an empty blob instead.
    sqlite3_bind_blob64(s_, i, size ? data : &no_bytes, size, SQLITE_TRANSIENT);
    return *this;
  }
  int step() { return sqlite3_step(s_); }
  std::int64_t column_int64(int c) const { return sqlite3_column_int64(s_, c); }
  std::wstring column_text(int c) const {
    // The text pointer is fetched before the byte count, and that count gives the length, so no
    // terminator is relied on. A NULL column gives an empty string.
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return t ? from_utf8(std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(s_, c)))) : L"";
  }
  const BYTE* column_blob(int c) const {
    const void* b = sqlite3_column_blob(s_, c);
    // SQLite returns null for a zero-length blob. no_bytes keeps the pointer valid for callers
    // that copy data with begin and end arithmetic.
    return b ? static_cast<const BYTE*>(b) : &no_bytes;
  }
  std::size_t column_bytes(int c) const { return static_cast<std::size_t>(sqlite3_column_bytes(s_, c)); }

 private:
  sqlite3_stmt* s_;
};

// Both lookups and the stored fold columns go through this one function, so any change to folding
// changes which existing rows match.
std::string fold_utf8(std::wstring_view name) { return to_utf8(fold_case(name)); }

// Keys use AUTOINCREMENT, so a deleted key's id is never given to a new key, and a stale id keeps
// failing as ERROR_KEY_DELETED. The unique indexes on (parent, fold) and (key, fold) keep sibling
// key names and value names unique when case is ignored, and they back the ON CONFLICT upsert in
// set_value. The final insert creates row 1 with parent 0 as the root on first open and does
// nothing later.
const char* const schema =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL, fold TEXT NOT NULL, modified INTEGER NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, fold);"
    "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS vals_by_key ON vals(key, fold);"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, 0, '', '');";

}  // namespace

bool split_path(std::wstring_view path, std::vector<std::wstring>& parts) {
  // On false, parts still holds the components accepted before the bad one.
  parts.clear();
  if (path.empty()) return true;
  if (path.back() == L'\\') path.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(L'\\', start);
    const std::wstring_view part = path.substr(start, end == std::wstring_view::npos ? path.npos : end - start);
    // 255 is counted in wchar_t units of the component.
    if (part.empty() || part.size() > 255) return false;
    parts.emplace_back(part);
    if (end == std::wstring_view::npos) return true;
    start = end + 1;
  }
}

std::shared_ptr<hive> hive::machine() {
  static std::mutex lock;
  // Keeps one hive per path per process: repeated calls return the same object while the machine
  // root is unchanged. The map is created with new and never deleted, so every hive in it lives
  // for the whole process.
  static auto* hives = new std::map<std::filesystem::path, std::shared_ptr<hive>>;
  const auto file = platform::registry::machine_hive_path();
  std::lock_guard guard(lock);
  auto& h = (*hives)[file];
  if (!h) h = std::make_shared<hive>(file, true);
  return h;
}

std::shared_ptr<hive> hive::user() {
  static std::mutex lock;
  static auto* hives = new std::map<std::filesystem::path, std::shared_ptr<hive>>;
  const auto file = platform::registry::user_hive_path();
  std::lock_guard guard(lock);
  auto& h = (*hives)[file];
  // writable() is always true for a user hive; file modes still decide read_only_ in open_locked.
  if (!h) h = std::make_shared<hive>(file, false);
  return h;
}

hive::hive(std::filesystem::path file, bool machine_hive) : file_(std::move(file)), machine_(machine_hive) {}

bool hive::writable() const { return !machine_ || platform::registry::elevated(); }

// Must be called with lock_ held. A connection is reused only in the process that opened it. After
// fork the child's pid differs, so the child drops the inherited handle and statements without
// using them and opens its own. When the hive cannot be created, the call succeeds with empty_ set
// and no connection; pid_ is left unchanged, so the next call tries again.
LONG hive::open_locked() {
  const long pid = static_cast<long>(::getpid());
  if (db_ && pid_ == pid) return ERROR_SUCCESS;
  if (db_) {
    statements_.clear();
    db_ = nullptr;
  }
  // Cleared before each attempt, so a hive that has been created since the last attempt is no
  // longer treated as empty.
  empty_ = false;
  std::error_code ec;
  // Errors are ignored here; a folder that cannot be made shows up below as a missing file.
  std::filesystem::create_directories(file_.parent_path(), ec);
  // Made here with its final mode, so that the hive is never readable by others for a moment (HKCU) nor
  // writable by them (HKLM, which everyone may read).
  const mode_t mode = machine_ ? 0644 : 0600;
  // O_EXCL makes this a no-op when the file exists, so an existing hive's mode is never changed. A
  // new file is left empty for SQLite to fill.
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  // fchmod applies the mode again because the umask may have removed bits from the one given to
  // open.
  if (fd >= 0) {
    ::fchmod(fd, mode);
    ::close(fd);
  }
  // Reached when the file could not be created, for example when the folder is not writable by
  // this user.
  if (::access(file_.c_str(), F_OK) != 0) {
    empty_ = true;  // nobody has written this hive and we may not create it
    return ERROR_SUCCESS;
  }
  // Uses mode bits, not elevation. A machine hive that an unelevated process can still write by
  // mode is opened read-write, and begin_write then refuses changes through writable().
  read_only_ = !platform::registry::hive_file_writable(file_);
  sqlite3* db = nullptr;
  // NOMUTEX leaves serialization to lock_, which every caller holds.
  const int flags = (read_only_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(file_.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    const LONG error = map_sqlite(rc);
    sqlite3_close_v2(db);
    return error;
  }
  sqlite3_busy_timeout(db, busy_timeout_ms);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  if (!read_only_) {
    // Write-ahead logging: readers take no file lock per read and never wait for a writer. The mode is kept
    // in the file; the log and index files get the hive's own permissions.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // The schema is built in an IMMEDIATE transaction, so two processes opening a new file at once
    // do not both build it. Its statements use IF NOT EXISTS and OR IGNORE, so running it on an
    // existing hive changes nothing.
    rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      const LONG error = map_sqlite(rc);
      sqlite3_close_v2(db);
      return error;
    }
  } else {
    sqlite3_stmt* s = nullptr;
    // A read-only process cannot create the schema. A file with no vals table, such as the empty
    // file just made by another process, is treated as an empty hive; any other failure closes the
    // connection.
    rc = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='vals'", -1, &s, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc == SQLITE_DONE) {
      empty_ = true;
    } else if (rc != SQLITE_ROW) {
      sqlite3_close_v2(db);
      return map_sqlite(rc);
    }
  }
  // db_ and pid_ are set only on full success, so the next operation retries a failed open.
  db_ = db;
  pid_ = pid;
  return ERROR_SUCCESS;
}

// The cache key is the SQL pointer, not its text. Each literal call site finds its statement
// again, while equal literals at different sites may get separate entries. A prepare failure is
// not cached and returns null.
sqlite3_stmt* hive::statement(const char* sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) return nullptr;
  statements_.emplace(sql, s);
  return s;
}

// Used for transaction control. A prepare failure is mapped from the connection's last error.
LONG hive::exec(const char* sql) {
  bound s(statement(sql));
  if (!s) return map_sqlite(sqlite3_errcode(db_));
  return map_sqlite(s.step());
}

// The hive is opened first so that empty_ and read_only_ are current. BEGIN IMMEDIATE takes the
// write lock when the transaction starts rather than at its first write, waiting up to
// busy_timeout_ms for writers in other processes.
LONG hive::begin_write() {
  if (LONG r = open_locked(); r != ERROR_SUCCESS) return r;
  if (empty_ || read_only_ || !writable()) return ERROR_ACCESS_DENIED;
  return exec("BEGIN IMMEDIATE");
}

LONG hive::commit() {
  // A failed COMMIT can leave the transaction open; rollback ends it so the connection is back in
  // autocommit for the next operation.
  const LONG r = exec("COMMIT");
  if (r != ERROR_SUCCESS) rollback();
  return r;
}

void hive::rollback() {
  // Checks autocommit first because SQLite may already have ended the transaction, and a ROLLBACK
  // with none open would fail. This also makes a second call, as in create after a failed commit,
  // harmless.
  if (sqlite3_get_autocommit(db_) == 0) exec("ROLLBACK");
}

LONG hive::check_key_locked(key_id key) {
  // Called with lock_ held and the hive open. An empty hive has only the root, which exists
  // without a row.
  if (empty_) return key == root_key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  bound s(statement("SELECT 1 FROM keys WHERE id = ?1"));
  if (!s) return map_sqlite(sqlite3_errcode(db_));
  const int rc = s.int64(1, key).step();
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : map_sqlite(rc);
}

// Stamps the key with filetime_now(). It runs inside the caller's write transaction, so the stamp
// commits or rolls back together with the change.
LONG hive::touch(key_id key) {
  bound s(statement("UPDATE keys SET modified = ?2 WHERE id = ?1"));
  if (!s) return map_sqlite(sqlite3_errcode(db_));
  return map_sqlite(s.int64(1, key).int64(2, filetime_now()).step());
}

LONG hive::check_key(key_id key) {
  std::lock_guard guard(lock_);
  if (LONG r = open_locked(); r != ERROR_SUCCESS) return r;
  return check_key_locked(key);
}

// A read-only walk outside any transaction. Each component is looked up by folded name under the
// key found for the previous one.
LONG hive::find(key_id from, const std::vector<std::wstring>& path, key_id& out) {
  std::lock_guard guard(lock_);
  if (LONG r = open_locked(); r != ERROR_SUCCESS) return r;
  if (path.empty()) {
    if (LONG r = check_key_locked(from); r != ERROR_SUCCESS) return r;
    out = from;
    return ERROR_SUCCESS;
  }
  // When the file has no contents, only the root exists, and it has no sub-keys.
  if (empty_) return from == root_key ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  key_id at = from;
  for (const auto& part : path) {
    bound s(statement("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2"));
    if (!s) return map_sqlite(sqlite3_errcode(db_));
    const int rc = s.int64(1, at).text(2, fold_utf8(part)).step();
    if (rc == SQLITE_DONE) {
      // A miss on the first component may mean the starting key itself is gone. With from = 7
      // deleted and path {A} the result is ERROR_KEY_DELETED, while an existing key 7 without A
      // gives ERROR_FILE_NOT_FOUND.
      if (at == from && check_key_locked(from) != ERROR_SUCCESS) return ERROR_KEY_DELETED;
      return ERROR_FILE_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) return map_sqlite(rc);
    at = s.column_int64(0);
  }
  out = at;
  return ERROR_SUCCESS;
}

// Walks path like find and inserts each missing component, with its given case, under the key
// reached so far, all in one write transaction. Any failure rolls back every insert and leaves
// created false. Once one component is inserted all later ones are new too, so created means the
// last key is new. An empty path only checks from.
LONG hive::create(key_id from, const std::vector<std::wstring>& path, key_id& out, bool& created) {
  std::lock_guard guard(lock_);
  created = false;
  if (LONG r = begin_write(); r != ERROR_SUCCESS) return r;
  LONG r = check_key_locked(from);
  key_id at = from;
  for (std::size_t i = 0; r == ERROR_SUCCESS && i < path.size(); ++i) {
    const std::string fold = fold_utf8(path[i]);
    bound s(statement("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2"));
    if (!s) {
      r = map_sqlite(sqlite3_errcode(db_));
      break;
    }
    const int rc = s.int64(1, at).text(2, fold).step();
    if (rc == SQLITE_ROW) {
      at = s.column_int64(0);
      continue;
    }
    if (rc != SQLITE_DONE) {
      r = map_sqlite(rc);
      break;
    }
    bound insert(statement("INSERT INTO keys(parent, name, fold, modified) VALUES(?1, ?2, ?3, ?4)"));
    if (!insert) {
      r = map_sqlite(sqlite3_errcode(db_));
      break;
    }
    // The stored name keeps the caller's case; fold holds the form used for matching.
    r = map_sqlite(insert.int64(1, at).text(2, to_utf8(path[i])).text(3, fold).int64(4, filetime_now()).step());
    if (r != ERROR_SUCCESS) break;
    const key_id parent = at;
    // The new row's id becomes the parent of the next component.
    at = sqlite3_last_insert_rowid(db_);
    // The parent's modified time changes because it gained a sub-key.
    r = touch(parent);
    created = true;
  }
  if (r == ERROR_SUCCESS) r = commit();
  if (r != ERROR_SUCCESS) {
    rollback();
    created = false;
    return r;
  }
  out = at;
  return ERROR_SUCCESS;
}

// The sink gets the type, a data pointer and a size while the statement is still on the row. The
// pointer is valid only until bound resets the statement on return, so the sink has to copy
// whatever it keeps.
LONG hive::query_value_raw(key_id key, std::wstring_view name, void* sink, sink_fn fn) {
  std::lock_guard guard(lock_);
  if (LONG r = open_locked(); r != ERROR_SUCCESS) return r;
  // In an empty hive only the root exists, and it holds no values.
  if (empty_) return check_key_locked(key) == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  bound s(statement("SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2"));
  if (!s) return map_sqlite(sqlite3_errcode(db_));
  const int rc = s.int64(1, key).text(2, fold_utf8(name)).step();
  if (rc == SQLITE_ROW) {
    fn(sink, static_cast<DWORD>(s.column_int64(0)), s.column_blob(1), s.column_bytes(1));
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_DONE) return map_sqlite(rc);
  // A miss is sorted out afterwards: a deleted key gives ERROR_KEY_DELETED, and an existing key
  // without the value gives ERROR_FILE_NOT_FOUND.
  if (LONG r = check_key_locked(key); r != ERROR_SUCCESS) return r;
  return ERROR_FILE_NOT_FOUND;
}

// Inserts or replaces the value in one write transaction. On a name clash that ignores case, only
// type and data change, so the row keeps its id (its place in values()) and the case first given:
// setting Foo and then FOO leaves one value named Foo.
LONG hive::set_value(key_id key, std::wstring_view name, DWORD type, const BYTE* data, std::size_t size) {
  std::lock_guard guard(lock_);
  if (LONG r = begin_write(); r != ERROR_SUCCESS) return r;
  LONG r = check_key_locked(key);
  if (r == ERROR_SUCCESS) {
    bound s(
        statement("INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                  " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data"));
    if (!s) {
      r = map_sqlite(sqlite3_errcode(db_));
    } else {
      r = map_sqlite(
          s.int64(1, key).text(2, to_utf8(name)).text(3, fold_utf8(name)).int64(4, type).blob(5, data, size).step());
    }
  }
  // The key's modified time is updated in the same transaction, so it changes only when the value
  // does.
  if (r == ERROR_SUCCESS) r = touch(key);
  if (r == ERROR_SUCCESS) r = commit();
  if (r != ERROR_SUCCESS) rollback();
  return r;
}

// Deleting a value that does not exist reports ERROR_FILE_NOT_FOUND, and the rollback leaves the
// modified time unchanged.
LONG hive::delete_value(key_id key, std::wstring_view name) {
  std::lock_guard guard(lock_);
  if (LONG r = begin_write(); r != ERROR_SUCCESS) return r;
  LONG r = check_key_locked(key);
  if (r == ERROR_SUCCESS) {
    bound s(statement("DELETE FROM vals WHERE key = ?1 AND fold = ?2"));
    r = s ? map_sqlite(s.int64(1, key).text(2, fold_utf8(name)).step()) : map_sqlite(sqlite3_errcode(db_));
    // sqlite3_changes counts the rows this statement deleted, which is 0 or 1 because of the
    // unique (key, fold) index.
    if (r == ERROR_SUCCESS && sqlite3_changes(db_) == 0) r = ERROR_FILE_NOT_FOUND;
  }
  if (r == ERROR_SUCCESS) r = touch(key);
  if (r == ERROR_SUCCESS) r = commit();
  if (r != ERROR_SUCCESS) rollback();
  return r;
}

LONG hive::delete_key(key_id key, bool tree, bool keep_key) {
  std::lock_guard guard(lock_);
  if (LONG r = begin_write(); r != ERROR_SUCCESS) return r;
  LONG r = check_key_locked(key);
  // The root may be emptied with keep_key but never removed.
  if (r == ERROR_SUCCESS && key == root_key && !keep_key) r = ERROR_ACCESS_DENIED;
  key_id parent = 0;
  if (r == ERROR_SUCCESS) {
    // One row gives both the parent id, needed later for the stamp, and the number of direct
    // sub-keys, which decides the case without tree.
    bound s(statement("SELECT parent, (SELECT count(*) FROM keys c WHERE c.parent = k.id) FROM keys k WHERE id = ?1"));
    if (!s) {
      r = map_sqlite(sqlite3_errcode(db_));
    } else if (const int rc = s.int64(1, key).step(); rc != SQLITE_ROW) {
      r = map_sqlite(rc);
    } else {
      parent = s.column_int64(0);
      if (!tree && s.column_int64(1) > 0) r = ERROR_ACCESS_DENIED;
    }
  }
  if (r == ERROR_SUCCESS) {
    // Values are deleted first because the recursive walk follows parent links in keys; once the
    // key rows are gone, their values could no longer be found. The walk starts at ?1 and adds
    // each child of every id already collected.
    bound s(statement(
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
        " DELETE FROM vals WHERE key IN (SELECT id FROM sub)"));
    r = s ? map_sqlite(s.int64(1, key).step()) : map_sqlite(sqlite3_errcode(db_));
  }
  if (r == ERROR_SUCCESS) {
    bound s(statement(
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
        " DELETE FROM keys WHERE id IN (SELECT id FROM sub) AND (?2 = 0 OR id <> ?1)"));
    r = s ? map_sqlite(s.int64(1, key).int64(2, keep_key ? 1 : 0).step()) : map_sqlite(sqlite3_errcode(db_));
  }
  // A removed key's parent is stamped because it lost a sub-key; a kept key is itself the one that
  // changed.
  if (r == ERROR_SUCCESS) r = touch(keep_key ? key : parent);
  if (r == ERROR_SUCCESS) r = commit();
  if (r != ERROR_SUCCESS) rollback();
  return r;
}

LONG hive::subkeys(key_id key, std::vector<std::wstring>& names) {
  names.clear();
  std::lock_guard guard(lock_);
  if (LONG r = open_locked(); r != ERROR_SUCCESS) return r;
  // In an empty hive the root check succeeds and the list stays empty.
  if (LONG r = check_key_locked(key); r != ERROR_SUCCESS || empty_) return r;
  // Sorted by folded name, so the order ignores case.
  bound s(statement("SELECT name FROM keys WHERE parent = ?1 ORDER BY fold"));
  if (!s) return map_sqlite(sqlite3_errcode(db_));
  s.int64(1, key);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) names.push_back(s.column_text(0));
  return map_sqlite(rc);
}

LONG hive::values(key_id key, std::vector<value_entry>& values) {
  values.clear();
  std::lock_guard guard(lock_);
  if (LONG r = open_locked(); r != ERROR_SUCCESS) return r;
  if (LONG r = check_key_locked(key); r != ERROR_SUCCESS || empty_) return r;
  // id order is insertion order, and the upsert in set_value keeps a value's id, so rewriting a
  // value does not move it.
  bound s(statement("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id"));
  if (!s) return map_sqlite(sqlite3_errcode(db_));
  s.int64(1, key);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    const BYTE* data = s.column_blob(2);
    values.push_back(
        {s.column_text(0), static_cast<DWORD>(s.column_int64(1)), std::vector<BYTE>(data, data + s.column_bytes(2))});
  }
  return map_sqlite(rc);
}

LONG hive::info(key_id key, key_info& out) {
  // out is reset first, so after an error or for an empty hive every count and the time are zero.
  out = {};
  std::lock_guard guard(lock_);
  if (LONG r = open_locked(); r != ERROR_SUCCESS) return r;
  if (LONG r = check_key_locked(key); r != ERROR_SUCCESS || empty_) return r;
  {
    bound s(
        statement("SELECT count(*), coalesce(max(length(name)), 0),"
                  " (SELECT modified FROM keys WHERE id = ?1) FROM keys WHERE parent = ?1"));
    if (!s) return map_sqlite(sqlite3_errcode(db_));
    if (const int rc = s.int64(1, key).step(); rc != SQLITE_ROW) return map_sqlite(rc);
    out.subkeys = static_cast<DWORD>(s.column_int64(0));
    out.max_subkey_name = static_cast<DWORD>(s.column_int64(1));
    out.modified = s.column_int64(2);
  }
  bound s(
      statement("SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0)"
                " FROM vals WHERE key = ?1"));
  if (!s) return map_sqlite(sqlite3_errcode(db_));
  if (const int rc = s.int64(1, key).step(); rc != SQLITE_ROW) return map_sqlite(rc);
  out.values = static_cast<DWORD>(s.column_int64(0));
  out.max_value_name = static_cast<DWORD>(s.column_int64(1));
  out.max_value_data = static_cast<DWORD>(s.column_int64(2));
  return ERROR_SUCCESS;
}

}  // namespace platform::win32::registry
