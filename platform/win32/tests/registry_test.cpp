/*
 * Tests the Win32 registry API as provided by the platform layer, running each case on a fresh
 * test machine supplied by the machine_test fixture. The cases cover how values round-trip by type
 * and size, buffer sizing, missing entries, case rules, key creation, handle rights, deletion,
 * ANSI conversion and the merged classes root. Further cases cover the read-only machine hive, the
 * permissions of hive files, and two processes writing one key. The elevation override set by a
 * test is cleared again in TearDown.
 */
#include <gtest/gtest.h>
#include <platform/registry.h>
#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Fixture whose helpers wrap raw registry calls in gtest checks, so each test states only the
// result codes it is about.
class Registry : public platform::testing::machine_test {
 protected:
  // The override must be cleared before the base teardown, or a test that forced non-elevated mode
  // would leak it into the next test. Later tests expect the default to be elevated once the hive
  // is writable.
  void TearDown() override {
    platform::registry::set_elevated(std::nullopt);
    machine_test::TearDown();
  }

  // Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function. On
  // failure it returns the null key it started with, and the test goes on.
  static HKEY create(HKEY root, const wchar_t* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  // Returns the raw status instead of checking it, so tests can assert specific failure codes. The
  // key is written only on success.
  static LONG open(HKEY root, const wchar_t* path, REGSAM sam, HKEY& key) {
    return RegOpenKeyExW(root, path, 0, sam, &key);
  }
  // The byte count includes the terminating zero. For example, L"C:\\Tray.exe" is 11 characters,
  // so 24 bytes are written. A failed ASSERT here ends only this helper, not the calling test.
  static void set_string(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
  }
  static std::wstring get_string(HKEY key, const wchar_t* name) {
    DWORD type = 0, size = 0;
    // Two-call pattern: the first query passes no buffer and learns the size in bytes, and the
    // second reads into a buffer of that many wide characters.
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    std::wstring text(size / sizeof(WCHAR), L'\0');
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size), ERROR_SUCCESS);
    // Drops one stored terminator so results compare equal to plain literals. A value stored
    // without one is returned as is.
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
  }
};

// Copies exactly n raw bytes, so the expected data can include or omit terminators on purpose.
std::vector<BYTE> bytes_of(const void* p, std::size_t n) {
  const auto* b = static_cast<const BYTE*>(p);
  return std::vector<BYTE>(b, b + n);
}

