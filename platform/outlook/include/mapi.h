// Extended MAPI, as far as the add-in loads it: the start-up record and the entry points' types.
#pragma once

#include <windows.h>

#define MAPI_MULTITHREAD_NOTIFICATIONS 0x00000001

struct MAPIINIT_0 {
  ULONG ulVersion;
  ULONG ulFlags;
};
typedef MAPIINIT_0* LPMAPIINIT_0;

typedef HRESULT (*LPMAPIINITIALIZE)(LPVOID lpMapiInit);
typedef void (*LPMAPIUNINITIALIZE)();
// The stub library's component-path lookup (mapistub.dll, mapi32.dll).
typedef BOOL (*LPFGETCOMPONENTPATH)(LPSTR component_id, LPSTR qualifier, LPSTR path, DWORD path_size, BOOL install);
