// File handles and the file functions on names.
#include <errhandlingapi.h>
#include <fileapi.h>
#include <gtest/gtest.h>
#include <handleapi.h>
#include <libloaderapi.h>
#include <platform/machine.h>
#include <platform/paths.h>
#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>
#include <securitybaseapi.h>
#include <sys/stat.h>
#include <winerror.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// The helpers work in two ways. open() shares read and write, so a test can hold several handles
// on one file at once, and write() checks that the whole string went out. read_all() and put() use
// host paths under drive_c() or machine_root(), so the effects of the Windows calls are checked
// from outside them.
class Files : public platform::testing::machine_test {
 protected:
  static HANDLE open(const wchar_t* name, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, flags, nullptr);
  }
  static void write(HANDLE h, const std::string& text) {
    DWORD n = 0;
    // A fatal assertion in a void helper returns only from the helper; the calling test goes on.
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
    ASSERT_EQ(n, text.size());
  }
  static std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void put(const fs::path& p, const std::string& text) {
    // Creates any missing parent folders, so a file can be placed in a folder the machine does not
    // have yet.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
};

TEST_F(Files, CreationDispositions) {
  const wchar_t* name = L"C:\\ProgramData\\f.txt";
  // Host path of the same file, used to check what the Windows calls left on disk.
  const fs::path host = drive_c() / "ProgramData/f.txt";

  // OPEN_EXISTING and TRUNCATE_EXISTING need the file.
  EXPECT_EQ(open(name, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(open(name, GENERIC_WRITE, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // CREATE_NEW creates once.
  HANDLE h = open(name, GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  write(h, "hello");
  CloseHandle(h);
  EXPECT_EQ(open(name, GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

  // OPEN_ALWAYS keeps the content and says it was there.
  h = open(L"c:\\programdata\\F.TXT", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // OPEN_ALWAYS succeeds on an existing file but still sets ERROR_ALREADY_EXISTS, which tells the
  // caller it opened rather than created.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  char buffer[16] = {};
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof(buffer), &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "hello");
  CloseHandle(h);

  // CREATE_ALWAYS empties it and says it was there; TRUNCATE_EXISTING empties it too.
  h = open(name, GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  write(h, "abc");
  CloseHandle(h);
  EXPECT_EQ(read_all(host), "abc");
  h = open(name, GENERIC_WRITE, TRUNCATE_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // TRUNCATE_EXISTING cut the 3 bytes of "abc" to 0.
  EXPECT_EQ(fs::file_size(host), 0u);

  // A new file through OPEN_ALWAYS: no "already exists".
  h = open(L"C:\\ProgramData\\g.txt", GENERIC_WRITE, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A file newly created through OPEN_ALWAYS leaves ERROR_SUCCESS.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(h);
  // Files the user creates are not writable by others.
  EXPECT_EQ(
      fs::status(drive_c() / "ProgramData/g.txt").permissions() & (fs::perms::group_write | fs::perms::others_write),
      fs::perms::none);
}

TEST_F(Files, OpenErrors) {
  fs::create_directories(drive_c() / "Folder");
  // One row per open that must fail, with the last error it must leave.
  struct row {
    const wchar_t* name;
    DWORD access, disposition, flags, error;
  };
  const row rows[] = {
      {L"C:\\Missing\\f.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_PATH_NOT_FOUND},
      {L"C:\\Missing\\f.txt", GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {L"C:\\Folder", GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {L"C:\\Folder", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_ACCESS_DENIED},
      {L"C:\\Folder\\f.txt", GENERIC_READ, 0, 0, ERROR_INVALID_PARAMETER},
      {L"C:\\Folder\\f.txt", GENERIC_READ, TRUNCATE_EXISTING, 0, ERROR_INVALID_PARAMETER},
      {L"\\\\server\\share\\f.txt", GENERIC_READ, OPEN_EXISTING, 0, ERROR_BAD_PATHNAME},
  };
  for (const auto& r : rows) {
    // Cleared so the error checked below comes from this call alone.
    SetLastError(0);
    EXPECT_EQ(CreateFileW(r.name, r.access, 0, nullptr, r.disposition, r.flags, nullptr), INVALID_HANDLE_VALUE)
        << r.name;
    EXPECT_EQ(GetLastError(), r.error) << r.name;
  }
  // A folder opens for its attributes with backup semantics.
  HANDLE h = open(L"C:\\Folder", 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(Files, AccessFollowsTheHandlesRights) {
  put(drive_c() / "f.txt", "data");
  HANDLE h = open(L"C:\\f.txt", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Cutting the file needs write access just as writing does.
  EXPECT_FALSE(SetEndOfFile(h));
  CloseHandle(h);
  h = open(L"C:\\f.txt", GENERIC_WRITE, OPEN_EXISTING);
  char c;
  EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
  // h was closed above, so reusing it reports ERROR_INVALID_HANDLE.
  EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));  // closed
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Files, SeekingSizeAndTruncation) {
  HANDLE h = open(L"C:\\f.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  write(h, "0123456789");
  // Preset to 7 so the check proves GetFileSize writes the high part.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 10u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  // 4 - 2 gives 2.
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 2u);
  // 10 bytes minus 1 gives 9.
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), 9u);
  // 9 - 20 would be -11: the seek fails with ERROR_NEGATIVE_SEEK.
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 9u);  // a failed seek does not move

  // 64-bit positions through the high part and the Ex form.
  LONG hi = 1;
  // With hi = 1 the target is 2^32 + 5. The low part 5 is returned and hi keeps the 1. Since
  // nothing is written there, the file does not grow.
  EXPECT_EQ(SetFilePointer(h, 5, &hi, FILE_BEGIN), 5u);
  EXPECT_EQ(hi, 1);
  LARGE_INTEGER to{}, now{};
  to.QuadPart = 6;
  EXPECT_TRUE(SetFilePointerEx(h, to, &now, FILE_BEGIN));
  EXPECT_EQ(now.QuadPart, 6);
  // Cuts the file at position 6, leaving "012345".
  EXPECT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size{};
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 6);
  EXPECT_TRUE(FlushFileBuffers(h));

  // An OVERLAPPED names the position.
  OVERLAPPED ov{};
  // The read starts at offset 2 from the OVERLAPPED, not at the handle's position 6, giving "234".
  // InternalHigh receives the byte count.
  ov.Offset = 2;
  char buffer[3] = {};
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(h, buffer, 3, &n, &ov));
  EXPECT_EQ(std::string(buffer, n), "234");
  EXPECT_EQ(ov.InternalHigh, 3u);
  CloseHandle(h);
  EXPECT_EQ(read_all(drive_c() / "f.bin"), "012345");
}

// Two writers that each move to the end before writing append in turn, as the log files rely on.
TEST_F(Files, AppendBySeekingToTheEndAcrossHandlesAndProcesses) {
  const wchar_t* name = L"C:\\ProgramData\\shared.log";
  HANDLE a = open(name, GENERIC_WRITE, OPEN_ALWAYS);
  HANDLE b = open(name, GENERIC_WRITE, OPEN_ALWAYS);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  // Each writer seeks to the end before each write, so the three rounds interleave as a, b, a, b,
  // a, b.
  for (int i = 0; i < 3; ++i) {
    SetFilePointer(a, 0, nullptr, FILE_END);
    write(a, "a\r\n");
    SetFilePointer(b, 0, nullptr, FILE_END);
    write(b, "b\r\n");
  }
  // The child opens its own handle on the same file and appends a line with the same
  // seek-then-write steps.
  platform::testing::child_process child([&](platform::testing::child_process&) {
    HANDLE c = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (c == INVALID_HANDLE_VALUE) return 1;
    SetFilePointer(c, 0, nullptr, FILE_END);
    DWORD n = 0;
    return WriteFile(c, "c\r\n", 3, &n, nullptr) && n == 3 ? 0 : 2;
  });
  // The parent waits for the child first, so "c" lands before the parent's last "a".
  EXPECT_EQ(child.wait(), 0);
  SetFilePointer(a, 0, nullptr, FILE_END);
  write(a, "a\r\n");
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ(read_all(drive_c() / "ProgramData/shared.log"), "a\r\nb\r\na\r\nb\r\na\r\nb\r\nc\r\na\r\n");
}

// A handle with the right to append only writes at the end whatever its position and whatever other handles
// wrote since, and cannot cut the file.
TEST_F(Files, AppendOnlyHandleWritesAtTheEndAndCannotTruncate) {
  const wchar_t* name = L"C:\\ProgramData\\appended.log";
  HANDLE writer = open(name, GENERIC_WRITE, OPEN_ALWAYS);
  HANDLE appender = open(name, FILE_APPEND_DATA, OPEN_ALWAYS);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  ASSERT_NE(appender, INVALID_HANDLE_VALUE);
  // Traced: "1234", then the appender adds "a" at the end, then the writer overwrites offset 0
  // with "x", and the appender's "b" still lands at the end despite the seek to 0, giving
  // "x234ab".
  write(writer, "1234");
  write(appender, "a");
  SetFilePointer(writer, 0, nullptr, FILE_BEGIN);
  write(writer, "x");
  SetFilePointer(appender, 0, nullptr, FILE_BEGIN);
  write(appender, "b");
  EXPECT_FALSE(SetEndOfFile(appender));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  char buffer[4];
  DWORD n = 0;
  // FILE_APPEND_DATA carries no right to read.
  EXPECT_FALSE(ReadFile(appender, buffer, sizeof buffer, &n, nullptr));
  CloseHandle(writer);
  CloseHandle(appender);
  EXPECT_EQ(read_all(drive_c() / "ProgramData/appended.log"), "x234ab");
}

TEST_F(Files, ReadOnlyAttributeIsHonoured) {
  // The new handle may still write even though it creates the file read-only. The attribute only
  // binds later opens.
  HANDLE h = open(L"C:\\ro.txt", GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  write(h, "keep");
  CloseHandle(h);
  // Only READONLY is reported; FILE_ATTRIBUTE_NORMAL is not added to it.
  EXPECT_EQ(GetFileAttributesW(L"C:\\ro.txt"), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(open(L"C:\\ro.txt", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // CREATE_ALWAYS on a read-only file is refused too, even with read access only.
  EXPECT_EQ(open(L"C:\\ro.txt", GENERIC_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileW(L"C:\\ro.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(read_all(drive_c() / "ro.txt"), "keep");
  h = open(L"C:\\ro.txt", GENERIC_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(Files, DeleteOnClose) {
  HANDLE h = open(L"C:\\scratch.tmp", GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The file exists while the handle is open and is removed when that handle closes.
  EXPECT_TRUE(fs::exists(drive_c() / "scratch.tmp"));
  CloseHandle(h);
  EXPECT_FALSE(fs::exists(drive_c() / "scratch.tmp"));
}

// With FILE_FLAG_OPEN_REPARSE_POINT a link at the name is never followed, whatever the disposition, even one
// that leads nowhere yet; a plain file opens as ever, and without the flag the link is followed.
TEST_F(Files, OpenReparsePointNeverFollowsALinkAtTheName) {
  put(machine_root() / "target.txt", "target");
  // link.txt points at a real file, and dangling.txt points at a target that does not exist.
  fs::create_symlink(machine_root() / "target.txt", drive_c() / "link.txt");
  fs::create_symlink(machine_root() / "nothing.txt", drive_c() / "dangling.txt");
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  for (const wchar_t* name : {L"C:\\link.txt", L"C:\\dangling.txt"}) {
    for (const DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
      SCOPED_TRACE(testing::Message() << disposition);
      EXPECT_EQ(open(name, GENERIC_READ | GENERIC_WRITE, disposition, flags), INVALID_HANDLE_VALUE);
      // CREATE_NEW finds the name taken by the link itself, and every other disposition is
      // refused.
      EXPECT_EQ(GetLastError(),
                static_cast<DWORD>(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED));
    }
  }
  // The target is unchanged and the dangling target was not created, so no open wrote through a
  // link.
  EXPECT_EQ(read_all(machine_root() / "target.txt"), "target");
  EXPECT_FALSE(fs::exists(machine_root() / "nothing.txt"));

  put(drive_c() / "plain.txt", "plain");
  HANDLE h = open(L"C:\\plain.txt", GENERIC_READ, OPEN_EXISTING, flags);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  h = open(L"C:\\link.txt", GENERIC_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(Files, DeleteCopyAndMove) {
  put(drive_c() / "Data/a.txt", "alpha");
  // The source is spelled in another case. TRUE makes the copy fail if the target exists.
  EXPECT_TRUE(CopyFileA("C:\\data\\A.TXT", "C:\\Data\\b.txt", TRUE));
  EXPECT_EQ(read_all(drive_c() / "Data/b.txt"), "alpha");
  // The copy keeps the source's last write time.
  EXPECT_EQ(fs::last_write_time(drive_c() / "Data/b.txt"), fs::last_write_time(drive_c() / "Data/a.txt"));
  EXPECT_FALSE(CopyFileA("C:\\Data\\a.txt", "C:\\Data\\b.txt", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  put(drive_c() / "Data/a.txt", "beta");
  EXPECT_TRUE(CopyFileA("C:\\Data\\a.txt", "C:\\Data\\b.txt", FALSE));
  EXPECT_EQ(read_all(drive_c() / "Data/b.txt"), "beta");
  // Onto itself (another spelling): refused, and the content survives.
  EXPECT_FALSE(CopyFileA("C:\\Data\\a.txt", "c:\\DATA\\a.txt", FALSE));
  // The refused copy reports a sharing violation, not ERROR_FILE_EXISTS.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(read_all(drive_c() / "Data/a.txt"), "beta");
  EXPECT_FALSE(CopyFileA("C:\\Data\\none.txt", "C:\\Data\\c.txt", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A folder cannot be a copy source.
  EXPECT_FALSE(CopyFileA("C:\\Data", "C:\\Data2", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // MoveFile refuses an existing target; MoveFileEx replaces it when asked.
  EXPECT_FALSE(MoveFileW(L"C:\\Data\\a.txt", L"C:\\Data\\b.txt"));
  // MoveFileW reports ERROR_ALREADY_EXISTS, where CopyFile reported ERROR_FILE_EXISTS.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  put(drive_c() / "Data/a.txt", "gamma");
  EXPECT_TRUE(MoveFileExW(L"C:\\Data\\a.txt", L"C:\\Data\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(fs::exists(drive_c() / "Data/a.txt"));
  EXPECT_EQ(read_all(drive_c() / "Data/b.txt"), "gamma");
  EXPECT_TRUE(MoveFileW(L"C:\\Data", L"C:\\Moved"));  // folders move too
  EXPECT_TRUE(fs::exists(drive_c() / "Moved/b.txt"));
  // A rename to the same name in another case succeeds and changes the host name.
  EXPECT_TRUE(MoveFileW(L"C:\\Moved\\b.txt", L"C:\\moved\\B.TXT"));  // a change of case only
  EXPECT_TRUE(fs::exists(drive_c() / "Moved/B.TXT"));
  EXPECT_FALSE(fs::exists(drive_c() / "Moved/b.txt"));
  fs::create_directories(drive_c() / "Other");
  // A file cannot replace a folder, even with MOVEFILE_REPLACE_EXISTING.
  EXPECT_FALSE(MoveFileExW(L"C:\\Moved\\B.TXT", L"C:\\Other", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // The lower-case name deletes B.TXT, so the next delete finds nothing.
  EXPECT_TRUE(DeleteFileW(L"c:\\moved\\b.txt"));
  EXPECT_FALSE(DeleteFileW(L"C:\\Moved\\B.TXT"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // DeleteFileW on a folder is refused.
  EXPECT_FALSE(DeleteFileW(L"C:\\Moved"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileW(L"C:\\Gone\\x.txt"));
  // A missing folder in the name gives ERROR_PATH_NOT_FOUND rather than ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, FoldersAndAttributes) {
  EXPECT_TRUE(CreateDirectoryW(L"C:\\Top", nullptr));
  // The name differs from C:\Top only in case, so the folder already exists.
  EXPECT_FALSE(CreateDirectoryW(L"C:\\top", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryA("C:\\No\\Such", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(CreateDirectoryA("C:\\TOP\\Sub", nullptr));
  EXPECT_TRUE(fs::is_directory(drive_c() / "Top/Sub"));
  // A folder with an access list of its own that is empty is nobody's, as on Windows.
  ACL list{2, 0, static_cast<WORD>(sizeof(ACL)), 0, 0};
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, &list, FALSE));
  SECURITY_ATTRIBUTES owner_only{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
  EXPECT_TRUE(CreateDirectoryW(L"C:\\Top\\Private", &owner_only));
  // The empty list leaves the host folder with no permission bits at all.
  EXPECT_EQ(fs::status(drive_c() / "Top/Private").permissions() & fs::perms::all, fs::perms::none);
  // A folder created with null attributes gets group and others read.
  EXPECT_EQ(fs::status(drive_c() / "Top/Sub").permissions() & (fs::perms::group_read | fs::perms::others_read),
            fs::perms::group_read | fs::perms::others_read);
  put(drive_c() / "Top/Sub/f.txt", "x");
  const fs::path outside = machine_root() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, drive_c() / "Top/link");

  EXPECT_EQ(GetFileAttributesW(L"C:\\top"), FILE_ATTRIBUTE_DIRECTORY);
  // A trailing backslash is accepted on a folder name.
  EXPECT_EQ(GetFileAttributesW(L"C:\\top\\"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA("C:\\Top\\Sub\\F.txt"), FILE_ATTRIBUTE_NORMAL);
  // A host symlink to a folder reads as a folder that is also a reparse point.
  EXPECT_EQ(GetFileAttributesW(L"C:\\Top\\link"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(GetFileAttributesW(L"C:\\Top\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(L"C:\\None\\none"), INVALID_FILE_ATTRIBUTES);
  // A missing parent gives ERROR_PATH_NOT_FOUND, where a missing last part gave
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  EXPECT_FALSE(RemoveDirectoryW(L"C:\\Top\\Sub"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_TRUE(fs::exists(drive_c() / "Top/Sub/f.txt"));
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\Top\\Sub\\f.txt"));
  // RemoveDirectoryW on a file fails with ERROR_DIRECTORY.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  // A link to a folder goes as a link; its target stays.
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\Top\\link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(drive_c() / "Top/link")));
  EXPECT_TRUE(fs::is_directory(outside));
  EXPECT_TRUE(DeleteFileA("C:\\Top\\Sub\\f.txt"));
  EXPECT_TRUE(RemoveDirectoryA("C:\\Top\\Sub"));
  // Removing the folder a second time finds nothing.
  EXPECT_FALSE(RemoveDirectoryA("C:\\Top\\Sub"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Files, TempPathIsPrivateToTheUser) {
  wchar_t wide[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, wide);
  const std::wstring expected =
      L"C:\\Users\\" + platform::paths::windows_name(platform::machine::user_name()) + L"\\AppData\\Local\\Temp\\";
  // The count excludes the zero and includes the trailing backslash.
  EXPECT_EQ(n, expected.size());
  EXPECT_EQ(std::wstring(wide), expected);
  // A 3-char buffer is too small, so the size needed including the zero is returned.
  EXPECT_EQ(GetTempPathW(3, wide), expected.size() + 1);

  char narrow[MAX_PATH];
  EXPECT_EQ(GetTempPathA(MAX_PATH, narrow), expected.size());
  EXPECT_EQ(narrow[expected.size() - 1], '\\');

  const fs::path host = drive_c() / "Users" / platform::machine::user_name() / "AppData/Local/Temp";
  // The folder is removed on the host so the next call has to make it again, with mode 0700 so
  // only the owner can enter it.
  fs::remove_all(host);
  GetTempPathW(MAX_PATH, wide);  // made again when missing
  struct stat st;
  ASSERT_EQ(::stat(host.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Files, ModuleFileNameOfTheExecutable) {
  wchar_t name[4096];
  const DWORD n = GetModuleFileNameW(nullptr, name, 4096);
  ASSERT_GT(n, 0u);
  const auto host = platform::paths::to_host(name);
  ASSERT_EQ(host.error, 0u);
  // The Windows name maps back to a host path that is the running test program itself.
  EXPECT_TRUE(fs::equivalent(host.host, "/proc/self/exe"));

  // A function of this program names the same module.
  const auto self = reinterpret_cast<HMODULE>(reinterpret_cast<void*>(&GetModuleFileNameW));
  wchar_t again[4096];
  EXPECT_EQ(GetModuleFileNameW(self, again, 4096), n);

  wchar_t small[4];
  // A 4-char buffer gets a truncated name with the zero in its last slot. The return value is the
  // buffer size 4, and the error is ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[3], L'\0');
}

}  // namespace
