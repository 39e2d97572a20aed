// Files and folders: opening, reading and writing files, copying, moving and deleting, folders, searches,
// the current directory and the temporary folder. Every path is a Windows path of the machine; the mapping to
// host paths is platform/paths.h. The "A" forms convert their narrow paths from the ANSI code page.
//
// Linux differences:
// - Share modes (FILE_SHARE_*) are accepted and advisory: two handles may write one file at once, and a file
//   may be deleted or renamed while open. Callers that need exclusion take a named mutex, as on Windows.
// - Files are created with mode 0644 and folders with 0755 (less the umask): others may read, never write.
//   FILE_ATTRIBUTE_READONLY at creation gives 0444. The read-only attribute is the owner's write bit, and it
//   is honoured as Windows honours it (no writing, truncating or deleting), even for the superuser.
// - An access list given at creation (CreateFileW, CreateDirectoryW) sets the mode instead: see CreateFileW
//   below. The owner's bits stand for what the list grants its owner and are honoured even for the superuser:
//   a file whose owner may not read is not opened for reading, and nothing is made in a folder whose owner may
//   not write and pass through it (ERROR_ACCESS_DENIED).
// - FILE_FLAG_OVERLAPPED is accepted; reads and writes on files complete at once (an OVERLAPPED's offset is
//   used as the position). FILE_FLAG_WRITE_THROUGH, FILE_FLAG_SEQUENTIAL_SCAN, FILE_FLAG_RANDOM_ACCESS are
//   ignored; FILE_FLAG_DELETE_ON_CLOSE deletes the file when its last handle closes.
// - A host object that is neither a regular file nor a folder (FIFO, socket, device) is never opened:
//   ERROR_ACCESS_DENIED. The NUL device opens a sink that discards writes and reads as empty.
// - Symbolic links are the machine's reparse points: opening follows them; searches and attribute queries
//   report them with FILE_ATTRIBUTE_REPARSE_POINT and do not follow them for the listing. With
//   FILE_FLAG_OPEN_REPARSE_POINT the name's last part is never followed; as a link itself cannot be opened
//   here, a link found there fails with ERROR_ACCESS_DENIED (Windows would open the link).
// - Paths longer than MAX_PATH are accepted.
#pragma once

#include "minwinbase.h"
#include "windef.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
// Specific rights. A handle with FILE_APPEND_DATA and without FILE_WRITE_DATA (nor GENERIC_WRITE) writes only at
// the end of the file: each WriteFile lands whole after whatever any handle of any process wrote before it,
// and such a handle cannot truncate (SetEndOfFile fails with ERROR_ACCESS_DENIED).
#define FILE_READ_DATA 0x00000001u
#define FILE_WRITE_DATA 0x00000002u
#define FILE_APPEND_DATA 0x00000004u
#define FILE_EXECUTE 0x00000020u  // for a folder: passing through it
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#endif
#define FILE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FFu)

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;      // the status of the operation
  ULONG_PTR InternalHigh;  // bytes transferred
  DWORD Offset;            // file position, low and high parts
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

// Opening. OPEN_ALWAYS and CREATE_ALWAYS succeed with ERROR_ALREADY_EXISTS as the last error when the file
// was there, and with ERROR_SUCCESS otherwise. A folder opens only with FILE_FLAG_BACKUP_SEMANTICS (for
// reading its attributes); without it, ERROR_ACCESS_DENIED. hTemplateFile must be NULL.
// Linux difference: the security attributes decide a new file's mode (an existing one keeps its own). With no
// access list, or a null one (everyone may use it), it is 0644. An access list of its own grants nothing to
// anybody but the owner, and the owner only what its entries for the owner's rights (S-1-3-4, not inherit-only)
// allow, the first entry naming a right settling it: read (GENERIC_READ, FILE_READ_DATA) and write
// (GENERIC_WRITE, FILE_WRITE_DATA; GENERIC_ALL and FILE_ALL_ACCESS give both). An empty list therefore gives 0000
// and full control 0600; as on Windows, the handle that creates the file still has the access it asked for.
// A descriptor or list that is not well formed fails with ERROR_INVALID_SECURITY_DESCR or ERROR_INVALID_ACL.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);

typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;
// What the opened file is: its size, times and number of hard links (the creation time is the last write's).
BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
// On success the last error is ERROR_SUCCESS, so that a position whose low part is INVALID_SET_FILE_POINTER
// can be told from a failure. A position before the start fails with ERROR_NEGATIVE_SEEK.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
BOOL SetEndOfFile(HANDLE hFile);
// On success the last error is ERROR_SUCCESS (see SetFilePointer).
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL FlushFileBuffers(HANDLE hFile);

