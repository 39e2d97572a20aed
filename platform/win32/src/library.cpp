// LoadLibrary and its friends over dlopen (see libloaderapi.h).
#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <platform/module_services.h>
#include <platform/paths.h>
#include <sysinfoapi.h>
#include <winbase.h>
#include <winerror.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ansi_paths.h"
#include "host_entry_points.h"
#include "process_start.h"

namespace platform::win32 {
namespace fs = std::filesystem;

namespace {

// One loaded module: the dlopen handle the table keeps open for it, the Windows path it was found
// under (which GetModuleHandleW matches) and the number of loads not yet freed.
struct loaded_module {
  void* dl = nullptr;
  std::wstring windows_path;
  unsigned references = 0;
};

// Modules are keyed by the base address that LoadLibraryW hands out as the HMODULE. The lock
// guards the map only; loader_lock orders whole loads and frees.
struct module_table {
  std::mutex lock;
  std::map<std::uintptr_t, loaded_module> modules;  // by base address
};

module_table& modules() {
  static auto* t = new module_table;
  return *t;
}

// True when the last dot comes after the last slash or backslash. So a.b\lib has no extension,
// while lib.dll and x\lib.so do.
bool has_extension(std::wstring_view name) {
  const auto slash = name.find_last_of(L"\\/");
  const auto dot = name.find_last_of(L'.');
  return dot != std::wstring_view::npos && (slash == std::wstring_view::npos || dot > slash);
}

bool is_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The module's Windows path and host file, by the search rules; error otherwise.
DWORD find_module(std::wstring name, std::wstring* windows, fs::path* host) {
  // A trailing dot is dropped and nothing is added, so "foo." looks for "foo". A name without an
  // extension gets ".dll", so "foo" looks for "foo.dll".
  if (name.empty()) return ERROR_MOD_NOT_FOUND;
  if (name.back() == L'.')
    name.pop_back();  // "name." means a name without extension
  else if (!has_extension(name))
    name += L".dll";
  std::vector<std::wstring> candidates;
  // A name holding a slash, backslash or colon is tried alone as a path. A bare name is tried in
  // the executable's folder, then the system directory, then the Windows directory, and the first
  // regular file wins.
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    candidates.push_back(name);
  } else {
    std::error_code ec;
    const auto exe_folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (auto w = platform::paths::to_windows(exe_folder)) candidates.push_back(*w + L"\\" + name);
    wchar_t buffer[MAX_PATH];
    // The subtraction is unsigned. A failed call (0) wraps to the largest value, and a length of
    // MAX_PATH or more also fails the test, so only lengths 1 to MAX_PATH-1 add a candidate.
    if (GetSystemDirectoryW(buffer, MAX_PATH) - 1 < MAX_PATH - 1)
      candidates.push_back(std::wstring(buffer) + L"\\" + name);
    if (GetWindowsDirectoryW(buffer, MAX_PATH) - 1 < MAX_PATH - 1)
      candidates.push_back(std::wstring(buffer) + L"\\" + name);
  }
  for (const auto& c : candidates) {
    const auto mapped = platform::paths::to_host(c);
    if (mapped.error == 0 && !mapped.host.empty() && is_file(mapped.host)) {
      *windows = mapped.windows;
      *host = mapped.host;
      return 0;
    }
  }
  return ERROR_MOD_NOT_FOUND;
}

// The load address is the base of the file holding the module's dynamic section, as dladdr reports
// it, else the link map's l_addr. It is 0 when dlinfo fails, which LoadLibraryW treats as a bad
// image.
std::uintptr_t base_of(void* dl) {
  link_map* map = nullptr;
  if (::dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map) return 0;
  Dl_info info{};
  if (map->l_ld && ::dladdr(map->l_ld, &info) && info.dli_fbase)
    return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  return static_cast<std::uintptr_t>(map->l_addr);
}

// Computed once as the first object's load bias plus its lowest PT_LOAD address. A fixed image at
// 0x400000 with bias 0 gives 0x400000, and a position-independent one at vaddr 0 gives its bias.
std::uintptr_t executable_base() {
  static const std::uintptr_t base = [] {
    std::uintptr_t result = 0;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
          ElfW(Addr) lowest = ~static_cast<ElfW(Addr)>(0);
          for (int i = 0; i < info->dlpi_phnum; ++i)
            if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
              lowest = info->dlpi_phdr[i].p_vaddr;
          *static_cast<std::uintptr_t*>(out) = info->dlpi_addr + (lowest == ~static_cast<ElfW(Addr)>(0) ? 0 : lowest);
          return 1;  // the first object is the executable
        },
        &result);
    return result;
  }();
  return base;
}

