/*
 * Gathers log and configuration files into a temporary collection folder, decrypts and redacts the
 * configuration copies, zips the folder into a file on the desktop and checks the archive. collect
 * drives the whole run: it resolves the folders, rebuilds the collection tree, finds files with
 * find_files (which skips links, names holding separators and oversize files), copies each one
 * through copy_plain_file, replaces each encrypted .cfg copy with a redacted .xml, then zips,
 * reads back and removes the folder. Per-file problems go into warnings_ without stopping the run;
 * folder, lookup and archive failures throw. collect_for_page and collect_log_files wrap collect
 * for a page or a message box.
 */
#include "ui/pages/settings_log_collection.h"

#include <shellapi.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <pugixml.hpp>
#include <sstream>

#include "core/config/folders.h"
#include "core/config/protection.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "foundation/log/dispatcher.h"
#include "foundation/util.h"
#include "ui/pages/settings_zip_archive.h"

namespace pages {

namespace {

replay::log::dispatcher& log() { return replay::log::module_dispatcher(); }

// Names are appended to this path directly, so the path is used as ending in a separator.
std::wstring temp_folder() { return util::to_wide(replay::temp_path()); }

bool is_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Returns the first of the two sibling log folders under the brand's common folder that exists;
// empty when neither does, which collect treats as "no such logs".
std::wstring pimbral_log_folder(const std::wstring& common_cfg) {
  for (const wchar_t* sibling : {L"\\Pimbral\\Logs", L"\\Pimbral64\\Logs"}) {
    if (is_directory(common_cfg + sibling)) return common_cfg + sibling;
  }
  return {};
}

void make_folders(const std::wstring& path) { util::create_directory(path, true); }

// A missing path is not an error. A failed delete throws with the system's error text, taken right
// after the failure.
void remove_folder(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  if (!replay::remove_directory_tree(util::to_narrow(path))) {
    const DWORD error = GetLastError();
    throw replay::exception_w(L"Failed to delete " + path + L". " + util::to_wide(replay::system_error_text(error)) +
                              L" Please make sure no application is blocking this folder.");
  }
}

void delete_files(const std::vector<std::wstring>& files) {
  // The result of each delete is ignored.
  for (const std::wstring& f : files) DeleteFileW(f.c_str());
}

// "a\b\c.log" gives "a\b"; a name without a backslash gives an empty folder.
std::wstring folder_part(const std::wstring& relative) {
  const std::size_t slash = relative.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : relative.substr(0, slash);
}

std::wstring file_part(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The match is a case-insensitive substring test on the lower-cased bytes: "UserPassword" matches
// "pass", and "Login_Server" matches "login". Passing each byte as unsigned char keeps tolower
// defined for non-ASCII bytes.
bool names_a_secret(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* part : {"pass", "login", "user_id", "machine_id", "secret", "token"}) {
    if (name.find(part) != std::string::npos) return true;
  }
  return false;
}

// Only element children are looked at. An element with a secret-sounding name loses all its
// content, including nested elements, which is replaced by one text node "(removed)"; every other
// element is searched recursively.
void redact(pugi::xml_node node) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (names_a_secret(child.name())) {
      while (child.first_child()) child.remove_child(child.first_child());
      child.append_child(pugi::node_pcdata).set_value("(removed)");
    } else {
      redact(child);
    }
  }
}

