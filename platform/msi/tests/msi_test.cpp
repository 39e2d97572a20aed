// The installer database subset: packages made with the machine's package writer, read back through the calls a
// product makes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <msiquery.h>
#include <platform/msi_package.h>
#include <platform/testing/test_machine.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winerror.h>

#include <fstream>
#include <string>

namespace {

class Msi : public platform::testing::machine_test {
 protected:
  // The Property value named, as a product reads it; the error of the first call that fails otherwise.
  static UINT property(const std::wstring& package, const std::wstring& name, std::wstring& value) {
    // All three handles start at 0 and are closed on every path. So whichever call fails first,
    // the handles opened before it are still closed.
    MSIHANDLE db = 0, view = 0, rec = 0;
    UINT r = MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_READONLY, &db);
    if (r == ERROR_SUCCESS)
      r = MsiDatabaseOpenViewW(db, (L"SELECT * FROM Property WHERE Property = '" + name + L"'").c_str(), &view);
    if (r == ERROR_SUCCESS) r = MsiViewExecute(view, 0);
    if (r == ERROR_SUCCESS) r = MsiViewFetch(view, &rec);
    if (r == ERROR_SUCCESS) {
      wchar_t buffer[64];
      DWORD size = 64;
      // Field 2 is the Value column, and field 1 is the key. On success, size comes back as the
      // text's length without the terminator, so assign takes exactly the text.
      r = MsiRecordGetStringW(rec, 2, buffer, &size);
      value.assign(buffer, size);
    }
    MsiCloseHandle(rec);
    MsiCloseHandle(view);
    MsiCloseHandle(db);
    return r;
  }
};

