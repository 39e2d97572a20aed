// Access lists: building them, and what one given to a new file or folder leaves its owner and everybody else.
#include <errhandlingapi.h>
#include <fileapi.h>
#include <gtest/gtest.h>
#include <handleapi.h>
#include <platform/testing/test_machine.h>
#include <securitybaseapi.h>
#include <sys/stat.h>
#include <winerror.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// A SID with its room, as callers keep one.
struct sid_buffer {
  // Sized for the largest SID the system allows, and word-aligned because the SID's
  // sub-authorities are DWORDs read in place.
  alignas(DWORD) BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
  // Builds the SID in place: InitializeSid writes the header with the sub-authority count, then
  // each RID is stored in turn through GetSidSubAuthority, so the order of the list is the order
  // of the sub-authorities.
  explicit sid_buffer(BYTE authority, std::initializer_list<DWORD> rids) {
    // Only the last of the six authority bytes is set, which is enough for the one-byte authority
    // values these tests pass.
    SID_IDENTIFIER_AUTHORITY a{{0, 0, 0, 0, 0, authority}};
    EXPECT_TRUE(InitializeSid(bytes, &a, static_cast<BYTE>(rids.size())));
    DWORD i = 0;
    for (const DWORD rid : rids) *GetSidSubAuthority(bytes, i++) = rid;
  }
};

// A one-RID SID under authority 3; its length is 8 header bytes plus 4 for the RID, the 12 the
// first test checks.
sid_buffer owner_rights() { return sid_buffer(3, {SECURITY_CREATOR_OWNER_RIGHTS_RID}); }

// An access list with room for a few entries, and the descriptor and attributes that carry it.
struct access_list {
  // The list's own buffer; 256 bytes leaves room for several 20-byte entries for a one-RID SID.
  alignas(DWORD) BYTE room[256] = {};
  SECURITY_DESCRIPTOR descriptor{};
  // The attributes point at the descriptor, and the descriptor's list points into room, so all
  // three must live as long as each other.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
  // Starts as a present but empty list, which differs from a null list: the mode table below gives
  // no access for the first and everyone for the second.
  access_list() {
    EXPECT_TRUE(InitializeAcl(acl(), sizeof room, ACL_REVISION));
    EXPECT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl(), FALSE));
  }
  // Copying is off because a copy's descriptor and attributes would still point into the
  // original's buffer.
  access_list(const access_list&) = delete;
  access_list& operator=(const access_list&) = delete;
  PACL acl() { return reinterpret_cast<PACL>(room); }
  // Appends one allowing entry; the SID is taken by value and defaults to owner rights, so callers
  // name only the mask and the inheritance flags.
  access_list& allow(DWORD mask, DWORD flags = 0, sid_buffer sid = owner_rights()) {
    EXPECT_TRUE(AddAccessAllowedAceEx(acl(), ACL_REVISION, flags, mask, sid.bytes));
    return *this;
  }
  // A deny entry, turned from an allowing one by hand (the system's code never makes one).
  access_list& deny(DWORD mask) {
    // The new entry is appended last, so it is the one retyped below.
    allow(mask);
    BYTE* entry = room + sizeof(ACL);
    // Starts at the first entry and steps by each header's size past all but the last of AceCount
    // entries; with two entries it steps once.
    for (WORD i = 1; i < acl()->AceCount; ++i) entry += reinterpret_cast<ACE_HEADER*>(entry)->AceSize;
    // Only the type byte changes; allowing and denying entries share one layout, so the size and
    // SID stay valid.
    reinterpret_cast<ACE_HEADER*>(entry)->AceType = ACCESS_DENIED_ACE_TYPE;
    return *this;
  }
};

class AccessLists : public platform::testing::machine_test {
 protected:
  // Masks to the nine rwx bits, so modes compare as plain numbers such as 0755 or 0644.
  static unsigned mode_of(const fs::path& p) {
    return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::all);
  }
  static bool can_make_file(const std::wstring& name) {
    // CREATE_NEW fails if the name already exists, so this reports permission to add only for a
    // fresh name.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  }
  static bool can_read(const std::wstring& name) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  }
};

}  // namespace

