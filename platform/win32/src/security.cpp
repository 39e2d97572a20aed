// Security descriptors, SIDs and access lists, and what an access list means for a new file or folder.
#include <errhandlingapi.h>
#include <fileapi.h>
#include <securitybaseapi.h>
#include <winerror.h>

#include <cstring>

#include "file_system.h"

using platform::win32::fail;

namespace {

// Builds and checks Windows security structures in buffers the caller supplies: a SID is an 8-byte
// header followed by 4-byte sub-authorities, and an access list is an ACL header followed by
// entries that each give their own size. walk checks a list and visits its entries, and the add
// and check calls use the offset it returns to append or to fail. creation_mode reads a
// descriptor's access list for entries naming the creator owner-rights SID and turns what they
// allow into a Unix permission mode for a new file or folder, or -1 when nothing restricts it.
constexpr DWORD sid_header_size = 8;  // revision, count and authority; the sub-authorities follow
// An allowed or denied entry is its 4-byte header and 4-byte access mask, so its SID starts 8
// bytes in.
constexpr DWORD ace_sid_offset = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);

// A SID of at most room bytes at p that is well formed; its length in length.
bool sid_within(const BYTE* p, DWORD room, DWORD& length) {
  // A SID's length follows from its sub-authority count: p[1] = 2 gives 8 + 2 * 4 = 16 bytes,
  // which fails when room is 12.
  if (room < sid_header_size || p[0] != SID_REVISION || p[1] > SID_MAX_SUB_AUTHORITIES) return false;
  length = sid_header_size + p[1] * static_cast<DWORD>(sizeof(DWORD));
  return length <= room;
}

// Reads the header into a local copy; AddAccessAllowedAceEx changes such a copy and writes it back
// whole.
ACL header_of(const void* list) {
  ACL acl;
  std::memcpy(&acl, list, sizeof acl);
  return acl;
}

// Walks a list's entries: calls visit(entry, header) for each, answers the offset after the last one, or 0 when
// the list is not well formed.
template <class Visit>
DWORD walk(const void* list, Visit&& visit) {
  const ACL acl = header_of(list);
  // Checking AclSize against sizeof(ACL) here keeps the subtractions below from wrapping: offset
  // starts at sizeof(ACL) and only grows by sizes already checked to fit.
  if (acl.AclRevision < ACL_REVISION || acl.AclRevision > ACL_REVISION_DS || acl.AclSize < sizeof(ACL)) return 0;
  const auto* base = static_cast<const BYTE*>(list);
  DWORD offset = sizeof(ACL);
  for (WORD i = 0; i < acl.AceCount; ++i) {
    if (acl.AclSize - offset < sizeof(ACE_HEADER)) return 0;
    ACE_HEADER header;
    std::memcpy(&header, base + offset, sizeof header);
    if (header.AceSize < sizeof(ACE_HEADER) || header.AceSize % sizeof(DWORD) != 0 ||
        header.AceSize > acl.AclSize - offset)
      return 0;
    // Only allowed and denied entries have their SID checked; entries of other types are passed
    // over on their size alone.
    if (header.AceType == ACCESS_ALLOWED_ACE_TYPE || header.AceType == ACCESS_DENIED_ACE_TYPE) {
      DWORD length = 0;
      if (header.AceSize < ace_sid_offset ||
          !sid_within(base + offset + ace_sid_offset, header.AceSize - ace_sid_offset, length))
        return 0;
    }
    visit(base + offset, header);
    offset += header.AceSize;
  }
  // Never 0 for a well-formed list, since the offset is at least sizeof(ACL), so 0 can mean
  // failure.
  return offset;
}

}  // namespace

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  // Zeroing leaves Control empty and the access list absent until SetSecurityDescriptorDacl is
  // called.
  if (!pSecurityDescriptor || dwRevision != SECURITY_DESCRIPTOR_REVISION) return fail(ERROR_INVALID_PARAMETER);
  *static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor) = SECURITY_DESCRIPTOR{};
  static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted) {
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) return fail(ERROR_INVALID_PARAMETER);
  // The defaulted flag is kept only together with the present flag.
  sd->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(
      (sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED)) | (bDaclPresent ? SE_DACL_PRESENT : 0) |
      (bDaclPresent && bDaclDefaulted ? SE_DACL_DEFAULTED : 0));
  sd->Dacl = bDaclPresent ? pDacl : nullptr;
  return TRUE;
}

