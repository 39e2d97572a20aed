// Small structures shared by several kernel32 and advapi32 areas.
#pragma once

#include "windef.h"

// Security descriptors are not modelled: objects and keys are created for the calling user (see each area).
// bInheritHandle is accepted and ignored where a call takes the structure.
typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