TEST_F(AccessLists, AreBuiltEntryByEntryWithinTheirRoom) {
  sid_buffer sid = owner_rights();
  EXPECT_TRUE(IsValidSid(sid.bytes));
  // Worked: 8 header bytes plus 4 per sub-authority, so one RID gives 12 and the five RIDs below
  // give 28.
  EXPECT_EQ(GetLengthSid(sid.bytes), 12u);
  const BYTE s_1_3_4[] = {1, 1, 0, 0, 0, 0, 0, 3, 4, 0, 0, 0};
  EXPECT_EQ(std::memcmp(sid.bytes, s_1_3_4, sizeof s_1_3_4), 0);
  sid_buffer other(5, {21, 1, 2, 3, 1001});
  EXPECT_EQ(GetLengthSid(other.bytes), 28u);
  EXPECT_FALSE(EqualSid(sid.bytes, other.bytes));
  SID_IDENTIFIER_AUTHORITY a{};
  alignas(DWORD) BYTE too_many[SECURITY_MAX_SID_SIZE + 4];
  // One past the maximum sub-authority count is refused, however large the buffer.
  EXPECT_FALSE(InitializeSid(too_many, &a, SID_MAX_SUB_AUTHORITIES + 1));

  // Room for the header, two 20-byte entries and 3 spare bytes that can hold nothing.
  alignas(DWORD) BYTE room[sizeof(ACL) + 2 * 20 + 3];
  auto* acl = reinterpret_cast<PACL>(room);
  // Too small for even the header.
  EXPECT_FALSE(InitializeAcl(acl, sizeof(ACL) - 1, ACL_REVISION));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(InitializeAcl(acl, sizeof room, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(InitializeAcl(acl, sizeof room, ACL_REVISION));
  EXPECT_EQ(acl->AclSize, sizeof(ACL) + 40);  // taken down to whole words
  EXPECT_EQ(acl->AceCount, 0);
  EXPECT_TRUE(IsValidAcl(acl));

  ASSERT_TRUE(
      AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, sid.bytes));
  const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(room + sizeof(ACL));
  EXPECT_EQ(entry->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(entry->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  // Worked: 4 header bytes, 4 mask bytes and the 12-byte SID make 20.
  EXPECT_EQ(entry->Header.AceSize, 20);
  EXPECT_EQ(entry->Mask, 0x001F01FFu);
  EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&entry->SidStart), sid.bytes));

  // What does not fit, or is not an entry, is refused and leaves the list as it was.
  EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0, GENERIC_READ, other.bytes));
  // After the first entry 20 bytes remain; an entry for the 28-byte SID needs 36, so it does not
  // fit.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED));
  // A flags value the call refuses with ERROR_INVALID_FLAGS.
  EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0x20, GENERIC_READ, sid.bytes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  BYTE broken[SECURITY_MAX_SID_SIZE] = {2, 1};
  EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0, GENERIC_READ, broken));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
  // None of the three refused calls added an entry.
  EXPECT_EQ(acl->AceCount, 1);
  ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION_DS, 0, GENERIC_READ, sid.bytes));
  EXPECT_EQ(acl->AceCount, 2);
  // Adding with the DS revision raises the revision of the whole list.
  EXPECT_EQ(acl->AclRevision, ACL_REVISION_DS);

  acl->AceCount = 3;  // an entry counted that is not there
  // The count promises an entry the buffer does not hold, so the list fails validation and further
  // additions are refused.
  EXPECT_FALSE(IsValidAcl(acl));
  EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0, GENERIC_READ, sid.bytes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ACL));
}

