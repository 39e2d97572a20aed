// The engine's quarantine: infected files moved into the quarantine folder (one "<id>.qf" each, mode 0600)
// with an index of their original places. Not thread-safe: the service calls it under its lock.
//
// The index (index.dat) holds the items as clients see them, with the Windows spelling of their places.
// Beside it, places.dat keeps for each item the host folder it came from (its links resolved when it was
// quarantined), its host file name byte for byte, and its mode and owner. A restore goes back to exactly
// that file: it walks the folder from the host's root without following a link (a link in the way now was
// not there then: the restore is refused), creates what is missing, never replaces a file, and gives the
// file its mode and owner back (its owner only where the service may, and then no set-id bits). Items of an
// index written before places.dat existed go back to their Windows spelling, resolved the same way from
// their drive's root, with mode 0644.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../common/records.h"

namespace gravik {

// Where a quarantined file came from on the host, and what it was. Never sent to clients.
struct quarantine_place {
  std::wstring id;
  std::string folder;  // absolute host path, no links in it when the file was quarantined
  std::string name;    // the host file name as it was on disk
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;

  template <class V>
  void fields(V& v) {
    v("id", id);
    v("folder", folder);
    v("name", name);
    v("mode", mode);
    v("uid", uid);
    v("gid", gid);
  }
};

class quarantine {
 public:
  explicit quarantine(std::filesystem::path folder);  // reads the index; a damaged index reads as empty

  const std::vector<quarantine_item>& items() const { return items_; }
  const quarantine_item* find(const std::wstring& id) const;

  // Moves the file (host path, Windows path) into the quarantine. nullopt when it cannot be moved.
  std::optional<quarantine_item> add(const std::filesystem::path& host_file, const std::wstring& windows_path,
                                     const std::wstring& infection_name, std::int64_t now);

  // Moves an item back to its place and forgets it; false (and the item kept) when it is unknown, when the
  // place is taken or cannot be written, or when a link stands in the way (see above). restored: the host
  // path it went back to.
  bool restore(const std::wstring& id, std::filesystem::path* restored = nullptr);

  // Deletes an item and its file; false when it is unknown.
  bool remove(const std::wstring& id);

 private:
  std::filesystem::path stored_file(const std::wstring& id) const;
  const quarantine_place* place_of(const std::wstring& id) const;
  bool save() const;
  void forget(const std::wstring& id);  // the item and its place, saved

  std::filesystem::path folder_;
  std::vector<quarantine_item> items_;
  std::vector<quarantine_place> places_;
};

}  // namespace gravik