// The buffer must hold 8 + 4 * nSubAuthorityCount bytes; the sub-authorities start zeroed.
BOOL InitializeSid(PSID Sid, PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount) {
  if (!Sid || !pIdentifierAuthority || nSubAuthorityCount > SID_MAX_SUB_AUTHORITIES)
    return fail(ERROR_INVALID_PARAMETER);
  auto* p = static_cast<BYTE*>(Sid);
  p[0] = SID_REVISION;
  p[1] = nSubAuthorityCount;
  std::memcpy(p + 2, pIdentifierAuthority->Value, sizeof pIdentifierAuthority->Value);
  std::memset(p + sid_header_size, 0, nSubAuthorityCount * sizeof(DWORD));
  return TRUE;
}

PDWORD GetSidSubAuthority(PSID pSid, DWORD nSubAuthority) {
  SetLastError(ERROR_SUCCESS);
  // Index 1 points at byte 12, the second sub-authority after the 8-byte header.
  return reinterpret_cast<PDWORD>(static_cast<BYTE*>(pSid) + sid_header_size) + nSubAuthority;
}

DWORD GetLengthSid(PSID pSid) {
  return sid_header_size + static_cast<const BYTE*>(pSid)[1] * static_cast<DWORD>(sizeof(DWORD));
}

BOOL IsValidSid(PSID pSid) {
  DWORD length = 0;
  // The SID's real size is unknown here, so the largest SID size stands in as the room to check
  // against.
  return pSid && sid_within(static_cast<const BYTE*>(pSid), SECURITY_MAX_SID_SIZE, length);
}

BOOL EqualSid(PSID pSid1, PSID pSid2) {
  if (!IsValidSid(pSid1) || !IsValidSid(pSid2)) return fail(ERROR_INVALID_SID);
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetLengthSid(pSid1);
  return length == GetLengthSid(pSid2) && std::memcmp(pSid1, pSid2, length) == 0;
}

BOOL InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision) {
  if (!pAcl) return fail(ERROR_INVALID_PARAMETER);
  if (nAclLength < sizeof(ACL)) return fail(ERROR_INSUFFICIENT_BUFFER);
  if (nAclLength > 0xFFFF || dwAclRevision < ACL_REVISION || dwAclRevision > ACL_REVISION_DS)
    return fail(ERROR_INVALID_PARAMETER);
  // The size is rounded down to a multiple of 4 so that entries stay aligned: 30 becomes 28.
  const ACL empty{static_cast<BYTE>(dwAclRevision), 0, static_cast<WORD>(nAclLength & ~3u), 0, 0};
  std::memcpy(pAcl, &empty, sizeof empty);
  return TRUE;
}

BOOL IsValidAcl(PACL pAcl) {
  return pAcl && walk(pAcl, [](const BYTE*, const ACE_HEADER&) {}) != 0;
}

