// regsvr32.exe: registers or unregisters an in-process COM server by calling its DllRegisterServer or
// DllUnregisterServer, as Windows' tool does.
//
//   regsvr32 [/u] [/s] <library>
//
// Exit codes: 0 done, 3 the library cannot be loaded, 4 it has no such export, 5 the call failed (its HRESULT
// is written to stderr unless /s), 1 bad arguments. The program exports the Win32 and COM layers, so that the
// library binds to them as it would to the system's DLLs.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  bool unregister = false, silent = false;
  std::string library;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "/u" || a == "-u")
      unregister = true;
    else if (a == "/s" || a == "-s")
      silent = true;
    else if (library.empty())
      library = a;
    else
      return 1;
  }
  if (library.empty()) {
    std::fprintf(stderr, "usage: regsvr32 [/u] [/s] <library>\n");
    return 1;
  }
  HMODULE module = LoadLibraryA(library.c_str());
  if (module == nullptr) {
    if (!silent)
      std::fprintf(stderr, "regsvr32: cannot load %s (error %u)\n", library.c_str(),
                   static_cast<unsigned>(GetLastError()));
    return 3;
  }
  auto entry =
      reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, unregister ? "DllUnregisterServer" : "DllRegisterServer"));
  if (entry == nullptr) {
    if (!silent) std::fprintf(stderr, "regsvr32: %s has no registration entry point\n", library.c_str());
    return 4;
  }
  const HRESULT hr = entry();
  if (FAILED(hr)) {
    if (!silent) std::fprintf(stderr, "regsvr32: the call failed (0x%08X)\n", static_cast<unsigned>(hr));
    return 5;
  }
  if (!silent) std::printf("regsvr32: %s %s\n", unregister ? "unregistered" : "registered", library.c_str());
  return 0;
}
