// The few window-system types the engine's public headers name (window handle, point, rectangle, device
// context, notification header). They come from our user32 subset when it is present; until then the engine
// declares them itself, with the same layout, so that the headless engine builds on its own.
#pragma once

#include <windows.h>

#if __has_include(<winuser.h>)
#include <winuser.h>
#else
struct HWND__;
typedef HWND__* HWND;
struct POINT {
  LONG x;
  LONG y;
};
typedef POINT* LPPOINT;
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;
#define WM_NOTIFY 0x004E
#endif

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