void* host_lookup(const char* name) { return host_entry_point(name); }

// Windows' loader lock: loads, frees and the entry points they call happen one at a time. Recursive, since an
// entry point may load a library itself.
std::recursive_mutex& loader_lock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

// Looks for DllMain under that plain name; when it is absent, no attach or detach call is made.
PDLL_ENTRY_POINT entry_point_of(void* dl) { return reinterpret_cast<PDLL_ENTRY_POINT>(::dlsym(dl, "DllMain")); }

// Drops one reference; answers the dlopen handle to close when it was the last one.
void* drop_reference(std::uintptr_t base) {
  auto& t = modules();
  std::lock_guard guard(t.lock);
  auto it = t.modules.find(base);
  if (it == t.modules.end()) return nullptr;
  if (--it->second.references != 0) return nullptr;
  void* dl = it->second.dl;
  t.modules.erase(it);
  return dl;
}

// The system's own libraries that the layer itself implements: found without a file, never unloaded.
struct system_library {
  const wchar_t* name;
  std::vector<std::pair<const char*, FARPROC>> exports;
};

// Built once and never freed, so the address of each element stays fixed; that address is the
// library's HMODULE.
const std::vector<system_library>& system_libraries() {
  static const auto* all = new std::vector<system_library>{
      {L"advapi32.dll",
       {{"RegisterEventSourceW", reinterpret_cast<FARPROC>(&RegisterEventSourceW)},
        {"ReportEventW", reinterpret_cast<FARPROC>(&ReportEventW)},
        {"DeregisterEventSource", reinterpret_cast<FARPROC>(&DeregisterEventSource)}}},
  };
  return *all;
}

// Only a bare name can match, with ".dll" added when it has no extension; a path never names a
// built-in library.
const system_library* system_library_named(std::wstring name) {
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return nullptr;
  if (!has_extension(name)) name += L".dll";
  for (const auto& l : system_libraries())
    if (platform::paths::names_equal(l.name, name)) return &l;
  return nullptr;
}

const system_library* system_library_of(HMODULE h) {
  for (const auto& l : system_libraries())
    if (reinterpret_cast<HMODULE>(const_cast<system_library*>(&l)) == h) return &l;
  return nullptr;
}

}  // namespace

}  // namespace platform::win32

