// Known folders of the shell (SHGetFolderPathW) for the CSIDL values the system names.
//
// The folders are those of the machine's C: drive for the machine's interactive user:
//   CSIDL_DESKTOP               C:\Users\<name>\Desktop
//   CSIDL_APPDATA               C:\Users\<name>\AppData\Roaming
//   CSIDL_LOCAL_APPDATA         C:\Users\<name>\AppData\Local
//   CSIDL_COMMON_APPDATA        C:\ProgramData
//   CSIDL_PROGRAM_FILES         C:\Program Files
//   CSIDL_PROGRAM_FILES_COMMON  C:\Program Files\Common Files
// Linux stand-in: a folder that does not exist on the machine is a failure
// (HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)), never created; an unknown CSIDL or a null buffer is E_INVALIDARG.
// The token and flags are ignored. pszPath receives at most MAX_PATH characters with the terminator.
// Any thread may call it.
#pragma once

#include "windef.h"
#include "winerror.h"

struct HWND__;
typedef HWND__* HWND;

#define CSIDL_DESKTOP 0x0000
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_PROGRAM_FILES_COMMON 0x002b

#define SHGFP_TYPE_CURRENT 0

HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);

// The folder browser. Nothing is drawn here: the machine's folder-picker script (platform/folder_picker.h) holds
// the user's answers, one per dialog, consumed in order by any process of the machine; without an answer the
// user cancels. An answer is a Windows path; the item answered stands for it, and SHGetPathFromIDListW gives it
// back (FALSE with an empty text for an item without a file-system path, such as the empty answer "::").
// Items are freed with CoTaskMemFree.
typedef struct _ITEMIDLIST ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;
typedef ITEMIDLIST* PIDLIST_ABSOLUTE;
typedef int(CALLBACK* BFFCALLBACK)(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);

typedef struct _browseinfoW {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;
  LPWSTR pszDisplayName;
  LPCWSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
} BROWSEINFOW, *LPBROWSEINFOW;

#define BIF_RETURNONLYFSDIRS 0x00000001

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW lpbi);
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath);
void CoTaskMemFree(LPVOID pv);