// Files and folders by name. DeleteFile refuses folders and read-only files (ERROR_ACCESS_DENIED), removes a link,
// not its target; RemoveDirectory removes an empty folder or a link to one (else ERROR_DIR_NOT_EMPTY). Linux:
// CreateDirectory takes its mode from an access list of its own as CreateFile does, passing through
// (GENERIC_EXECUTE, FILE_EXECUTE) as the execute bit: full control gives 0700, an empty list 0000; else 0755.
BOOL DeleteFileA(LPCSTR lpFileName);
BOOL DeleteFileW(LPCWSTR lpFileName);
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryA(LPCSTR lpPathName);
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
// Copies the content, the read-only attribute and the last write time. A file that cannot be copied whole is
// not left behind half-written. Copying a file onto itself fails with ERROR_SHARING_VIOLATION.
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
// MoveFile moves files and folders and fails with ERROR_ALREADY_EXISTS when the target exists; it copies a
// file across drives. MoveFileEx moves across drives only with MOVEFILE_COPY_ALLOWED, and replaces an
// existing file (never a folder) with MOVEFILE_REPLACE_EXISTING.
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
DWORD GetFileAttributesA(LPCSTR lpFileName);
DWORD GetFileAttributesW(LPCWSTR lpFileName);

typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel } GET_FILEEX_INFO_LEVELS;
typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;  // the host's status-change time: Linux keeps no creation time here
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;
// Attributes, times (to the host's precision) and size of a file or folder, links followed as opening
// follows them. Only GetFileExInfoStandard.
BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation);

// Searches. The last component of lpFileName is a pattern (* and ?, case-insensitive; "*.*" matches every
// name). The entries are a snapshot taken by FindFirstFile: "." and ".." first (except in a drive's root),
// then the names in case-insensitive order. A link is reported with FILE_ATTRIBUTE_REPARSE_POINT (and
// FILE_ATTRIBUTE_DIRECTORY when it leads to a folder) and never followed. No match: ERROR_FILE_NOT_FOUND;
// a missing folder: ERROR_PATH_NOT_FOUND; the end: ERROR_NO_MORE_FILES.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// Drives (platform/drives.h): the machine's drive letters in alphabetical order, each root "X:\" ended by a
// NUL, the list ended by another NUL. Returns the length copied without the last NUL, or, when the buffer is too
// small, the size needed with it (nothing copied).
DWORD GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer);
// The type of the drive whose root is named ("C:\", also "C:"; NULL for the current directory's drive):
// DRIVE_NO_ROOT_DIR for anything else or a letter the machine does not have.
#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u
UINT GetDriveTypeW(LPCWSTR lpRootPathName);

// The user's private temporary folder, C:\Users\<name>\AppData\Local\Temp\ with its trailing backslash (the
// TMP and TEMP variables hold host paths here and are not consulted). The host folder is created when
// missing and kept at mode 0700. Returns the length without the terminator, or the size needed (with it)
// when the buffer is too small.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);

// The full, normalised Windows path ("." and ".." resolved, relative paths against the current directory);
// the file system is not consulted.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);

// The process's current directory; "C:\" at start.
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
BOOL SetCurrentDirectoryA(LPCSTR lpPathName);
BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);

// Change notifications on a folder (not its sub-folders). Linux stand-in: inotify on the folder's host path.
// FILE_NOTIFY_CHANGE_FILE_NAME watches entries created, deleted and renamed (into, out of or within the
// folder); FILE_NOTIFY_CHANGE_DIR_NAME the same; FILE_NOTIFY_CHANGE_LAST_WRITE and FILE_NOTIFY_CHANGE_SIZE
// writes; FILE_NOTIFY_CHANGE_ATTRIBUTES attribute and time changes. The handle is waitable: it is signalled
// once a watched change has happened and stays signalled until FindNextChangeNotification re-arms it;
// changes made after the wait that saw the signal are kept and signal the re-armed handle again. bWatchSubtree
// must be FALSE (ERROR_NOT_SUPPORTED otherwise). A folder that does not exist fails with ERROR_FILE_NOT_FOUND
// or ERROR_PATH_NOT_FOUND, a file with ERROR_DIRECTORY.
#define FILE_NOTIFY_CHANGE_FILE_NAME 0x00000001u
#define FILE_NOTIFY_CHANGE_DIR_NAME 0x00000002u
#define FILE_NOTIFY_CHANGE_ATTRIBUTES 0x00000004u
#define FILE_NOTIFY_CHANGE_SIZE 0x00000008u
#define FILE_NOTIFY_CHANGE_LAST_WRITE 0x00000010u

HANDLE FindFirstChangeNotificationW(LPCWSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter);
BOOL FindNextChangeNotification(HANDLE hChangeHandle);
BOOL FindCloseChangeNotification(HANDLE hChangeHandle);
