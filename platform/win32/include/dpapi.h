// Data protection (CryptProtectData / CryptUnprotectData): a blob that only the same user, or with
// CRYPTPROTECT_LOCAL_MACHINE any user of the machine, can turn back into the data.
//
// Linux stand-in: libsodium secretbox (XSalsa20-Poly1305). The key is derived from a key file of the machine
// and the optional entropy: $MACHINE_ROOT/keys/machine.key for CRYPTPROTECT_LOCAL_MACHINE, else
// $MACHINE_ROOT/keys/user-<name>.key; each holds 32 random bytes, is made on the first protect (mode 0600,
// readable by its owner only) and never by an unprotect. The blob is "DPB1", the scope, a random nonce and the
// sealed description (UTF-16LE) with the data, so the description, scope and entropy are all authenticated.
// Failures (FALSE, GetLastError):
//   ERROR_INVALID_PARAMETER  a null input or output blob;
//   ERROR_INVALID_DATA       unprotect of an empty, short, damaged or tampered blob, a blob of another scope or
//                            another machine, a wrong entropy, a missing key file;
//   ERROR_ACCESS_DENIED      the key file cannot be made or read.
// The output buffer (and *ppszDataDescr) is allocated by the call and freed by the caller with LocalFree.
// Prompt structures and CRYPTPROTECT_UI_FORBIDDEN change nothing: there is never a user interface.
// Any thread may call these.
#pragma once

#include "windef.h"

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
typedef DATA_BLOB* PDATA_BLOB;

struct CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  void* hwndApp;
  LPCWSTR szPrompt;
};
typedef CRYPTPROTECT_PROMPTSTRUCT* PCRYPTPROTECT_PROMPTSTRUCT;

#define CRYPTPROTECT_UI_FORBIDDEN 0x1
#define CRYPTPROTECT_LOCAL_MACHINE 0x4

BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, void* pvReserved,
                      CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);

BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy, void* pvReserved,
                        CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);
