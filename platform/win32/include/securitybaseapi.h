// Security attributes and descriptors, as far as the system's code builds them for named objects.
//
// Linux difference: descriptors are accepted and recorded but not enforced. A named object is a file in the
// machine's run area that only its creating user can reach (folders 0700, files 0600), whatever access list
// the caller asked for: a null access list ("everyone may use it") therefore gets the owner-only form, which
// keeps another user of the machine from holding or tampering with the product's locks.
#pragma once

#include "minwinbase.h"
#include "windef.h"

#define SECURITY_DESCRIPTOR_REVISION 1

typedef WORD SECURITY_DESCRIPTOR_CONTROL;
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008

struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
typedef ACL* PACL;

struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  void* Owner;
  void* Group;
  PACL Sacl;
  PACL Dacl;
};
typedef void* PSECURITY_DESCRIPTOR;


// Fails with ERROR_INVALID_PARAMETER for a null descriptor or another revision.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision);
// Records the access list (null with bDaclPresent: everyone may use the object; see above).
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted);
