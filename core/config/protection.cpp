// Protection of configuration files and the text rules of their storage.
#include "core/config/protection.h"

#include <wincrypt.h>
#include <windows.h>
#include <winreg.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "core/config/folders.h"
#include "foundation/exception.h"
#include "foundation/unicode/unicode.h"

namespace config {

namespace {

// Used whenever the registry gives no text. Protecting and unprotecting must use the same bytes,
// so a file protected under one entropy does not open under another.
constexpr char default_entropy[] = "FWjH4BK";

// The text of HKEY_LOCAL_MACHINE\SOFTWARE\<company>\ConfigurationEntropy; empty when there is none.
std::wstring entropy_setting() {
  const std::wstring company = company_name();
  if (company.empty()) return {};
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\" + company).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return {};
  WCHAR value[256] = {};
  // The buffer is zeroed and the size leaves out its last WCHAR, so a value stored without its
  // terminator still ends in one for wcslen.
  DWORD type = 0, size = sizeof(value) - sizeof(WCHAR);
  const LONG result =
      RegQueryValueExW(key, L"ConfigurationEntropy", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  // Only REG_SZ counts; any other type, or a missing value, answers empty and so selects the
  // default.
  if (result != ERROR_SUCCESS || type != REG_SZ) return {};
  return std::wstring(value, std::wcslen(value));
}

}  // namespace

std::string protection_entropy() {
  const std::wstring setting = entropy_setting();
  return setting.empty() ? std::string(default_entropy) : replay::unicode::to_narrow(setting, CP_ACP);
}

void protect_data(std::istream& in, std::ostream& out, bool protect) {
  // The whole stream is read into memory first, because the blob is protected or unprotected as
  // one unit.
  std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string entropy = protection_entropy();
  DATA_BLOB data_in{static_cast<DWORD>(input.size()), reinterpret_cast<BYTE*>(input.data())};
  DATA_BLOB entropy_blob{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(entropy.data())};
  DATA_BLOB data_out{0, nullptr};
  // Local-machine scope lets any account of the machine unprotect the blob. UI_FORBIDDEN makes a
  // call that would need a prompt fail instead of showing one.
  const DWORD flags = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE;
  const BOOL done =
      protect ? CryptProtectData(&data_in, L"Configuration data", &entropy_blob, nullptr, nullptr, flags, &data_out)
              : CryptUnprotectData(&data_in, nullptr, &entropy_blob, nullptr, nullptr, flags, &data_out);
  if (!done) {
    const DWORD code = GetLastError();
    if (protect) throw replay::exception("failed to encrypt data (0x%08X)", code);
    throw replay::exception("failed to decrypt data (0x%08X)", code);
  }
  out.write(reinterpret_cast<const char*>(data_out.pbData), data_out.cbData);
  // The output buffer is allocated by the system call, so it is released with LocalFree after its
  // bytes are copied out.
  LocalFree(data_out.pbData);
}

std::string mutex_name(const std::wstring& path) {
  std::string name = replay::unicode::to_narrow(path, CP_ACP);
  // A backslash separates namespaces in kernel object names, so it cannot stay in the name:
  // "C:\ProgramData\X\suite.cfg" becomes "C:*ProgramData*X*suite.cfg".
  std::replace(name.begin(), name.end(), '\\', '*');
  return name;
}

void fix_suite_header(const suite_impl& record, std::string& text) {
  if (record.m_class_version == suite_impl::current_version) return;
  std::istringstream lines(text);
  std::string rebuilt;
  // getline drops each "\n" and the loop puts it back, so a last line without one gains one. A
  // record read as version 2 gets version="2" in its tag.
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("<suite", 0) == 0)
      rebuilt +=
          "<suite class_id=\"0\" tracking_level=\"0\" version=\"" + std::to_string(record.m_class_version) + "\">\n";
    else
      rebuilt += line + "\n";
  }
  text = rebuilt;
}

bool names_device(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/:");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  // Only the part before the first dot counts, with trailing blanks removed: "C:\d\LPT1.txt" gives
  // "lpt1" and "nul .log" gives "nul". A colon also ends the folder part, so "C:nul" is a device.
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && name.back() == L' ') name.pop_back();
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
  if (name == L"nul" || name == L"con" || name == L"prn" || name == L"aux") return true;
  // Only the digits 1 to 9 may follow com or lpt, so "com0" and "com10" are ordinary names.
  return name.size() == 4 && (name.rfind(L"com", 0) == 0 || name.rfind(L"lpt", 0) == 0) && name[3] >= L'1' &&
         name[3] <= L'9';
}

}  // namespace config
