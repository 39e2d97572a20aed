// Security attributes and descriptors: security identifiers (SIDs), access lists and their entries, as far as
// the system's code builds them.
//
// Linux differences:
// - A named object is a file in the machine's run area that only its creating user can reach (folders 0700,
//   files 0600), whatever access list the caller asked for: a null access list ("everyone may use it")
//   therefore gets the owner-only form, which keeps another user of the machine from holding or tampering with
//   the product's locks.
// - A new file or folder takes its host mode from its access list (CreateFileW, CreateDirectoryW): see fileapi.h.
//   There the only identity an entry can name is the owner's rights (S-1-3-4); entries for any other SID grant
//   and deny nothing.
#pragma once

#include "minwinbase.h"
#include "windef.h"

#define SECURITY_DESCRIPTOR_REVISION 1

#ifndef DELETE
#define DELETE 0x00010000ul
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000ul
#endif
#ifndef WRITE_DAC
#define WRITE_DAC 0x00040000ul
#endif
#ifndef WRITE_OWNER
#define WRITE_OWNER 0x00080000ul
#endif
typedef DWORD ACCESS_MASK;
typedef void* PSID;
typedef DWORD* PDWORD;

// Security identifiers.
typedef struct _SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

typedef struct _SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
} SID, *PISID;

#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15
#define SECURITY_MAX_SID_SIZE (sizeof(SID) - sizeof(DWORD) + SID_MAX_SUB_AUTHORITIES * sizeof(DWORD))
#define SECURITY_CREATOR_SID_AUTHORITY \
  { 0, 0, 0, 0, 0, 3 }
#define SECURITY_CREATOR_OWNER_RIGHTS_RID 0x00000004ul  // S-1-3-4: whoever owns the object

// Fills in a SID's revision, authority and number of sub-authorities (set to 0); ERROR_INVALID_PARAMETER for
// more than SID_MAX_SUB_AUTHORITIES or a null pointer.
BOOL InitializeSid(PSID Sid, PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount);
// The address of one sub-authority (not checked against the SID's count, as on Windows).
PDWORD GetSidSubAuthority(PSID pSid, DWORD nSubAuthority);
// The bytes a valid SID takes.
DWORD GetLengthSid(PSID pSid);
BOOL IsValidSid(PSID pSid);
BOOL EqualSid(PSID pSid1, PSID pSid2);

// Access lists: an ACL header followed by its entries, each an ACE_HEADER whose AceSize covers the whole entry.
#define ACL_REVISION 2
#define ACL_REVISION_DS 4

typedef struct _ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
} ACE_HEADER, *PACE_HEADER;

#define ACCESS_ALLOWED_ACE_TYPE 0x0
#define ACCESS_DENIED_ACE_TYPE 0x1

// Entry flags: how an entry of a folder's list is handed down to what is made inside.
#define OBJECT_INHERIT_ACE 0x1
#define CONTAINER_INHERIT_ACE 0x2
#define NO_PROPAGATE_INHERIT_ACE 0x4
#define INHERIT_ONLY_ACE 0x8
#define INHERITED_ACE 0x10
#define VALID_INHERIT_FLAGS 0x1F

// An entry whose SID starts at SidStart.
typedef struct _ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
} ACCESS_ALLOWED_ACE, *PACCESS_ALLOWED_ACE;

typedef struct _ACCESS_DENIED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
} ACCESS_DENIED_ACE, *PACCESS_DENIED_ACE;

typedef WORD SECURITY_DESCRIPTOR_CONTROL;
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008

typedef struct _ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;  // the header and the room for entries, in bytes
  WORD AceCount;
  WORD Sbz2;
} ACL, *PACL;

// An empty list of nAclLength bytes, taken down to a multiple of 4: at least sizeof(ACL), or
// ERROR_INSUFFICIENT_BUFFER; at most 65535 and a revision from ACL_REVISION to ACL_REVISION_DS, or
// ERROR_INVALID_PARAMETER.
BOOL InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision);
// Whether a list is well formed: a known revision, and entries that fit in its size.
BOOL IsValidAcl(PACL pAcl);
// Appends an entry allowing AccessMask to pSid with the given inherit flags: ERROR_INVALID_SID for an invalid
// SID, ERROR_INVALID_ACL for an invalid list, ERROR_INVALID_FLAGS for flags outside VALID_INHERIT_FLAGS,
// ERROR_INVALID_PARAMETER for an unknown revision, ERROR_ALLOTTED_SPACE_EXCEEDED when the list has no room left.
// A list of an older revision is raised to the entry's.
BOOL AddAccessAllowedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask, PSID pSid);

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
