// The shell's program and document launching, and its command-line splitting.
//
// Linux stand-in:
// - ShellExecute(Ex)W with the verb "open" (or none) and "runas". An executable file (".exe", or a bare name
//   found as CreateProcessW finds it) starts as CreateProcessW would start "\"file\" parameters"; "runas"
//   starts it the same way, past any need for administrator rights, and the launch journal records that
//   elevation was asked. An http or https address, and "rundll32.exe" with the parameters
//   "url.dll,FileProtocolHandler <address>", go to the desktop's opener (xdg-open, given the address as its
//   one argument) or, in the journal's record modes, to the journal only. Other schemes are refused
//   (SE_ERR_NOASSOC): nothing but web addresses is handed to the opener. Any other file (a document, a folder)
//   goes to the opener with its host path.
// - Results: ShellExecuteW answers a value above 32 on success, else an SE_ERR_* code (or a Windows error code
//   below 32); ShellExecuteExW answers FALSE with the last error set, and hInstApp set as ShellExecuteW would.
// - hwnd and nShow are accepted and ignored (nothing here shows windows).
#pragma once

#include "windef.h"

struct HWND__;
typedef HWND__* HWND;
typedef struct HKEY__* HKEY;

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

#define SEE_MASK_DEFAULT 0x00000000u
#define SEE_MASK_NOCLOSEPROCESS 0x00000040u
#define SEE_MASK_FLAG_NO_UI 0x00000400u
#define SEE_MASK_NOASYNC 0x00000100u

typedef struct _SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;  // with SEE_MASK_NOCLOSEPROCESS: the started process, or null when none was started
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd);
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo);

// Splits a command line as the C runtime of a Windows program does: blanks and tabs separate arguments;
// quotes group; 2n backslashes before a quote give n backslashes and the quote groups, 2n+1 give n backslashes
// and a literal quote; other backslashes are literal; "" inside a quoted part gives a quote. The first element
// (the program) ends at the next blank outside quotes or at the closing quote, with no backslash rules. An
// empty text gives the executable's path. The array and its texts are one block, freed with LocalFree.
LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);