BOOL AddAccessAllowedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask, PSID pSid) {
  if (!IsValidSid(pSid)) return fail(ERROR_INVALID_SID);
  // The new entry goes where the existing ones end.
  const DWORD end = pAcl ? walk(pAcl, [](const BYTE*, const ACE_HEADER&) {}) : 0;
  if (end == 0) return fail(ERROR_INVALID_ACL);
  if (dwAceRevision < ACL_REVISION || dwAceRevision > ACL_REVISION_DS) return fail(ERROR_INVALID_PARAMETER);
  if (AceFlags & ~static_cast<DWORD>(VALID_INHERIT_FLAGS)) return fail(ERROR_INVALID_FLAGS);
  ACL acl = header_of(pAcl);
  const DWORD sid_length = GetLengthSid(pSid);
  const DWORD size = ace_sid_offset + sid_length;
  // An entry for a one-sub-authority SID takes 8 + 12 = 20 bytes, which must fit between end and
  // AclSize.
  if (acl.AceCount == 0xFFFF || size > static_cast<DWORD>(acl.AclSize) - end)
    return fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  auto* entry = reinterpret_cast<BYTE*>(pAcl) + end;
  const ACE_HEADER header{ACCESS_ALLOWED_ACE_TYPE, static_cast<BYTE>(AceFlags), static_cast<WORD>(size)};
  std::memcpy(entry, &header, sizeof header);
  std::memcpy(entry + sizeof header, &AccessMask, sizeof AccessMask);
  std::memcpy(entry + ace_sid_offset, pSid, sid_length);
  ++acl.AceCount;
  // A list takes the highest revision of the entries added to it.
  if (dwAceRevision > acl.AclRevision) acl.AclRevision = static_cast<BYTE>(dwAceRevision);
  std::memcpy(pAcl, &acl, sizeof acl);
  return TRUE;
}

namespace platform::win32 {

bool creation_mode(const SECURITY_ATTRIBUTES* attributes, bool folder, int& mode) {
  mode = -1;
  if (!attributes || !attributes->lpSecurityDescriptor) return true;
  const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
  if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) return fail(ERROR_INVALID_SECURITY_DESCR);
  if (!(sd->Control & SE_DACL_PRESENT) || !sd->Dacl) return true;  // everyone may use it

  SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
  alignas(DWORD) BYTE owner_rights[SECURITY_MAX_SID_SIZE];
  InitializeSid(owner_rights, &creator, 1);
  *GetSidSubAuthority(owner_rights, 0) = SECURITY_CREATOR_OWNER_RIGHTS_RID;
  const DWORD owner_rights_length = GetLengthSid(owner_rights);

  // Each of read, write and execute (a folder's list, add and traverse) is settled by the first entry for the
  // owner that names it, allowing or denying.
  int granted = 0, settled = 0;
  const DWORD end = walk(sd->Dacl, [&](const BYTE* entry, const ACE_HEADER& header) {
    if (header.AceFlags & INHERIT_ONLY_ACE) return;  // for what is made inside only
    if (header.AceType != ACCESS_ALLOWED_ACE_TYPE && header.AceType != ACCESS_DENIED_ACE_TYPE) return;
    const BYTE* sid = entry + ace_sid_offset;
    // Checking the count first means the compare never reads past a shorter SID; a
    // one-sub-authority SID is exactly the 12 bytes compared.
    if (sid[1] != 1 || std::memcmp(sid, owner_rights, owner_rights_length) != 0) return;
    ACCESS_MASK mask;
    std::memcpy(&mask, entry + sizeof(ACE_HEADER), sizeof mask);
    int named = 0;
    if (mask & (GENERIC_ALL | GENERIC_READ | FILE_READ_DATA)) named |= 4;
    if (mask & (GENERIC_ALL | GENERIC_WRITE | FILE_WRITE_DATA)) named |= 2;
    if (mask & (GENERIC_ALL | GENERIC_EXECUTE | FILE_EXECUTE)) named |= 1;
    // Bits settled by an earlier entry are skipped: a deny of GENERIC_READ and then an allow of
    // GENERIC_ALL leave granted = 3 (write and execute).
    named &= ~settled;
    if (header.AceType == ACCESS_ALLOWED_ACE_TYPE) granted |= named;
    settled |= named;
  });
  if (end == 0) return fail(ERROR_INVALID_ACL);
  // The owner bits only, with execute dropped for a file: granted 3 gives 0300 for a folder and
  // 0200 for a file.
  mode = (granted << 6) & (folder ? 0700 : 0600);
  return true;
}

}  // namespace platform::win32