TEST_F(Registry, EachTypeReadsBackExactlyWithItsTypeAndSize) {
  HKEY key = create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanel\\Types");
  const wchar_t sz[] = L"C:\\Program Files";
  const wchar_t multi[] = L"one\0two\0";
  const DWORD dword = 0xDEADBEEF;
  const ULONGLONG qword = 0x0123456789ABCDEFull;
  const BYTE binary[] = {0, 1, 2, 0xFF, 0x80};
  // Each case gives the exact bytes to store. The multi-string is 9 wide characters (18 bytes):
  // both embedded zeros plus the literal's own. "odd sz" stores 7 bytes, half a character, with no
  // terminator, to show the store keeps sizes verbatim.
  struct {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {L"sz", REG_SZ, bytes_of(sz, sizeof sz)},  // sizeof(WCHAR) x (characters + 1)
      {L"expand", REG_EXPAND_SZ, bytes_of(L"%SystemRoot%\\x", 15 * sizeof(WCHAR))},
      {L"multi", REG_MULTI_SZ, bytes_of(multi, sizeof multi)},
      {L"dword", REG_DWORD, bytes_of(&dword, 4)},
      {L"qword", REG_QWORD, bytes_of(&qword, 8)},
      {L"binary", REG_BINARY, bytes_of(binary, sizeof binary)},
      {L"none", REG_NONE, {}},
      {L"odd sz", REG_SZ, bytes_of(L"abc", 7)},  // no terminating zero, odd size
  };
  for (const auto& c : cases)
    ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())), ERROR_SUCCESS)
        << c.name;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << std::string(c.name, c.name + std::wcslen(c.name)));
    // Type starts at a value no case uses, so a query that leaves it unwritten fails the type
    // check.
    DWORD type = 99, size = 0;
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.data.size());
    // The buffer is 3 bytes larger than needed and pre-filled, and big goes in as its capacity.
    // The call must shrink big to the stored length, so the 7-byte case comes back as 7, not 10.
    std::vector<BYTE> read(size + 3, 0xAA);
    DWORD big = static_cast<DWORD>(read.size());
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, read.data(), &big), ERROR_SUCCESS);
    EXPECT_EQ(big, c.data.size());
    read.resize(big);
    EXPECT_EQ(read, c.data);
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// The stored string is 11 characters plus a terminator: 12 wide characters, 24 bytes. The 8-byte
// buffer is too small, so the call must report ERROR_MORE_DATA and still fill in the needed size
// and the type.
TEST_F(Registry, SmallBufferGivesMoreDataWithTheNeededSize) {
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Corvanel");
  set_string(key, L"TrayPath", L"C:\\Tray.exe");
  const DWORD needed = 12 * sizeof(WCHAR);
  WCHAR buffer[4];
  DWORD size = sizeof buffer, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"TrayPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(type, REG_SZ);
  // A buffer and no size is a caller error, not a read.
  EXPECT_EQ(RegQueryValueExW(key, L"TrayPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), nullptr),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

// Missing keys, values and the unwritten default value are all reported as ERROR_FILE_NOT_FOUND,
// not as an empty result.
TEST_F(Registry, MissingKeysAndValuesAreFileNotFound) {
  HKEY key = nullptr;
  EXPECT_EQ(open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nobody", KEY_READ, key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open(HKEY_CURRENT_USER, L"Software\\Nobody", KEY_READ, key), ERROR_FILE_NOT_FOUND);
  key = create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Somebody");
  DWORD size = 0, type = 42;
  EXPECT_EQ(RegQueryValueExW(key, L"Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, L"Missing"), ERROR_FILE_NOT_FOUND);
  // The default value (null or empty name) is missing too until written.
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // Writing with an empty name reaches the same default value that a null name reads.
  set_string(key, L"", L"default");
  EXPECT_EQ(get_string(key, nullptr), L"default");
  RegCloseKey(key);
  // The first close already released the handle, so closing it again must fail.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// The second write differs only in case, so it replaces the first value instead of adding another.
// The stored name keeps the case of the first write.
TEST_F(Registry, NamesAreCaseInsensitiveAndKeepTheirFirstCase) {
  HKEY key = create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanel\\DNPRO");
  set_string(key, L"TrayPath", L"first");
  set_string(key, L"TRAYPATH", L"second");
  RegCloseKey(key);

  ASSERT_EQ(open(HKEY_LOCAL_MACHINE, L"software\\CORVANEL\\dnpro", KEY_READ, key), ERROR_SUCCESS);
  EXPECT_EQ(get_string(key, L"traypath"), L"second");
  WCHAR name[32];
  // chars is in/out, in characters: capacity going in, name length without terminator coming out.
  DWORD chars = 32;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name, chars), L"TrayPath");
  EXPECT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);

  ASSERT_EQ(open(HKEY_LOCAL_MACHINE, L"Software", KEY_READ, key), ERROR_SUCCESS);
  // Reset because the previous enumeration shrank chars to the last name's length.
  chars = 32;
  ASSERT_EQ(RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name, chars), L"Corvanel");
  RegCloseKey(key);
}

TEST_F(Registry, CreateMakesIntermediateKeysAndReportsItsDisposition) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // A trailing backslash is accepted and names the same key as the path without it. This is the
  // first creation, so the disposition is new.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Ulmaric\\KSPRO\\", 0, nullptr, 0,
                            KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // Differs in case and drops the trailing backslash, yet must find the key created above.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"software\\ulmaric\\kspro", 0, nullptr, 0, KEY_READ, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  // An empty sub-key opens a second handle on the same key.
  HKEY again = nullptr;
  // The second handle is distinct and stays usable after the first is closed; the info query below
  // runs on it alone.
  ASSERT_EQ(open(key, L"", KEY_READ, again), ERROR_SUCCESS);
  EXPECT_NE(again, key);
  RegCloseKey(key);
  DWORD values = 99;
  EXPECT_EQ(RegQueryInfoKeyW(again, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 0u);
  RegCloseKey(again);

  // A leading backslash and an empty path component between two backslashes are both rejected
  // before any key is made.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"\\Leading", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"A\\\\B", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_BAD_PATHNAME);
}

// Rights come from the mask given at open. KEY_READ cannot set or delete, and KEY_SET_VALUE alone
// cannot query.
TEST_F(Registry, HandleRightsAreEnforced) {
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Rights");
  set_string(key, L"v", L"x");
  RegCloseKey(key);
  ASSERT_EQ(open(HKEY_CURRENT_USER, L"Software\\Rights", KEY_READ, key), ERROR_SUCCESS);
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(key, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(key, L"v"), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  ASSERT_EQ(open(HKEY_CURRENT_USER, L"Software\\Rights", KEY_SET_VALUE, key), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
}

// The handle to Child stays open across the deletes, to check how calls on a deleted key behave.
TEST_F(Registry, DeletingKeysAndUsingAHandleToADeletedKey) {
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Doomed\\Child");
  set_string(key, L"v", L"x");
  // Opens the existing Software key; create returns a handle whether or not the key was new.
  HKEY parent = create(HKEY_CURRENT_USER, L"Software");
  // A plain delete refuses a key that still has subkeys. The tree delete below removes the whole
  // subtree, and its name matches regardless of case.
  EXPECT_EQ(RegDeleteKeyW(parent, L"Doomed"), ERROR_ACCESS_DENIED);  // it has a sub-key
  EXPECT_EQ(RegDeleteTreeW(parent, L"doomed"), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  HKEY gone = nullptr;
  EXPECT_EQ(open(HKEY_CURRENT_USER, L"Software\\Doomed", KEY_READ, gone), ERROR_FILE_NOT_FOUND);
  // A new key never takes over the deleted one's handle.
  HKEY fresh = create(HKEY_CURRENT_USER, L"Software\\Doomed\\Child");
  // Even after a key of the same path is recreated, the old handle still refers to the deleted
  // key.
  EXPECT_EQ(RegQueryValueExW(key, L"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  // An empty subkey name deletes the key the handle itself refers to.
  EXPECT_EQ(RegDeleteKeyW(fresh, L""), ERROR_SUCCESS);
  RegCloseKey(fresh);
  RegCloseKey(key);
  RegCloseKey(parent);
}

// String data written through the ANSI functions is converted with the ANSI code page. It reads
// back through the wide functions as converted text.
TEST_F(Registry, AnsiFunctionsConvertStringDataWithTheAnsiCodePage) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients\\Mail\\Microsoft Outlook", &key), ERROR_SUCCESS);
  const char text[] = "caf\xe9 \x80";  // "café €" in code page 1252
  ASSERT_EQ(RegSetValueExA(key, "DLLPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  EXPECT_EQ(get_string(key, L"DLLPath"), L"caf\u00e9 \u20ac");
  char back[16];
  DWORD size = sizeof back, type = 0;
  // Reading back through the ANSI function converts again. The byte count must equal what was
  // written, terminator included.
  ASSERT_EQ(RegQueryValueExA(key, "dllpath", nullptr, &type, reinterpret_cast<BYTE*>(back), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof text);
  EXPECT_STREQ(back, text);
  RegCloseKey(key);
}

// Sets up one key only in the machine classes (http), one in both (.txt) and one only in the user
// classes (.log).
TEST_F(Registry, ClassesRootMergesTheUsersClassesOverTheMachines) {
  HKEY machine = create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.txt");
  set_string(machine, L"", L"txtfile");
  set_string(machine, L"Content Type", L"text/plain");
  HKEY machine_http = create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\http\\shell\\open\\command");
  set_string(machine_http, L"", L"browser.exe %1");
  HKEY user = create(HKEY_CURRENT_USER, L"Software\\Classes\\.txt");
  set_string(user, L"", L"userfile");
  HKEY user_other = create(HKEY_CURRENT_USER, L"Software\\Classes\\.log");

  HKEY txt = nullptr;
  // Opened with a different case than both underlying keys, through the merged view.
  ASSERT_EQ(open(HKEY_CLASSES_ROOT, L".TXT", KEY_READ, txt), ERROR_SUCCESS);
  EXPECT_EQ(get_string(txt, nullptr), L"userfile");            // the user's value wins
  EXPECT_EQ(get_string(txt, L"content type"), L"text/plain");  // the machine's shows through
  HKEY http = nullptr;
  ASSERT_EQ(open(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", KEY_READ, http), ERROR_SUCCESS);
  EXPECT_EQ(get_string(http, L""), L"browser.exe %1");

  std::vector<std::wstring> names;
  WCHAR name[64];
  // Enumerates the merged root until the first non-success code. .txt exists in both hives but
  // must appear only once, and the expected list is sorted.
  for (DWORD i = 0;; ++i) {
    DWORD chars = 64;
    if (RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, chars);
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L".log", L".txt", L"http"}));

  // Writes land where the key exists: the user's .txt, the machine's http.
  HKEY txt_write = nullptr, http_write = nullptr;
  // .txt exists in the user's classes, so the value written here must appear under the user's own
  // handle.
  ASSERT_EQ(open(HKEY_CLASSES_ROOT, L".txt", KEY_READ | KEY_SET_VALUE, txt_write), ERROR_SUCCESS);
  set_string(txt_write, L"PerceivedType", L"text");
  EXPECT_EQ(get_string(user, L"PerceivedType"), L"text");
  ASSERT_EQ(open(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", KEY_ALL_ACCESS, http_write), ERROR_SUCCESS);
  set_string(http_write, L"", L"other.exe %1");
  EXPECT_EQ(get_string(machine_http, L""), L"other.exe %1");

  // A new key goes to the machine's classes when elevated, to the user's otherwise.
  HKEY made = create(HKEY_CLASSES_ROOT, L"CLSID\\{A}");
  HKEY check = nullptr;
  EXPECT_EQ(open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{A}", KEY_READ, check), ERROR_SUCCESS);
  RegCloseKey(check);
  // From here on the test runs non-elevated, so a new key goes to the user's classes.
  platform::registry::set_elevated(false);
  HKEY made_user = create(HKEY_CLASSES_ROOT, L"CLSID\\{B}");
  EXPECT_EQ(open(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\{B}", KEY_READ, check), ERROR_SUCCESS);
  RegCloseKey(check);
  // ...and a key found only in the machine's classes cannot be opened for writing.
  EXPECT_EQ(open(HKEY_CLASSES_ROOT, L"http", KEY_WRITE, check), ERROR_ACCESS_DENIED);

  // Closes every handle opened above, including those reached through the merged root.
  for (HKEY k : {machine, machine_http, user, user_other, txt, http, txt_write, http_write, made, made_user})
    RegCloseKey(k);
}

// After forcing non-elevated mode, write access to the machine hive is refused at open, create and
// delete time, while reads still succeed.
TEST_F(Registry, ReadOnlyMachineHiveRefusesWritesButNotReads) {
  HKEY key = create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fendaro\\Brand");
  set_string(key, L"Company", L"Corvanel");
  RegCloseKey(key);

  platform::registry::set_elevated(false);
  EXPECT_EQ(open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fendaro\\Brand", KEY_READ | KEY_SET_VALUE, key), ERROR_ACCESS_DENIED);
  ASSERT_EQ(open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fendaro\\Brand", KEY_READ, key), ERROR_SUCCESS);
  EXPECT_EQ(get_string(key, L"Company"), L"Corvanel");
  RegCloseKey(key);
  HKEY created = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\New", 0, nullptr, 0, KEY_READ, nullptr, &created, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fendaro"), ERROR_ACCESS_DENIED);
  // The old RegCreateKey falls back to reading an existing key.
  ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fendaro\\Brand", &key), ERROR_SUCCESS);
  // The handle came from the read-only fallback, so writing through it is refused.
  EXPECT_EQ(RegSetValueExW(key, L"x", 0, REG_NONE, nullptr, 0), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  // The user's hive stays writable.
  HKEY user = create(HKEY_CURRENT_USER, L"Software\\Corvanel");
  RegCloseKey(user);

  // Without the switch, the hive file's permission decides; then the environment.
  platform::registry::set_elevated(std::nullopt);
  EXPECT_TRUE(platform::registry::elevated());
  ASSERT_EQ(::chmod(platform::registry::machine_hive_path().c_str(), 0444), 0);
  EXPECT_FALSE(platform::registry::elevated());
  // A process that opens the hive only now opens it read-only, whatever it asks for.
  platform::testing::child_process reader([](platform::testing::child_process&) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fendaro\\Brand", 0, KEY_READ, &k) != ERROR_SUCCESS) return 1;
    platform::registry::set_elevated(true);
    const LONG r = RegSetValueExW(k, L"x", 0, REG_NONE, nullptr, 0);
    return r == ERROR_ACCESS_DENIED ? 0 : 2;
  });
  EXPECT_EQ(reader.wait(), 0);
  ::chmod(platform::registry::machine_hive_path().c_str(), 0644);
  ::setenv("MACHINE_ELEVATED", "0", 1);
  // Once the hive is writable again, the environment variable set to "0" alone makes the process
  // non-elevated.
  EXPECT_FALSE(platform::registry::elevated());
  ::unsetenv("MACHINE_ELEVATED");
}

// Each hive file exists once its first key is created. The machine hive is readable by all, and
// the user hive only by its owner.
TEST_F(Registry, HiveFilesAreCreatedForTheirOwners) {
  HKEY key = create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\X");
  RegCloseKey(key);
  key = create(HKEY_CURRENT_USER, L"Software\\X");
  RegCloseKey(key);
  struct stat st {};
  ASSERT_EQ(::stat(platform::registry::machine_hive_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(platform::registry::user_hive_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The child checks that it sees the parent's earlier write and then signals. Both processes then
// write 100 values each into the same key at once.
TEST_F(Registry, TwoProcessesWriteTheSameKeyTogether) {
  HKEY key = create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared");
  set_string(key, L"before", L"parent");
  constexpr int count = 100;
  platform::testing::child_process child([](platform::testing::child_process& self) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return 1;
    WCHAR text[16];
    // The size is in bytes: 16 wide characters, 32 bytes, enough for "parent" and its terminator.
    DWORD size = sizeof text;
    if (RegQueryValueExW(k, L"before", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        std::wstring(text) != L"parent")
      return 2;
    self.signal();
    for (int i = 0; i < count; ++i) {
      const DWORD v = static_cast<DWORD>(i);
      const std::wstring name = L"child" + std::to_wstring(i);
      if (RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS)
        return 3;
    }
    return 0;
  });
  // The parent starts its loop only after the child's signal, so the two write loops overlap.
  ASSERT_TRUE(child.wait_signal());
  for (int i = 0; i < count; ++i) {
    const DWORD v = static_cast<DWORD>(i);
    const std::wstring name = L"parent" + std::to_wstring(i);
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  }
  ASSERT_EQ(child.wait(), 0);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // One earlier value plus 100 from each process: 201. A lost write from either side would show
  // here.
  EXPECT_EQ(values, 1u + 2 * count);
  DWORD v = 0, size = 4;
  // Read through the parent's handle, opened before the child wrote. The upper-case name also
  // checks case-insensitive lookup of the child's value.
  ASSERT_EQ(RegQueryValueExW(key, L"CHILD99", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 99u);
  RegCloseKey(key);
}

}  // namespace
