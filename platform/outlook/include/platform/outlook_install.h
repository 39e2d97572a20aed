// Installs the mail client on a machine, as its installer and the add-in's would: the client program
// (C:\Program Files\Mail Client\OUTLOOK.EXE) with its MAPI library (registered as the client's DLLPathEx and
// as the system's mapi32.dll), the helper objects' ProgIDs, regsvr32.exe, the user's Maildir
// (C:\Users\<user>\Maildir, named in the client's settings) and the add-in DNOutlook.dll in the virus
// edition's "Clients" folder, registered through its own DllRegisterServer and entered in the client's add-in
// list (load at start-up).
//
// Runs in setup's process (which may write HKEY_LOCAL_MACHINE); throws std::runtime_error on failure.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>

namespace platform::outlook {

inline constexpr wchar_t client_program_path[] = L"C:\\Program Files\\Mail Client\\OUTLOOK.EXE";
inline constexpr wchar_t client_mapi_path[] = L"C:\\Program Files\\Mail Client\\MSMAPI32.DLL";
inline constexpr wchar_t regsvr32_path[] = L"C:\\Windows\\System32\\regsvr32.exe";
inline constexpr wchar_t add_in_path[] = L"C:\\Program Files\\Corvanel\\Corvanel Helvanto\\Clients\\DNOutlook.dll";
inline constexpr wchar_t add_in_progid[] = L"DNOutlook.OutlookAddIn";
inline constexpr wchar_t journal_path[] = L"C:\\ProgramData\\MailClient\\journal.txt";

// The user's Maildir (Windows path).
std::wstring maildir_path();

// copy: how a built file reaches its Windows path (setup's replace step).
void install_mail_client(const std::function<void(const char*, const std::wstring&)>& copy, std::ostream& report);

// Runs regsvr32 on the library (unregistering with unregister); answers its exit code.
int run_regsvr32(const std::wstring& library, bool unregister);

}  // namespace platform::outlook
