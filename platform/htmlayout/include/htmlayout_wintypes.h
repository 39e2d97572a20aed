// The window-system types the engine's public headers name: window handle, point and rectangle from the user32
// subset, and the device context and notification header, which that subset does not need.
#pragma once

#include <windows.h>

struct HDC__;
typedef HDC__* HDC;
typedef const BYTE* LPCBYTE;

#ifndef HTMLAYOUT_HAVE_NMHDR
#define HTMLAYOUT_HAVE_NMHDR
// Header of every engine notification record (the record is passed as the notification's lParam).
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
typedef NMHDR* LPNMHDR;
#endif
