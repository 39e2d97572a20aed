// The shell's program and document launching, and its command-line splitting.
//
// Linux stand-in:
// - ShellExecute(Ex)W with the verb "open" (or none) and "runas". An executable file (".exe", or a bare name
//   found as CreateProcessW finds it) starts as CreateProcessW would start "\"file\" parameters"; "runas"
//   starts it the same way, past any need for administrator rights, and the launch journal records that
//   elevation was asked. "open" of a program whose manifest asks for administrator rights
//   (platform/launch_journal.h) is elevated too, as the consent prompt a person answers would: both are granted
//   at once, recorded in the session's shell journal (platform/shell_record.h, elevations) and the program runs
//   as the same user. As the consent step does on a machine that elevates only signed and validated executables,
//   the image is opened once and the process started from that open image (the bytes checked are the bytes
//   run); an image outside the machine's protected folders (the Windows folder, "C:\Program Files" and
//   "C:\Program Files (x86)", judged by the real path of the file opened, so a link there to another folder counts
//   by where it leads; not the folders under the Windows folder that every user may write on Windows: Temp, Tasks,
//   tracing, System32\spool\drivers\color) is elevated only when its detached signature (beside the file opened,
//   "<image>.sig", platform/package_signature.h) verifies over those bytes against the machine's trusted
//   publisher. Otherwise nothing starts, the call fails with ERROR_ACCESS_DENIED (SE_ERR_ACCESSDENIED) and the
//   shell journal keeps the refusal and its reason (refused_elevations). The elevated child gets the caller's
//   environment without the variables the C library drops for a program run with raised rights (LD_PRELOAD,
//   LD_LIBRARY_PATH and the dynamic loader's others, GLIBC_TUNABLES, TMPDIR, ...): nothing of the user's loader
//   settings reaches an administrator's process. An http or https address, and "rundll32.exe" with the parameters
//   "url.dll,FileProtocolHandler <address>", go to the desktop's opener (xdg-open, given the address as its
//   one argument) or, in the journal's record modes, to the journal only. Other schemes are refused
//   (SE_ERR_NOASSOC): nothing but web addresses is handed to the opener. An installer package (".msi") starts
//   the machine's Windows Installer, "C:\Windows\System32\msiexec.exe /i \"package\"", when the machine has one
//   (setup installs it). Any other file (a document, a folder) goes to the opener with its host path.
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

// ---- The notification area ---------------------------------------------------------------------------------
// Shell_NotifyIconW keeps the process's icons (by window and id) and shows them, their tips and balloons on the
// machine's screen (platform/screen_link.h) when the session has one. What a person does with an icon comes
// back as the shell sends it: the icon's uCallbackMessage posted to hWnd with wParam = uID and lParam = the
// mouse message (WM_LBUTTONUP, WM_RBUTTONUP, WM_LBUTTONDBLCLK, WM_CONTEXTMENU, ...) or the balloon's notice
// (NIN_BALLOONSHOW, NIN_BALLOONUSERCLICK, NIN_BALLOONTIMEOUT, NIN_BALLOONHIDE). Without a screen the calls
// succeed and only keep the icons.
// Results: NIM_ADD of an icon that exists, and NIM_MODIFY or NIM_DELETE of one that does not, answer FALSE.
// Only the fields below are known; a balloon shows when NIF_INFO comes with a non-empty szInfo. One balloon is on
// display at a time: the one it replaces (of any icon of the process) gets NIN_BALLOONTIMEOUT, as if closed.
// Every icon change, removal and balloon is recorded in the session's shell journal (platform/shell_record.h),
// whose restart_shell stands for Explorer restarting: the session's icons are gone and the top-level windows of
// every process of the session that has shown an icon get the registered message "TaskbarCreated" (a thread of
// such a process waits for the session's restart event; it runs until the process ends).
#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIM_SETFOCUS 0x00000003
#define NIM_SETVERSION 0x00000004
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_STATE 0x00000008
#define NIF_INFO 0x00000010
#define NIIF_NONE 0x00000000
#define NIIF_INFO 0x00000001
#define NIIF_WARNING 0x00000002
#define NIIF_ERROR 0x00000003
#define NIIF_USER 0x00000004
#define NIS_HIDDEN 0x00000001
#define NIN_SELECT 0x0400
#define NIN_BALLOONSHOW 0x0402
#define NIN_BALLOONHIDE 0x0403
#define NIN_BALLOONTIMEOUT 0x0404
#define NIN_BALLOONUSERCLICK 0x0405

struct HICON__;
typedef HICON__* HICON;

typedef struct _NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  WCHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  WCHAR szInfoTitle[64];
  DWORD dwInfoFlags;
} NOTIFYICONDATAW, *PNOTIFYICONDATAW;

BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData);
