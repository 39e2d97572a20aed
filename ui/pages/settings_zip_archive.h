// The ZIP writer of the log collection: a new archive, files added under entry names with deflate compression,
// and the archive written when it is closed. The archive is built in memory and written once, as a new file
// (an existing file of that name is never replaced) that only its owner may read, through the machine's file
// functions; the entries' contents are read when they are added, so a file that cannot be read is refused at
// once.
//
// One archive belongs to one thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/files.h"

namespace pages {

class zip_archive {
 public:
  // A new archive to be written at `path`; null when the file exists already or cannot be created.
  static std::unique_ptr<zip_archive> create(const std::wstring& path);

  ~zip_archive();
  zip_archive(const zip_archive&) = delete;
  zip_archive& operator=(const zip_archive&) = delete;

  // Adds the content of the file at `source` under `entry_name` ("\" becomes "/"). False when the file cannot
  // be read or the entry cannot be added; the archive stays usable.
  bool add(const std::wstring& entry_name, const std::wstring& source);

  // Writes the archive to its file. False when it cannot be written; the partial file is then removed.
  // After close the archive takes no more entries.
  bool close();

 private:
  explicit zip_archive(std::wstring path);
  struct state;
  std::wstring path_;
  std::unique_ptr<state> state_;
};

// One entry of an archive read back: its name and its uncompressed size.
struct zip_entry {
  std::string name;  // UTF-8, "/" separated
  std::uint64_t size = 0;
  bool operator==(const zip_entry&) const = default;
};

// The entries of the archive at `path`, each checked by decompressing it; throws replay::exception_w when the
// file cannot be read or is no sound archive.
std::vector<zip_entry> read_zip_entries(const std::wstring& path);

// The content of one entry of the archive at `path`; throws replay::exception_w when there is none.
std::string read_zip_entry(const std::wstring& path, const std::string& name);

// Security attributes that make a new file its owner's only (the archive, the collected copies).
using replay::owner_only_access;

// The whole content of a file of the machine; false when it cannot be opened or read.
bool read_whole_file(const std::wstring& path, std::string& content);

}  // namespace pages
