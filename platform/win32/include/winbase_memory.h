// Global memory blocks (what the clipboard takes and gives): GlobalAlloc with GMEM_MOVEABLE or GMEM_FIXED (and
// GMEM_ZEROINIT), GlobalLock / GlobalUnlock (the block's address; a lock count is kept), GlobalSize, GlobalFree
// (answers null on success). Blocks are the process's own memory; any thread may use them.
#pragma once

#include "windef.h"

typedef HANDLE HGLOBAL;

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);