// Closes the handle at scope exit, so every early return in copy_plain_file releases it.
struct handle_closer {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~handle_closer() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// Copies what the opened file holds (never by its name again): a file with other hard links is another
// place's file too, and a file larger than the limit is too much to send; both are left out with `why` set.
// False with `why` empty when the file cannot be read or the copy written (the last error tells).
bool copy_plain_file(const std::wstring& source, const std::wstring& target, std::wstring& why) {
  handle_closer in;
  // The share flags let the copy open files that a running program is still writing or deleting.
  in.h = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in.h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(in.h, &info)) return false;
  if (info.nNumberOfLinks > 1) {
    why = L"it has other hard links";
    return false;
  }
  std::string content;
  char block[65536];
  DWORD read = 0;
  // The whole file is read into memory and the copy stops as soon as the content passes the limit,
  // so the file is never read further than one block past it.
  while (ReadFile(in.h, block, sizeof block, &read, nullptr) && read > 0) {
    content.append(block, read);
    if (content.size() > collected_file_limit_bytes) {
      why = L"it is larger than 32 MiB";
      return false;
    }
  }
  handle_closer out;
  // CREATE_ALWAYS overwrites an earlier copy, and the copy gets owner-only access. An empty source
  // still produces an empty target with no write.
  out.h = CreateFileW(target.c_str(), GENERIC_WRITE, 0, owner_only_access(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  if (out.h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  return content.empty() ||
         (WriteFile(out.h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
          written == content.size());
}

// The result of the write is ignored; this is only used for the warnings file.
void write_text_file(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;  // the shell then reports the missing file
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

// Throws exception_w with the CSIDL and the HRESULT when the lookup fails; collect calls this
// before it changes any folder.
std::wstring known_folder_path(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  const HRESULT result = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
  if (FAILED(result)) {
    throw replay::exception_w(L"SHGetFolderPath(" + std::to_wstring(csidl) + L") failed with code " +
                              std::to_wstring(static_cast<long>(result)));
  }
  return buffer;
}

// The first pass matches the mask in this folder only and takes files only. Each rejected file
// goes into left_out as "path: reason". The size joins the high and low halves: high 1 and low 0
// give 4294967296 bytes.
std::vector<std::wstring> find_files(const std::wstring& folder, const std::wstring& mask, bool recursive,
                                     std::vector<std::wstring>* left_out) {
  std::vector<std::wstring> result;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((folder + L"\\" + mask).c_str(), &data);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      const std::wstring name = data.cFileName;
      const std::wstring path = folder + L"\\" + name;
      const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      // A link leads anywhere on the machine, a name with a separator to another path: neither is taken.
      const wchar_t* why = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? L"it is a link"
                           : name.find_first_of(L"\\/") != std::wstring::npos ? L"its name holds a path separator"
                           : size > collected_file_limit_bytes                ? L"it is larger than 32 MiB"
                                                                               : nullptr;
      if (why) {
        if (left_out) left_out->push_back(path + L": " + why);
        continue;
      }
      result.push_back(path);
    } while (FindNextFileW(search, &data));
    FindClose(search);
  }
  // The recursion searches "*", so subfolders are found whatever the mask. Files of a folder come
  // before those of its subfolders.
  if (!recursive) return result;
  search = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) {
    // A missing folder is only logged, and the files of the first pass (possibly none) are still
    // returned.
    log().print_w(0, L"FindFirstFile(%s) returned INVALID_HANDLE_VALUE", folder.c_str());
    return result;
  }
  std::vector<std::wstring> folders;
  do {
    const std::wstring name = data.cFileName;
    // A link to a folder may lead anywhere on the machine: it is not entered.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && name != L"." && name != L"..")
      folders.push_back(folder + L"\\" + name);
  } while (FindNextFileW(search, &data));
  FindClose(search);
  for (const std::wstring& sub : folders) {
    std::vector<std::wstring> found = find_files(sub, mask, true, left_out);
    result.insert(result.end(), found.begin(), found.end());
  }
  return result;
}

// Strips the base and the separator after it: base "C:\x" and path "C:\x\a\b.log" give "a\b.log".
// A path no longer than the base is kept whole.
std::vector<std::wstring> relative_paths(const std::vector<std::wstring>& paths, const std::wstring& base) {
  std::vector<std::wstring> result;
  for (const std::wstring& p : paths) result.push_back(p.size() > base.size() ? p.substr(base.size() + 1) : p);
  return result;
}

// Returns false with the text untouched when parsing fails. Otherwise the text is replaced by the
// redacted document indented by two spaces, and the parsed declaration is written back with it.
bool redact_configuration(std::string& xml_text) {
  pugi::xml_document document;
  if (!document.load_buffer(xml_text.data(), xml_text.size(), pugi::parse_default | pugi::parse_declaration))
    return false;
  redact(document);
  std::ostringstream out;
  document.save(out, "  ");
  xml_text = out.str();
  return true;
}

// Every run uses this same temporary folder, which is why collect clears it first and removes it
// at the end.
std::wstring collection_folder() { return temp_folder() + L"UlmaricLogs"; }

log_files_collector::log_files_collector() { set_brand(L"Ulmaric"); }

// The archive name follows the brand, so set_brand after construction replaces the default name as
// well.
void log_files_collector::set_brand(const std::wstring& brand) {
  brand_ = brand;
  archive_name_ = brand + L"Logs.zip";
}

// Each warning starts on a new line, so the joined text begins with a line break.
void log_files_collector::warn(const std::wstring& text) { warnings_ += L"\n" + text; }

// When the plain name exists, " (2)", " (3)" and so on are tried up to 999; after that the last
// candidate is returned even if it exists.
std::wstring log_files_collector::choose_output_path(const std::wstring& desktop) const {
  const std::wstring stem = desktop + L"\\" + brand_ + L"Logs";
  std::wstring path = stem + L".zip";
  for (int n = 2; GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES && n < 1000; ++n)
    path = stem + L" (" + std::to_wstring(n) + L").zip";
  log().print_w(0, L"Out file path=[%s]", path.c_str());
  return path;
}

// The subfolder of each entry is recreated under `to`. A reason for leaving a file out becomes a
// warning and the file is skipped; any other failure is logged and warned with the last error, and
// the loop goes on.
void log_files_collector::copy_specific_files(const std::vector<std::wstring>& relative, const std::wstring& from,
                                              const std::wstring& to) {
  log().print_w(0, L"copy_specific_files:  from: %s", from.c_str());
  log().print_w(0, L"copy_specific_files:    to: %s", to.c_str());
  log().print(0, "copy_specific_files: files: %d", static_cast<int>(relative.size()));
  for (const std::wstring& entry : relative) {
    log().print_w(0, L"copy_specific_files: processing: %s", entry.c_str());
    const std::wstring source = from + L"\\" + entry;
    const std::wstring folder = folder_part(entry);
    const std::wstring target_folder = folder.empty() ? to : to + L"\\" + folder;
    make_folders(target_folder);
    const std::wstring target = target_folder + L"\\" + file_part(entry);
    log().print_w(0, L"Copying file from %s to %s", source.c_str(), target_folder.c_str());
    std::wstring why;
    if (!copy_plain_file(source, target, why)) {
      if (!why.empty()) {
        warn(L"Left out " + source + L": " + why);
        continue;
      }
      const std::wstring code = std::to_wstring(GetLastError());
      log().print_w(0, L"%s",
                    (L"There was an error copying files. Files operation ended with code " + code +
                     L". Files were copied from " + source + L" to " + target_folder)
                        .c_str());
      warn(L"Failed to copy file from " + source + L" to " + target_folder + L". File operation returned " + code);
    }
  }
}

// Works on the copy in the collection folder, never on the original. Any exception from
// protect_data becomes a warning and leaves out the file.
void log_files_collector::decrypt_config_copy(const std::wstring& path) {
  std::string encrypted;
  if (!read_whole_file(path, encrypted)) {
    warn(L"Failed to open " + path + L" for reading");
    return;
  }
  std::string plain;
  try {
    std::istringstream in(encrypted);
    std::ostringstream out;
    config::protect_data(in, out, false);
    plain = out.str();
  } catch (const replay::exception_w& e) {
    warn(L"Failed to decrypt " + path + L". " + e.message_w());
    return;
  } catch (const std::exception& e) {
    warn(L"Failed to decrypt " + path + L". " + util::to_wide(e.what()));
    return;
  } catch (...) {
    warn(L"Failed to decrypt " + path + L". Unexpected exception.");
    return;
  }
  // Only XML can be cleaned of its secrets; anything else stays out of the archive.
  if (!redact_configuration(plain)) {
    warn(L"Failed to decrypt " + path + L". The decrypted data is no XML.");
    return;
  }
  const std::wstring target = path + L".xml";
  // An earlier .xml is deleted first, so CREATE_NEW does not fail on a file left from before.
  DeleteFileW(target.c_str());
  HANDLE file =
      CreateFileW(target.c_str(), GENERIC_WRITE, 0, owner_only_access(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    warn(L"Failed to open " + target + L" for writing");
    return;
  }
  DWORD written = 0;
  const bool ok =
      WriteFile(file, plain.data(), static_cast<DWORD>(plain.size()), &written, nullptr) && written == plain.size();
  CloseHandle(file);
  if (!ok) warn(L"Failed to open " + target + L" for writing");
}

void log_files_collector::collect() {
  log().print(0, "log_files_collector::collect()");
  warnings_.clear();

  // Every folder lookup runs before anything is removed or created, so a failed lookup leaves the
  // collection folder as it was.
  const std::wstring common_appdata = known_folder_path(CSIDL_COMMON_APPDATA);
  const std::wstring common_cfg = common_appdata + L"\\" + brand_;
  const std::wstring suite_folder = common_appdata + L"\\Lorvensa";
  const std::wstring user_cfg = known_folder_path(CSIDL_APPDATA) + L"\\" + brand_;
  const std::wstring virtual_store = known_folder_path(CSIDL_LOCAL_APPDATA) + L"\\VirtualStore";
  const std::wstring desktop = known_folder_path(CSIDL_DESKTOP);
  const std::wstring pimbral = pimbral_log_folder(common_cfg);
  const std::wstring temp = temp_folder();
  log().print_w(0, L"commog CSIDL_APPDATAgn_cfg_dir=%s", common_cfg.c_str());
  log().print_w(0, L"user_cfg_dir=%s", user_cfg.c_str());
  log().print_w(0, L"virtual_store_dir=%s", virtual_store.c_str());
  log().print_w(0, L"pimbral_logs_dir=%s", pimbral.c_str());

  const std::wstring collection = collection_folder();
  output_path_ = choose_output_path(desktop);
  // The collection is cleared before being rebuilt, so files from an earlier run never reach the
  // archive; a blocked folder stops the run here.
  remove_folder(collection);
  // The empty suffix creates the collection root itself.
  for (const wchar_t* sub : {L"", L"\\AllUsers", L"\\User", L"\\VirtualStore", L"\\Pimbral", L"\\MSI_Logs"})
    make_folders(collection + sub);

  std::vector<std::wstring> left_out;
  if (!temp.empty()) {
    // Only the top level of the temporary folder is searched for installer logs.
    const std::wstring temp_root = temp.substr(0, temp.size() - 1);  // without its trailing backslash
    const auto found = find_files(temp_root, L"*.log.txt", false, &left_out);
    copy_specific_files(relative_paths(found, temp_root), temp_root, collection + L"\\MSI_Logs");
    log().print(0, "Found %d MSI log files", static_cast<int>(found.size()));
  } else {
    log().print(0, "We found no MSI log files on this computer");
  }

  if (!pimbral.empty()) {
    const auto found = find_files(pimbral, L"*.log", true, &left_out);
    copy_specific_files(relative_paths(found, pimbral), pimbral, collection + L"\\Pimbral");
    log().print(0, "Found %d Pimbral log files", static_cast<int>(found.size()));
  } else {
    log().print(0, "We found no Pimbral log files on this computer");
  }

  // Returns the absolute paths found, which the calls below use only for counting and logging.
  auto gather = [&](const std::wstring& from, const std::wstring& mask, const std::wstring& into,
                    const std::wstring& relative_to) {
    const auto found = find_files(from, mask, true, &left_out);
    copy_specific_files(relative_paths(found, relative_to), relative_to, collection + into);
    return found;
  };
  const auto common_cfg_files = gather(common_cfg, L"*.cfg", L"\\AllUsers", common_cfg);
  log().print(0, "common_cfg_files_abs_pathes's size %d", static_cast<int>(common_cfg_files.size()));
  for (const auto& f : common_cfg_files) log().print_w(0, L"common_cfg_files_abs_path: %s", f.c_str());
  log().print(0, "user_cfg_files_abs_pathes's size %d",
              static_cast<int>(gather(user_cfg, L"*.cfg", L"\\User", user_cfg).size()));
  log().print(0, "common_log_files_abs_pathes's size %d",
              static_cast<int>(gather(common_cfg, L"*.txt", L"\\AllUsers", common_cfg).size()));
  log().print(0, "user_log_files_abs_pathes's size %d",
              static_cast<int>(gather(user_cfg, L"*.txt", L"\\User", user_cfg).size()));
  log().print(0, "Found %d engine log files",
              static_cast<int>(gather(suite_folder, L"*.log", L"\\AllUsers", suite_folder).size()));
  // Of the VirtualStore only the family's own folders: other programs' data is none of support's business.
  for (const wchar_t* mask : {L"*.log", L"*.txt", L"*.cfg"}) {
    std::size_t count = 0;
    for (const wchar_t* root : {L"\\Program Files\\", L"\\Program Files (x86)\\", L"\\ProgramData\\"}) {
      const std::wstring own = virtual_store + root + brand_;
      if (is_directory(own)) count += gather(own, mask, L"\\VirtualStore", virtual_store).size();
    }
    // The kind comes from the third character of the mask: "*.log" has 'l' there, and so on.
    const char* kind = mask[2] == L'l' ? "log" : mask[2] == L't' ? "txt" : "cfg";
    log().print(0, "Found %d %s files in Virtual Store", static_cast<int>(count), kind);
  }

  // Skipped files become warnings only after all gathering is done, so they follow any copy
  // warnings.
  for (const std::wstring& file : left_out) warn(L"Left out " + file);

  // Encrypted copies are deleted whether or not decrypting worked, so a copy that could not be
  // decrypted is simply absent from the archive.
  std::vector<std::wstring> encrypted;
  for (const wchar_t* sub : {L"\\AllUsers", L"\\User", L"\\VirtualStore"}) {
    const auto found = find_files(collection + sub, L"*.cfg", true);
    encrypted.insert(encrypted.end(), found.begin(), found.end());
  }
  for (const auto& f : encrypted) decrypt_config_copy(f);
  delete_files(encrypted);

  auto archive = zip_archive::create(output_path_);
  if (!archive) throw replay::exception_w(L"Internal error: failed to create output file " + output_path_);
  // With no files an empty archive is still written and a warning explains it.
  const auto files = find_files(collection, L"*.*", true);
  if (files.empty()) {
    log().print(0, "There will be %d items in zip", 0);
    warn(
        L"We found no log files on this computer. More information might be available in utility's trace file "
        L"in your TEMP folder.");
  }
  const auto entries = relative_paths(files, collection);
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The archive is closed before throwing, so its file is not left open.
    if (!archive->add(entries[i], files[i])) {
      if (!archive->close()) throw replay::exception_w(L"Internal error: CloseZip failed");
      throw replay::exception_w(L"Internal error: ZipAdd failed");
    }
  }
  if (!archive->close()) throw replay::exception_w(L"Internal error: CloseZip failed");

  // Read the archive back: every entry there, whole, under its name.
  std::vector<zip_entry> stored;
  try {
    stored = read_zip_entries(output_path_);
  } catch (const replay::exception_w& e) {
    throw replay::exception_w(std::wstring(L"Internal error: the archive cannot be read back. ") + e.message_w());
  }
  // A count that differs from the files added means the archive is incomplete, and collect fails.
  if (stored.size() != files.size())
    throw replay::exception_w(L"Internal error: the archive holds %d of %d files", static_cast<int>(stored.size()),
                              static_cast<int>(files.size()));

  // The plain configuration copies are not left lying in the temporary folder.
  try {
    // The archive is already complete at this point, so a failure to remove the folder is only
    // logged.
    remove_folder(collection);
  } catch (const replay::exception_w& e) {
    log().print_w(0, L"%s", e.message_w());
  }
  log().print(0, "Out of log_files_collector::collect()");
}

// Nothing is written for no warnings. Otherwise the warnings are written as narrow text to the
// temporary folder, opened with the shell's default handler, and a sentence is returned for the
// caller's message.
std::wstring report_warnings(const std::wstring& warnings) {
  if (warnings.empty()) return {};
  const std::wstring path = temp_folder() + L"Warnings.txt";
  DeleteFileW(path.c_str());
  write_text_file(
      path, util::to_narrow(L"The following warning(s) logged while collecting log files: \n" + warnings + L"\n"));
  ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return L"Please review Warnings.txt file stored in your temp folder.";
}

// Only exception_w from collect becomes a failed message, with a fixed English title; the texts of
// success come from the translation keys plus the warnings sentence.
collection_message collect_for_page(log_files_collector& collector,
                                    const std::function<std::wstring(const std::wstring& key)>& translate) {
  try {
    collector.collect();
  } catch (const replay::exception_w& e) {
    return {false, L"Error Collecting Log Files", std::wstring(L"Failed to collect log files. ") + e.message_w()};
  }
  return {true, translate(L"LOG_COLLECTION_COMPLETE_TITLE"),
          translate(L"LOG_COLLECTION_COMPLETE_TEXT") + report_warnings(collector.warnings())};
}

// Collects for the configured brand and reports the outcome in a message box with the archive's
// file name instead of through a page.
bool collect_log_files() {
  const std::wstring brand = config::company_name();
  log().print_w(0, L"collect_log_files(): brand name: %s", brand.c_str());
  log_files_collector collector;
  collector.set_brand(brand);
  try {
    collector.collect();
  } catch (const replay::exception_w& e) {
    MessageBoxW(nullptr, (std::wstring(L"Failed to collect log files. ") + e.message_w()).c_str(),
                L"Error Collecting Log Files", MB_OK);
    return false;
  }
  std::wstring text = L"Log files were collected and the resulting zip archive " +
                      file_part(collector.output_file_path()) + L" was placed on your desktop. ";
  text += report_warnings(collector.warnings());
  MessageBoxW(nullptr, text.c_str(), L"Collecting Log Files Complete", MB_OK);
  return true;
}

}  // namespace pages
