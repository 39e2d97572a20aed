// The process-wide product strings and data folders of a deliverable: company and product name from the
// module's string table (2001, 2002), the module's folder and file name, and the per-user and common data
// folders named after company and product (so each edition, and the mail-client add-in, has folders of its own).
//
// config::initialize (or config::init) runs once at process or library start, before other threads use the
// getters; the getters return copies and may be called from any thread afterwards. Before initialisation they
// answer empty texts. Folders end with a backslash; paths are Windows paths.
#pragma once

#include <windows.h>

#include <string>

namespace config {

// Loads strings 2001 and 2002 of the module, then config::init (module). Throws what they throw.
void initialize(HMODULE module);

// String `id` of the module's table, read into 260 characters; throws replay::exception
// "resource string %d is not found" when the module gives no characters.
std::wstring load_resource_string(UINT id, HMODULE module);

// Module folder and file name, and both data folders. Throws replay::exception_w when the module's path or the
// common application-data folder cannot be had; a missing per-user folder falls back to the common one.
// With a null module (the executable itself) it also prepares crash dumps (config::init_dump_folder).
void init(HMODULE module);

// Creates user data folder + "Dumps" and installs the crash-dump writer with the base path
// user data folder + "Dumps\" + module file name; the first installation also uninstalls it at process exit.
// Failures are ignored.
void init_dump_folder();

std::wstring company_name();
std::wstring product_name();
std::wstring module_folder();
std::wstring module_file_name();
std::wstring user_data_folder();
std::wstring common_data_folder();

std::wstring product_cfg_path();      // user data folder + "product.cfg"
std::wstring product_sys_cfg_path();  // common data folder + "product_sys.cfg"
std::wstring suite_cfg_path();        // common data folder + "suite.cfg"

// The folder the process log writes to: the user (or, with common set, the common) data folder + "Logs".
std::wstring logs_folder(bool common);

// Creates the folder that holds the file at `path` (the text before the last backslash) with every missing
// parent; an existing folder is no failure and a path without a backslash does nothing. Failures are silent:
// the write that follows reports them.
void ensure_parent_folder(const std::wstring& path);

}  // namespace config
