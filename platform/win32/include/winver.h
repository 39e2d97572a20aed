// Version information of files: the fixed version record, the translation table and the version strings.
//
// Linux stand-in: a binary's version block is text the build appends to the file (cmake/VersionInfo.cmake,
// attach_version_info); platform/version_block.h describes the format and how tests attach one. The block
// that GetFileVersionInfoW copies out is this layer's own layout; callers read it only through
// VerQueryValueW, with the sub-blocks:
//   "\"                                     VS_FIXEDFILEINFO (52 bytes, signature 0xFEEF04BD)
//   "\VarFileInfo\Translation"              the language and code-page pairs (4 bytes each: WORD language,
//                                           WORD code page); FALSE when the block has none
//   "\StringFileInfo\<lang><cp>\<name>"     a version string, <lang><cp> as "%04X%04X"; *puLen is its length in
//                                           characters with the terminating zero
// Names match case-insensitively. A file without a block: GetFileVersionInfoSizeW answers 0 with
// ERROR_RESOURCE_TYPE_NOT_FOUND.
#pragma once

#include "windef.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_UNKNOWN 0x00000000u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u

typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

// The size of the file's version block in bytes; *lpdwHandle (may be null) is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
// Copies the block into lpData; dwLen must be at least the size above (ERROR_INSUFFICIENT_BUFFER).
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// *lplpBuffer points into pBlock.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
