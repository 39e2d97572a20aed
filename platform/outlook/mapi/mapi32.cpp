// The mail client's MAPI library (mapi32.dll): the entry points an add-in loads, and the stub's component-path
// lookup. MAPI here is the client's object model itself, so the library only keeps the initialisation count
// (MAPIInitialize and MAPIUninitialize pair up, as MAPI's do) and refuses what it does not offer.
//
// FGetComponentPath answers FALSE: the client is not installed by the Windows Installer, so callers go on to
// the client's registered DLLPathEx.
#include <cstdint>

#define MAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int initialised = 0;
constexpr std::int32_t not_supported = static_cast<std::int32_t>(0x80040102u);  // MAPI_E_NO_SUPPORT
}  // namespace

MAPI_EXPORT std::int32_t MAPIInitialize(void*) {
  ++initialised;
  return 0;
}
MAPI_EXPORT void MAPIUninitialize() {
  if (initialised > 0) --initialised;
}
MAPI_EXPORT std::int32_t MAPILogonEx(std::uintptr_t, char*, char*, std::uint32_t, void**) { return not_supported; }
MAPI_EXPORT std::int32_t MAPIAllocateBuffer(std::uint32_t, void**) { return not_supported; }
MAPI_EXPORT std::uint32_t MAPIFreeBuffer(void*) { return 0; }
// The decorated names of the Windows library ("HrQueryAllRows@24") reach these through GetProcAddress.
MAPI_EXPORT std::int32_t HrQueryAllRows(void*, void*, void*, void*, std::int32_t, void**) { return not_supported; }
MAPI_EXPORT std::int32_t HrThisThreadAdviseSink(void*, void**) { return not_supported; }
MAPI_EXPORT std::int32_t HrGetOneProp(void*, std::uint32_t, void**) { return not_supported; }
MAPI_EXPORT std::int32_t HrSetOneProp(void*, void*) { return not_supported; }
#ifndef MAPI_WITHOUT_FREEPROWS
MAPI_EXPORT void FreeProws(void*) {}
#endif
MAPI_EXPORT int FGetComponentPath(char*, char*, char* path, std::uint32_t size, int) {
  if (path != nullptr && size > 0) path[0] = '\0';
  return 0;
}

// For tests: the current initialisation count.
MAPI_EXPORT int mapi_initialised() { return initialised; }
