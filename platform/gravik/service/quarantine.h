// The engine's quarantine: infected files moved into the quarantine folder (one "<id>.qf" each, mode 0600)
// with an index of their original places. Not thread-safe: the service calls it under its lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../common/records.h"

namespace gravik {

class quarantine {
 public:
  explicit quarantine(std::filesystem::path folder);  // reads the index; a damaged index reads as empty

  const std::vector<quarantine_item>& items() const { return items_; }
  const quarantine_item* find(const std::wstring& id) const;

  // Moves the file (host path, Windows path) into the quarantine. nullopt when it cannot be moved.
  std::optional<quarantine_item> add(const std::filesystem::path& host_file, const std::wstring& windows_path,
                                     const std::wstring& infection_name, std::int64_t now);

  // Moves an item back to its place and forgets it; false (and the item kept) when it is unknown, or when the
  // place is taken or cannot be written. restored: the host path it went back to.
  bool restore(const std::wstring& id, std::filesystem::path* restored = nullptr);

  // Deletes an item and its file; false when it is unknown.
  bool remove(const std::wstring& id);

 private:
  std::filesystem::path stored_file(const std::wstring& id) const;
  bool save() const;

  std::filesystem::path folder_;
  std::vector<quarantine_item> items_;
};

// Moves a file, across file systems too; the target must not exist. False on failure (source kept).
bool move_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace gravik