// Folder and file modes from the list they are made with; what the owner can then do inside the folder and with
// the file. The layer checks the owner's bits itself, so this holds for the superuser too.
TEST_F(AccessLists, GiveTheOwnerWhatTheirEntriesAllowAndNobodyElseAnything) {
  // Each row gives a label for the trace, how to fill the list, and the expected folder and file
  // modes.
  struct row {
    const char* what;
    void (*build)(access_list&);
    unsigned folder, file;
  };
  const row rows[] = {
      {"a null list: everyone", [](access_list& l) { SetSecurityDescriptorDacl(&l.descriptor, TRUE, nullptr, FALSE); },
       0755, 0644},
      {"an empty list: no one, not even the owner", [](access_list&) {}, 0, 0},
      {"full control for the owner, handed down",
       [](access_list& l) { l.allow(FILE_ALL_ACCESS, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE); }, 0700, 0600},
      {"generic all", [](access_list& l) { l.allow(GENERIC_ALL); }, 0700, 0600},
      {"reading and passing through only", [](access_list& l) { l.allow(GENERIC_READ | GENERIC_EXECUTE); }, 0500, 0400},
      {"an entry for what is made inside only", [](access_list& l) { l.allow(FILE_ALL_ACCESS, INHERIT_ONLY_ACE); }, 0,
       0},
      {"another SID's entry (everyone)", [](access_list& l) { l.allow(FILE_ALL_ACCESS, 0, sid_buffer(1, {0})); }, 0, 0},
      {"writing denied first, then everything allowed",
       [](access_list& l) { l.deny(FILE_WRITE_DATA).allow(FILE_ALL_ACCESS); }, 0500, 0400},
  };
  fs::create_directories(drive_c() / "Lists");
  for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) {
    const row& r = rows[i];
    SCOPED_TRACE(r.what);
    // A fresh list for each row; its descriptor must stay alive while CreateDirectoryW and
    // CreateFileW read it.
    access_list list;
    r.build(list);
    // The row index makes each name new, so CREATE_NEW and CreateDirectoryW do not meet an earlier
    // row's leftovers.
    const std::wstring folder = L"C:\\Lists\\folder" + std::to_wstring(i),
                       file = L"C:\\Lists\\file" + std::to_wstring(i);

    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), &list.attributes));
    EXPECT_EQ(mode_of(drive_c() / "Lists" / ("folder" + std::to_string(i))), r.folder);
    // Adding a name needs both write and search on the folder, owner bits 0200 and 0100: 0700
    // passes, 0500 and 0 fail.
    const bool may_add = (r.folder & 0300) == 0300;
    EXPECT_EQ(can_make_file(folder + L"\\inside.txt"), may_add);
    if (!may_add) {
      // Read straight after the failing create, before another call can overwrite the error.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    // A sub-folder made with no attributes follows the same rule as a file.
    EXPECT_EQ(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr) != FALSE, may_add);

    // The handle that makes the file may write it, whatever the list says of later openings.
    HANDLE h =
        CreateFileW(file.c_str(), GENERIC_WRITE, 0, &list.attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "x", 1, &written, nullptr));
    CloseHandle(h);
    EXPECT_EQ(mode_of(drive_c() / "Lists" / ("file" + std::to_string(i))), r.file);
    // Opening for read needs the owner's read bit, so files with mode 0600 or 0400 open and those
    // with 0 do not.
    EXPECT_EQ(can_read(file), (r.file & 0400) != 0);
  }
}

TEST_F(AccessLists, AMalformedListMakesNothing) {
  access_list list;
  list.acl()->AceCount = 1;  // counted, never added
  // The bad list is refused before anything is made: both calls fail with ERROR_INVALID_ACL and
  // neither name exists afterwards.
  EXPECT_FALSE(CreateDirectoryW(L"C:\\Bad", &list.attributes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ACL));
  EXPECT_EQ(CreateFileW(L"C:\\bad.txt", GENERIC_WRITE, 0, &list.attributes, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ACL));
  EXPECT_FALSE(fs::exists(drive_c() / "Bad"));
  EXPECT_FALSE(fs::exists(drive_c() / "bad.txt"));
}
