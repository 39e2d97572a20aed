/*
 * Builds ZIP archives in memory with libzip and writes each to a path that is claimed, at
 * creation, as a new empty file; it also reads archives back to list or fetch entries. create
 * claims the path and opens an empty archive over a kept buffer source. add reads each source file
 * whole into a string that lives until close and adds it deflated, with Unix owner-only
 * attributes. close finishes the archive into the buffer, takes its bytes and replaces the
 * placeholder with them. A failure in create or close deletes the path. Readers load the whole
 * file, open it with consistency checks and throw replay::exception_w on failure.
 */
#include "ui/pages/settings_zip_archive.h"

#include <windows.h>
#include <zip.h>

#include <cstdio>
#include <deque>
#include <pugixml.hpp>

#include "foundation/exception.h"

namespace pages {

namespace {

struct file_handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~file_handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

bool write_new_file(const std::wstring& path, const std::string& content) {
  file_handle f;
  // CREATE_NEW fails when the path exists, and share mode 0 keeps others from opening the file
  // while it is written.
  f.h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, owner_only_access(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return false;
  std::size_t done = 0;
  while (done < content.size()) {
    // WriteFile counts in a DWORD, so writes go in pieces of at most 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
    DWORD written = 0;
    // A write of zero bytes counts as failure, so the loop cannot spin forever.
    if (!WriteFile(f.h, content.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

// The bytes an archive source holds (a kept buffer source after zip_close).
bool source_bytes(zip_source_t* source, std::string& bytes) {
  if (zip_source_open(source) < 0) return false;
  // The size comes from seeking to the end, because the buffer holds whatever zip_close wrote.
  bool ok = zip_source_seek(source, 0, SEEK_END) == 0;
  const zip_int64_t size = ok ? zip_source_tell(source) : -1;
  ok = ok && size >= 0 && zip_source_seek(source, 0, SEEK_SET) == 0;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size));
    ok = size == 0 || zip_source_read(source, bytes.data(), static_cast<zip_uint64_t>(size)) == size;
  }
  zip_source_close(source);
  return ok;
}

// An archive without entries: the end-of-central-directory record alone (libzip writes nothing for it).
std::string empty_archive() {
  std::string record(22, '\0');
  record[0] = 'P';
  record[1] = 'K';
  record[2] = 5;
  record[3] = 6;
  return record;
}

// The bytes must outlive the archive: the buffer source only points at them and does not free
// them.
struct read_archive {
  std::string bytes;
  zip_t* archive = nullptr;
  ~read_archive() {
    if (archive != nullptr) zip_discard(archive);
  }
};

void open_for_reading(const std::wstring& path, read_archive& r) {
  if (!read_whole_file(path, r.bytes)) throw replay::exception_w(L"cannot read archive %s", path.c_str());
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(r.bytes.data(), r.bytes.size(), 0, &error);
  if (source != nullptr) {
    // A failed zip_open_from_source leaves the source with the caller, so it is freed here.
    r.archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
    if (r.archive == nullptr) zip_source_free(source);
  }
  zip_error_fini(&error);
  if (r.archive == nullptr) throw replay::exception_w(L"%s is no sound ZIP archive", path.c_str());
}

std::string entry_content(zip_t* archive, zip_uint64_t index, const std::wstring& path) {
  zip_stat_t st;
  zip_file_t* file = zip_stat_index(archive, index, 0, &st) == 0 ? zip_fopen_index(archive, index, 0) : nullptr;
  if (file == nullptr)
    throw replay::exception_w(L"entry %d of %s cannot be opened", static_cast<int>(index), path.c_str());
  std::string content(static_cast<std::size_t>(st.size), '\0');
  // An empty entry skips zip_fread, and a count that differs from the stat size means a short or
  // damaged read.
  const zip_int64_t got = content.empty() ? 0 : zip_fread(file, content.data(), content.size());
  zip_fclose(file);
  if (got != static_cast<zip_int64_t>(st.size))
    throw replay::exception_w(L"entry %d of %s is damaged", static_cast<int>(index), path.c_str());
  return content;
}

}  // namespace

bool read_whole_file(const std::wstring& path, std::string& content) {
  file_handle f;
  // Read, write and delete sharing lets a file be read while another process still has it open for
  // writing.
  f.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f.h, &size) || size.QuadPart < 0) return false;
  content.assign(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(f.h, content.data() + done, chunk, &read, nullptr)) return false;
    if (read == 0) break;  // the file shrank while it was read
    done += read;
  }
  content.resize(done);
  return true;
}

struct zip_archive::state {
  zip_source_t* buffer = nullptr;  // the archive's bytes, kept past zip_close
  zip_t* archive = nullptr;
  std::deque<std::string> contents;  // libzip reads the added buffers at zip_close
  int entries = 0;
  bool closed = false;

