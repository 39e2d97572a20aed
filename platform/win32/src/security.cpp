#include <errhandlingapi.h>
#include <securitybaseapi.h>
#include <winerror.h>

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  if (!pSecurityDescriptor || dwRevision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor) = SECURITY_DESCRIPTOR{};
  static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted) {
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  sd->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(
      (sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED)) | (bDaclPresent ? SE_DACL_PRESENT : 0) |
      (bDaclPresent && bDaclDefaulted ? SE_DACL_DEFAULTED : 0));
  sd->Dacl = bDaclPresent ? pDacl : nullptr;
  return TRUE;
}
