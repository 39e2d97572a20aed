// Buffers the system allocates for its callers (CommandLineToArgvW, FORMAT_MESSAGE_ALLOCATE_BUFFER): one
// malloc block each, released with LocalFree.
#include <cstdlib>

#include <windef.h>

typedef HANDLE HLOCAL;

HLOCAL LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}
