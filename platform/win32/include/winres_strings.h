// String tables of modules (LoadStringW).
//
// A module's string table is a block the build appends to its binary (platform/string_table.h), in place of a
// Windows string resource. hInstance is a module handle as GetModuleFileNameW takes it (NULL: the executable).
// LoadStringW copies the string with the id into lpBuffer, cut to cchBufferMax - 1 characters and terminated,
// and answers the number of characters copied. It answers 0 when the module or its file cannot be found
// (ERROR_MOD_NOT_FOUND), when the binary has no string table, no string with that id or an empty one
// (ERROR_RESOURCE_NAME_NOT_FOUND), or when lpBuffer is null or cchBufferMax is not
// positive (ERROR_INVALID_PARAMETER; the read-only pointer form of cchBufferMax 0 is not offered).
// Any thread may call it.
#pragma once

#include "windef.h"

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
