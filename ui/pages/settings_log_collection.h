// Log collection for support: the logs and configuration files of the product family are gathered from their
// known folders into a temporary collection folder, every copied configuration file is replaced by its
// decrypted XML (with login data and passwords blanked), and the folder is packed into a ZIP archive on the
// user's desktop named after the company ("<company>Logs.zip"). Problems that do not stop the collection are
// gathered as warnings.
//
// Safe forms chosen here:
//  - an archive of the same name already on the desktop is kept: the new one gets the next free name
//    ("<company>Logs (2).zip", ...);
//  - of the user's VirtualStore only the family's own folders are searched (Program Files, Program Files (x86)
//    and ProgramData, each with the company's sub-folder), never other programs' data;
//  - the decrypted configuration copies have every element that carries a password, login data or the
//    user's and machine's identifiers emptied (marked "(removed)");
//  - the collection folder is removed once the archive is written and read back;
//  - links (to files or folders), files with other hard links, file names holding a path separator and files
//    over 32 MiB are left out, each named in the warnings; a file is copied from the handle it was checked on;
//  - the archive, the copies and the decrypted configurations are written for their owner only (0600).
//
// Runs on the calling thread and blocks it until the archive is written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pages {

class log_files_collector {
 public:
  log_files_collector();

  void set_brand(const std::wstring& brand);
  const std::wstring& brand() const { return brand_; }

  // Does the collection; throws replay::exception_w on the failures that stop it (a known folder missing, the
  // old collection folder not removable, the archive not writable). Warnings are readable afterwards.
  void collect();

  const std::wstring& warnings() const { return warnings_; }
  // The archive of the last collection (empty before one).
  const std::wstring& output_file_path() const { return output_path_; }

 private:
  void warn(const std::wstring& text);
  void copy_specific_files(const std::vector<std::wstring>& relative, const std::wstring& from, const std::wstring& to);
  void decrypt_config_copy(const std::wstring& path);
  std::wstring choose_output_path(const std::wstring& desktop) const;

  std::wstring brand_;
  std::wstring archive_name_;
  std::wstring warnings_;
  std::wstring output_path_;
};

// Helpers (full wide Windows paths).
std::wstring known_folder_path(int csidl);
// The largest file the collection takes.
inline constexpr std::uint64_t collected_file_limit_bytes = 32ull << 20;

// Files (not folders) matching folder + "\" + mask; recursive: also in every sub-folder (links to folders are
// not entered). Links to files, names holding a path separator ("\" or "/") and files larger than
// collected_file_limit_bytes are left out; when left_out is given, each such file is added to it as its path,
// ": " and why.
std::vector<std::wstring> find_files(const std::wstring& folder, const std::wstring& mask, bool recursive,
                                     std::vector<std::wstring>* left_out = nullptr);
std::vector<std::wstring> relative_paths(const std::vector<std::wstring>& paths, const std::wstring& base);
// Empties every element of the XML text whose name says it holds a password, login data or an identifier of
// the user or the machine; false when the text is no XML.
bool redact_configuration(std::string& xml_text);

// The collection's folder below the temporary folder: "<temp>UlmaricLogs".
std::wstring collection_folder();

// Writes "Warnings.txt" into the temporary folder and opens it with the shell; answers the sentence that the
// message appends ("Please review Warnings.txt file stored in your temp folder."), or empty when there are no
// warnings.
std::wstring report_warnings(const std::wstring& warnings);

// The settings page's button "collect_log_files": collects and answers the OK-only message the page shows:
// the translations of "LOG_COLLECTION_COMPLETE_TITLE" / "..._TEXT" (with the warnings report), or on failure
// "Error Collecting Log Files" / "Failed to collect log files. " + the reason.
struct collection_message {
  bool collected = false;
  std::wstring title;
  std::wstring text;
};
collection_message collect_for_page(log_files_collector& collector,
                                    const std::function<std::wstring(const std::wstring& key)>& translate);

// The library command line's "/collectlogs": collects with the company's brand and reports with a plain
// message box. Answers whether the archive was written.
bool collect_log_files();

}  // namespace pages
