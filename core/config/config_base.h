// A configuration file bound to its record: load, save, the file's machine-wide named mutex and the nested lock
// scope with the process-wide record cache.
//
// Every read or write happens inside a config_base::lock on the stack:
//
//   config::product product(config::product_cfg_path());
//   config::product::lock scope(product);       // outermost: takes the file's mutex, brings the record up to date
//   product->m_game_mode = 1;
//   scope.commit();                             // outermost: saves and leaves; nested: leaves (saved later)
//
// The outermost scope of an object waits for the file's named mutex, at most lock_wait_ms (a process that hangs
// while holding it must not freeze every program of the family), and refreshes the record:
// from the per-kind cache when the file is the one last seen and no interrupted save is pending, else by load().
// "The one last seen": while nothing has touched the file or its path since the cache was last confirmed (the
// probe's watch, platform/file_stamp.h), or where that cannot be watched while the file's and its folder's stamps
// (inode, size, change times) are those recorded then, and settled, nothing is read; otherwise the
// file's MD5 digest is compared with the digest of the bytes the cached record came from. A commit in the outermost
// scope saves and caches the record; a commit in a nested scope marks the record changed, and the outermost scope saves
// it when it ends normally (also when it only read). A scope that ends by an exception saves nothing: the change is
// dropped, and the next outermost entry restores the record from the cache or the file. A failed outermost entry leaves
// the object as if it had not been entered.
//
// Files: the record's XML archive (archive.h) protected as a whole (protection.h). A save writes path + ".new"
// completely, flushes it and moves it over the file in one step; a load that finds a ".new" file finishes such
// an interrupted save first. A path that names a device ("nul") is never written, moved or removed: save throws.
//
// Threads: one object is used by one thread at a time (the nesting count is the object's, not the thread's);
// build objects locally per use. The named mutex serialises processes and objects on the same file; each
// kind's cache has its own process-wide lock, held only to look up, copy or store an entry.
// Failures throw replay::exception "Class \"%s\". Error %s file: %S (%s)" (class name, stage "open", "parsing"
// or "writting", path, cause); a mutex still held elsewhere after lock_wait_ms fails the entry with stage "open".
#pragma once

#include <platform/file_stamp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/locks.h"

namespace config {

// The longest wait for a configuration file's named mutex. A healthy holder keeps it for one load or one save
// (a few milliseconds, up to a second or two when the disk is slow to flush).
inline constexpr DWORD lock_wait_ms = 10000;

template <class T>
class config_base {
 public:
  class lock {
   public:
    // Enters the scope; throws what the refresh throws, or the failed-open error when the file's mutex stays
    // held elsewhere for lock_wait_ms (the object is then left as before).
    explicit lock(config_base& object);
    // Leaves the scope if commit has not. Saves a nested commit's change when this is the outermost scope and
    // no exception is unwinding; a failing save there is logged, not thrown.
    ~lock();
    lock(const lock&) = delete;
    lock& operator=(const lock&) = delete;

    // Ends a writing scope: the outermost saves and caches the record, a nested one marks it changed. The scope
    // is left even when the save throws. A second call does nothing.
    void commit();

   private:
    void leave();

    config_base& object_;
    std::optional<replay::scope> named_;  // only in the outermost scope
    int unwinding_at_entry_;
    bool left_ = false;
  };

  explicit config_base(const std::wstring& path);
  virtual ~config_base();
  config_base(const config_base&) = delete;
  config_base& operator=(const config_base&) = delete;

  // Reads the file into the record (finishing an interrupted save first); throws and keeps the record on failure.
  virtual void load();
  // Writes the record to the file; throws on any failure, and the file then stays as it was.
  virtual void save();

  // Reading through a const object reads the cached version itself; the first change (any access through a
  // non-const object) makes the object its own copy. A reference from the const forms therefore lasts until the
  // object's next non-const access or scope entry.
  T& record() { return own(); }
  const T& record() const { return current(); }
  T* operator->() { return &own(); }
  const T* operator->() const { return &current(); }
  const std::wstring& path() const { return path_; }

 private:
  T& own();
  const T& current() const;
  // The record now the cache's version: nothing is copied until the object changes it.
  void adopt(std::shared_ptr<const T> cached);

  void read_from(const std::wstring& file);
  void refresh();
  void store_in_cache();
  void store_in_cache(platform::files::file_probe probe, std::optional<platform::files::snapshot> seen,
                      std::optional<std::uint64_t> mark);

  // The record is shared_ while it is the cache's version, else the object's own record_ (a default record while
  // neither is set).
  std::shared_ptr<const T> shared_;
  mutable std::unique_ptr<T> record_;
  std::wstring path_;
  std::shared_ptr<replay::real_mutex> mutex_;  // shared with the cache and other objects of the same file
  replay::mutex count_lock_;
  int count_ = 0;
  bool changed_ = false;        // a nested scope committed; the outermost saves
  std::string content_digest_;  // MD5 of the bytes last read or written; empty when there were none
};

}  // namespace config