TEST_F(Msi, APackageGivesBackItsPropertiesAndRefusesWhatIsNotThere) {
  const std::wstring package = L"C:\\ProgramData\\Setup Files\\product.msi";
  ASSERT_TRUE(platform::msi::make_package(
      package, {{L"ProductName", L"Helvanto's \"qel\""}, {L"ProductVersion", L"3.8.212.0"}, {L"Empty", L" "}}));
  std::wstring value;
  EXPECT_EQ(property(package, L"ProductVersion", value), ERROR_SUCCESS);
  EXPECT_EQ(value, L"3.8.212.0");
  EXPECT_EQ(property(package, L"ProductName", value), ERROR_SUCCESS);
  EXPECT_EQ(value, L"Helvanto's \"qel\"");
  // Case matters in the query as it does in the database.
  EXPECT_EQ(property(package, L"productversion", value), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(property(package, L"Missing", value), ERROR_NO_MORE_ITEMS);

  MSIHANDLE db = 0, view = 0;
  ASSERT_EQ(MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
  // An unknown table is refused when the view is opened, with the same code as the misspelled
  // keyword on the next line.
  EXPECT_EQ(MsiDatabaseOpenViewW(db, L"SELECT * FROM Nowhere", &view), ERROR_BAD_QUERY_SYNTAX);
  EXPECT_EQ(MsiDatabaseOpenViewW(db, L"SELEKT", &view), ERROR_BAD_QUERY_SYNTAX);
  // A handle of one kind is refused where another is expected, and a closed one everywhere.
  EXPECT_EQ(MsiViewExecute(db, 0), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiCloseHandle(db), ERROR_SUCCESS);
  // Closing the same handle a second time fails, and every later use of that handle number fails
  // too.
  EXPECT_EQ(MsiCloseHandle(db), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiDatabaseOpenViewW(db, L"SELECT * FROM Property", &view), ERROR_INVALID_HANDLE);
}

TEST_F(Msi, ATooSmallBufferGetsWhatFitsAndTheLength) {
  const std::wstring package = L"C:\\p.msi";
  ASSERT_TRUE(platform::msi::make_package(package, {{L"ProductVersion", L"10.20.30.40"}}));
  MSIHANDLE db = 0, view = 0, rec = 0;
  ASSERT_EQ(MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
  ASSERT_EQ(MsiDatabaseOpenViewW(db, L"SELECT * FROM Property", &view), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewFetch(view, &rec), ERROR_SUCCESS);
  wchar_t buffer[6];
  DWORD size = 6;
  EXPECT_EQ(MsiRecordGetStringW(rec, 2, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(std::wstring(buffer), L"10.20");
  size = 0;
  // A null buffer with size 0 asks only for the length. It succeeds and reports 11.
  EXPECT_EQ(MsiRecordGetStringW(rec, 2, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 11u);
  size = 6;
  EXPECT_EQ(MsiRecordGetStringW(rec, 9, buffer, &size), ERROR_SUCCESS);  // no such field: empty
  EXPECT_EQ(size, 0u);
  MSIHANDLE none = 0;
  // The package has one Property row, so the second fetch ends the view.
  EXPECT_EQ(MsiViewFetch(view, &none), ERROR_NO_MORE_ITEMS);
  for (MSIHANDLE h : {rec, view, db}) EXPECT_EQ(MsiCloseHandle(h), ERROR_SUCCESS);
}

TEST_F(Msi, FilesThatAreNoPackageDoNotOpen) {
  std::ofstream(drive_c() / "fake.msi") << "not a compound file at all";
  ASSERT_EQ(::mkfifo((drive_c() / "fifo.msi").c_str(), 0600), 0);  // refused, not waited on
  MSIHANDLE db = 0;
  // Text that is not a compound file, a missing file, a directory, a UNC path and a FIFO must each
  // give ERROR_OPEN_FAILED.
  for (const wchar_t* path :
       {L"C:\\fake.msi", L"C:\\missing.msi", L"C:\\Windows", L"\\\\server\\share\\x.msi", L"C:\\fifo.msi"})
    EXPECT_EQ(MsiOpenDatabaseW(path, MSIDBOPEN_READONLY, &db), ERROR_OPEN_FAILED) << path;
  ASSERT_TRUE(platform::msi::make_package(L"C:\\p.msi", {}));
  // A persist mode other than MSIDBOPEN_READONLY, here 1, answers ERROR_INVALID_PARAMETER even
  // though the package is valid.
  EXPECT_EQ(MsiOpenDatabaseW(L"C:\\p.msi", reinterpret_cast<LPCWSTR>(1), &db), ERROR_INVALID_PARAMETER);
}

// A database opened from a descriptor reads the file that descriptor has open, whatever takes the file's name.
TEST_F(Msi, ADatabaseOpenedFromADescriptorReadsItsFileWhateverTakesTheName) {
  ASSERT_TRUE(platform::msi::make_package(L"C:\\p.msi", {{L"ProductVersion", L"10.20.30.40"}}));
  const int file = ::open((drive_c() / "p.msi").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  MSIHANDLE db = 0, view = 0, rec = 0;
  ASSERT_EQ(platform::msi::open_database(file, &db), ERROR_SUCCESS);
  ::close(file);  // the handle keeps its own
  // The package at the same name is rewritten after the open. db must still read the first
  // version, 10.20.30.40.
  ASSERT_TRUE(platform::msi::make_package(L"C:\\p.msi", {{L"ProductVersion", L"6.6.6.6"}}));
  ASSERT_EQ(MsiDatabaseOpenViewW(db, L"SELECT * FROM Property", &view), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewFetch(view, &rec), ERROR_SUCCESS);
  wchar_t buffer[32];
  DWORD size = 32;
  EXPECT_EQ(MsiRecordGetStringW(rec, 2, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(buffer), L"10.20.30.40");
  for (MSIHANDLE h : {rec, view, db}) EXPECT_EQ(MsiCloseHandle(h), ERROR_SUCCESS);

  std::ofstream(drive_c() / "fake.msi") << "not a compound file at all";
  std::ofstream(drive_c() / "empty.msi");
  ASSERT_EQ(::mkfifo((drive_c() / "fifo.msi").c_str(), 0600), 0);
  for (const char* name : {"fake.msi", "empty.msi", "fifo.msi"}) {
    // O_NONBLOCK lets opening the FIFO for reading return at once instead of waiting for a writer.
    const int fd = ::open((drive_c() / name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(fd, 0) << name;
    // The fake file, the empty file and the FIFO are each refused when given by descriptor.
    EXPECT_EQ(platform::msi::open_database(fd, &db), ERROR_OPEN_FAILED) << name;
    ::close(fd);
  }
  // A negative descriptor is refused with the same code as a bad file, not
  // ERROR_INVALID_PARAMETER.
  EXPECT_EQ(platform::msi::open_database(-1, &db), ERROR_OPEN_FAILED);
}

}  // namespace