using namespace platform::win32;

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (!lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The whole load holds the recursive loader lock, so a DllMain that loads another library
  // re-enters it on the same thread while other threads wait.
  std::lock_guard loader(loader_lock());
  std::wstring windows;
  std::filesystem::path host;
  if (const DWORD error = find_module(lpLibFileName, &windows, &host)) {
    // A built-in library is offered only when no file by that name was found, so a file on disk
    // takes precedence over it.
    if (const auto* l = system_library_named(lpLibFileName))
      return reinterpret_cast<HMODULE>(const_cast<system_library*>(l));
    SetLastError(error);
    return nullptr;
  }
  // RTLD_NOW resolves every symbol at load time, so an unresolvable library fails here as
  // ERROR_BAD_EXE_FORMAT.
  void* dl = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  const auto base = base_of(dl);
  if (!base) {
    ::dlclose(dl);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  bool first = false;
  {
    auto& t = modules();
    std::lock_guard guard(t.lock);
    // A second load of the same file yields the same base, so operator[] finds the existing entry
    // and only its count rises. A new entry starts at zero.
    auto& m = t.modules[base];
    first = m.references == 0;
    if (first) {
      m.dl = dl;
      m.windows_path = windows;
    }
    ++m.references;
  }
  if (!first) ::dlclose(dl);  // the table holds one dlopen reference per module
  if (first) {
    // Only the first load runs attach and DllMain. If DllMain returns FALSE, the reference just
    // taken is dropped; being the last one, it closes the module, and the call fails.
    if (auto attach = reinterpret_cast<platform_module_attach_function>(::dlsym(dl, "platform_module_attach")))
      attach(&host_lookup);
    if (auto entry = entry_point_of(dl);
        entry && entry(reinterpret_cast<HINSTANCE>(base), DLL_PROCESS_ATTACH, nullptr) == FALSE) {
      if (void* doomed = drop_reference(base)) ::dlclose(doomed);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
  }
  return reinterpret_cast<HMODULE>(base);
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::wstring name = ansi_to_wide(lpLibFileName);
  return LoadLibraryW(name.c_str());
}

BOOL FreeLibrary(HMODULE hLibModule) {
  // Built-in libraries are never unloaded, so freeing one always succeeds.
  if (system_library_of(hLibModule)) return TRUE;
  std::lock_guard loader(loader_lock());
  const auto base = reinterpret_cast<std::uintptr_t>(hLibModule);
  {
    auto& t = modules();
    std::lock_guard guard(t.lock);
    // An unknown base fails before any count changes. The held loader lock keeps another free from
    // running between this check and the drop.
    if (t.modules.find(base) == t.modules.end()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
  }
  // Only the last release acts. A module with a DllMain gets DLL_PROCESS_DETACH and keeps its
  // dlopen handle; a module without one is closed.
  if (void* doomed = drop_reference(base)) {
    if (auto entry = entry_point_of(doomed))
      entry(hLibModule, DLL_PROCESS_DETACH, nullptr);  // and it stays mapped: see libloaderapi.h
    else
      ::dlclose(doomed);
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  // Values below 0x10000 are export ordinals rather than name pointers, and this function looks up
  // names only.
  if (!lpProcName || reinterpret_cast<std::uintptr_t>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (const auto* l = system_library_of(hModule)) {
    for (const auto& [name, address] : l->exports)
      if (std::strcmp(name, lpProcName) == 0) return address;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* dl = nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(hModule);
  {
    auto& t = modules();
    std::lock_guard guard(t.lock);
    auto it = t.modules.find(base);
    if (it != t.modules.end()) dl = it->second.dl;
  }
  // A null module, or the executable's own base, falls back to the main program's global symbol
  // scope. Any other unknown handle fails with ERROR_MOD_NOT_FOUND.
  if (!dl && (hModule == nullptr || base == executable_base())) dl = ::dlopen(nullptr, RTLD_NOW);
  if (!dl) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* symbol = ::dlsym(dl, lpProcName);
  if (!symbol) {
    // A decorated __stdcall name ("FreeProws@4"): ELF cannot carry the "@" (it names a symbol version), so
    // the library exports the bare name.
    const std::string name = lpProcName;
    // The retry needs a non-empty prefix and one or more digits after the last "@". So "Name@12"
    // retries as "Name", while "@12", "Name@" and "Name@x" are not retried.
    const auto at = name.rfind('@');
    if (at != std::string::npos && at > 0 && at + 1 < name.size() &&
        name.find_first_not_of("0123456789", at + 1) == std::string::npos)
      symbol = ::dlsym(dl, name.substr(0, at).c_str());
  }
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return reinterpret_cast<HMODULE>(executable_base());
  std::wstring wanted = lpModuleName;
  // With a path, the whole stored Windows path is compared. With a bare name, only the part after
  // its last backslash is compared, so "foo" matches a module found as C:\dir\foo.dll.
  const bool full = wanted.find_first_of(L"\\/:") != std::wstring::npos;
  if (!has_extension(wanted)) wanted += L".dll";
  auto& t = modules();
  std::lock_guard guard(t.lock);
  for (const auto& [base, m] : t.modules) {
    std::wstring_view candidate = m.windows_path;
    if (!full) {
      const auto slash = candidate.find_last_of(L'\\');
      if (slash != std::wstring_view::npos) candidate.remove_prefix(slash + 1);
    }
    if (platform::paths::names_equal(candidate, wanted)) return reinterpret_cast<HMODULE>(base);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}