  ~state() {
    if (archive != nullptr) zip_discard(archive);
    if (buffer != nullptr) zip_source_free(buffer);
  }
};

zip_archive::zip_archive(std::wstring path) : path_(std::move(path)), state_(std::make_unique<state>()) {}
zip_archive::~zip_archive() = default;

std::unique_ptr<zip_archive> zip_archive::create(const std::wstring& path) {
  // Claim the name at once: an existing archive stays as it is, and an unwritable place fails here.
  if (!write_new_file(path, std::string())) return nullptr;
  std::unique_ptr<zip_archive> result(new zip_archive(path));
  zip_error_t error;
  zip_error_init(&error);
  state& s = *result->state_;
  s.buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (s.buffer != nullptr) {
    // The extra reference keeps the buffer, and the archive bytes in it, alive after zip_close;
    // the state's destructor drops it.
    zip_source_keep(s.buffer);
    s.archive = zip_open_from_source(s.buffer, ZIP_TRUNCATE, &error);
    if (s.archive == nullptr) zip_source_free(s.buffer);  // the failed open gave its reference back
  }
  zip_error_fini(&error);
  if (s.archive == nullptr) {
    // The empty placeholder claimed above is removed, so a failed create leaves no file.
    DeleteFileW(path.c_str());
    return nullptr;
  }
  return result;
}

bool zip_archive::add(const std::wstring& entry_name, const std::wstring& source) {
  state& s = *state_;
  if (s.closed) return false;
  std::string content;
  if (!read_whole_file(source, content)) return false;
  std::wstring name = entry_name;
  // ZIP entry names use forward slashes, so "logs\\a.log" is stored as "logs/a.log".
  for (wchar_t& c : name)
    if (c == L'\\') c = L'/';
  const std::string utf8 = pugi::as_utf8(name);
  // A deque never moves earlier strings on push_back, and libzip reads their data only at
  // zip_close.
  s.contents.push_back(std::move(content));
  const std::string& stored = s.contents.back();
  // The last argument 0 means the source does not free the string; the deque owns it.
  zip_source_t* data = zip_source_buffer(s.archive, stored.data(), stored.size(), 0);
  if (data == nullptr) return false;
  const zip_int64_t index = zip_file_add(s.archive, utf8.c_str(), data, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // A failed zip_file_add leaves the source with the caller, so it is freed here.
    zip_source_free(data);
    return false;
  }
  zip_set_file_compression(s.archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  // Extracted, an entry is its owner's only (a regular file of mode 0600), as the collected copies were: the
  // decrypted settings and the logs are no one else's to read or change.
  constexpr zip_uint32_t owner_only_file = 0100600;
  // The Unix mode sits in the upper 16 bits of the external attributes.
  zip_file_set_external_attributes(s.archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                   owner_only_file << 16);
  ++s.entries;
  return true;
}

bool zip_archive::close() {
  state& s = *state_;
  // close runs once; a second call returns false, and so does any later add.
  if (s.closed) return false;
  s.closed = true;
  bool ok = zip_close(s.archive) == 0;
  // On failure the archive stays set, and the state's destructor discards it.
  if (ok) s.archive = nullptr;
  std::string bytes;
  // libzip writes nothing for an archive with no entries, so the fixed empty record is used
  // instead.
  ok = ok && (s.entries == 0 ? (bytes = empty_archive(), true) : source_bytes(s.buffer, bytes));
  s.contents.clear();
  // The name was claimed empty at creation; the archive replaces that placeholder only.
  ok = ok && DeleteFileW(path_.c_str()) && write_new_file(path_, bytes);
  // After any failure the path is deleted, so no partial archive is left behind.
  if (!ok) DeleteFileW(path_.c_str());
  return ok;
}

std::vector<zip_entry> read_zip_entries(const std::wstring& path) {
  read_archive r;
  open_for_reading(path, r);
  std::vector<zip_entry> entries;
  const zip_int64_t count = zip_get_num_entries(r.archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const zip_uint64_t index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(r.archive, index, ZIP_FL_ENC_GUESS);
    // Each entry is read in full, so a damaged entry throws and is not listed; the size listed is
    // the number of bytes actually read.
    const std::string content = entry_content(r.archive, index, path);
    entries.push_back({name != nullptr ? name : "", content.size()});
  }
  return entries;
}

std::string read_zip_entry(const std::wstring& path, const std::string& name) {
  read_archive r;
  open_for_reading(path, r);
  // With flags 0 the name must match the stored name exactly, including case.
  const zip_int64_t index = zip_name_locate(r.archive, name.c_str(), 0);
  if (index < 0) throw replay::exception_w(L"%s holds no entry %S", path.c_str(), name.c_str());
  return entry_content(r.archive, static_cast<zip_uint64_t>(index), path);
}

}  // namespace pages
