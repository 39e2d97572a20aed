// File-system chores of the foundation library: the temporary folder, the system's error texts, listing a
// folder, deleting a folder tree, and the access of files only their owner may use. Paths are narrow Windows
// paths in the ANSI code page.
//
// Every function may be called from any thread. None throws: failure is an empty result or false.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace replay {

// The system's temporary folder with its trailing backslash; empty when the system gives none.
std::string temp_path();

// The system's message for an error code, in the user's default language, without inserts and without its
// line end; empty when the system has no text for the code.
std::string system_error_text(DWORD code);

// The path with "\" appended unless it already ends with "\".
std::string with_trailing_backslash(const std::string& path);

// The names found by searching folder + pattern (folder ends with "\"), in the order the system returns them.
// Folders whose names begin with "." are never listed or entered. A folder's name is listed when folders are
// included; with recursive set, the same search runs in each folder and its names follow as bare names
// (without their folder). A file's name is listed when files are included.
std::vector<std::string> list_directory(const std::string& folder, const std::string& pattern, bool include_folders,
                                        bool include_files, bool recursive);

// Deletes the folder's files and sub-folders and then the folder itself; answers whether the folder is gone.
// Sub-folders whose names begin with "." are left alone (and the folder then stays). A link (symbolic link or
// junction) is removed as a link and never followed: nothing outside the tree is touched, and a path that is
// itself a link loses only the link. A folder that cannot be searched is left whole: false. Failures to delete
// single files are not reported; the final removal of the folder then fails.
bool remove_directory_tree(const std::string& path);

// Writes bytes to a new file beside path, flushed to the disk, and moves that file over path in one step, so that
// a reader finds the old content or the new, never a part. The new file's name is this call's own
// (path + "." + a unique part + ".new") and is made exclusively, never through a link planted there; writers at
// once each replace the file whole, the last move winning. Answers 0, or the system's error code of the step that
// failed, the new file then removed and path as it was.
DWORD replace_file_contents(const std::wstring& path, const std::string& bytes);

// Security attributes with an access list of their own that grants its owner full control and nobody else
// anything, handed down to what is made inside a folder: a file or folder made with them is its owner's only (the
// user's logs, settings and copies stay the user's). Null (the default access) if the list cannot be built.
LPSECURITY_ATTRIBUTES owner_only_access();

}  // namespace replay
