/*
 * Tests the registry tool through its run entry point: each case calls run with a command and its
 * words, then checks the exit code and the exact text printed to out or err. The Regtool fixture
 * empties both streams before every call, so each check sees only the text of the call it follows.
 * The cases cover set and get for every value type, import followed by list, delete, and the exit
 * codes: 0 for success, 1 when a key or value is missing, 2 for bad usage, and 3 when the machine
 * is not elevated.
 */
#include "../regtool/regtool.h"

#include <gtest/gtest.h>
#include <platform/testing/test_machine.h>
#include <windows.h>

#include <fstream>
#include <sstream>

namespace {

class Regtool : public platform::testing::machine_test {
 protected:
  // Empties both streams first; without this, out.str() would hold the output of every earlier
  // call in the same test.
  int run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return platform::programs::regtool::run(args, out, err);
  }
  std::ostringstream out, err;
};

TEST_F(Regtool, SetThenGetEachType) {
  struct {
    const char* type;
    std::vector<std::string> value;
    std::string printed;
  } cases[] = {
      {"REG_SZ",
       {"C:\\Program Files\\Corvanel\\Tray\\UlmaricTray.exe"},
       "C:\\Program Files\\Corvanel\\Tray\\UlmaricTray.exe"},
      {"REG_EXPAND_SZ", {"%SystemRoot%\\x"}, "%SystemRoot%\\x"},
      {"REG_MULTI_SZ", {"one", "two"}, "one\\0two"},
      {"REG_DWORD", {"0x10"}, "16"},
      {"REG_QWORD", {"12345678901"}, "12345678901"},
      {"REG_BINARY", {"00 ff,10"}, "00 ff 10"},
  };
  for (const auto& c : cases) {
    // The arguments take the form set KEY NAME TYPE VALUE..., with each value named after its
    // type, so all six cases sit side by side under one key.
    std::vector<std::string> args{"set", "HKLM\\SOFTWARE\\Corvanel", c.type, c.type};
    args.insert(args.end(), c.value.begin(), c.value.end());
    ASSERT_EQ(run(args), 0) << err.str();
    // The key path is given in lower case here, so the round trip also needs key names to match
    // without regard to case.
    ASSERT_EQ(run({"get", "hklm\\software\\corvanel", c.type}), 0) << err.str();
    // The cases show how input maps to printed text: "0x10" prints as 16, the two strings of the
    // multi-string print joined by a literal backslash-zero, and "00 ff,10" shows that binary
    // input takes either separator and prints with spaces.
    EXPECT_EQ(out.str(), c.printed + "\n") << c.type;
  }
  // The stored form is what the Win32 readers expect: a REG_SZ with its zero, 4 bytes a character.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanel", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"REG_EXPAND_SZ", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  // The value "%SystemRoot%\x" is 14 characters (12 for %SystemRoot%, then the backslash and x),
  // so with the terminating zero it takes 15 WCHARs.
  EXPECT_EQ(size, 15 * sizeof(WCHAR));
  RegCloseKey(key);
}

TEST_F(Regtool, ImportAppliesSectionsAndListShowsThem) {
  const auto file = machine_root() / "values.txt";
  // The file mixes CRLF and LF line endings and holds a comment line, a quoted name with a space
  // in it, @ as a name, a REG_SZ with no data, and a second section in another hive.
  std::ofstream(file) << "# setup values\r\n"
                         "[HKLM\\SOFTWARE\\Corvanel\\DNPRO]\r\n"
                         "NoOppositeProduct REG_DWORD 1\n"
                         "\"Opposite Name\" REG_SZ Kestrune Pro\n"
                         "@ REG_SZ default text\n"
                         "Empty REG_SZ\n"
                         "[HKCU\\Software\\Corvanel\\KSPRO]\n"
                         "RecipientRenovationMethod REG_DWORD 2\n";
  ASSERT_EQ(run({"import", file.string()}), 0) << err.str();
  ASSERT_EQ(run({"list", "HKLM\\SOFTWARE\\Corvanel"}), 0);
  // The parent key holds no values, so list prints only its subkey, marked with a trailing
  // backslash.
  EXPECT_EQ(out.str(), "DNPRO\\\n");
  ASSERT_EQ(run({"list", "HKLM\\SOFTWARE\\Corvanel\\DNPRO"}), 0);
  // Each line reads name, two spaces, type, two spaces, data, in the order the lines were
  // imported. The empty string leaves the separator followed by nothing.
  EXPECT_EQ(out.str(),
            "NoOppositeProduct  REG_DWORD  1\n"
            "Opposite Name  REG_SZ  Kestrune Pro\n"
            "@  REG_SZ  default text\n"
            "Empty  REG_SZ  \n");
  ASSERT_EQ(run({"get", "HKCU\\Software\\Corvanel\\KSPRO", "RecipientRenovationMethod"}), 0);
  EXPECT_EQ(out.str(), "2\n");
}

TEST_F(Regtool, ErrorsGiveTheirExitCodes) {
  EXPECT_EQ(run({"get", "HKLM\\SOFTWARE\\Missing", "x"}), 1);
  EXPECT_NE(err.str().find("cannot open key"), std::string::npos);
  ASSERT_EQ(run({"set", "HKLM\\SOFTWARE\\X", "v", "REG_DWORD", "7"}), 0);
  EXPECT_EQ(run({"get", "HKLM\\SOFTWARE\\X", "w"}), 1);
  // Exit code 2 covers usage errors: an unknown type, a DWORD one past 32 bits (0x100000000 is
  // 2^32), an unknown hive, an unknown command, and deleting a bare hive.
  EXPECT_EQ(run({"set", "HKLM\\SOFTWARE\\X", "v", "REG_WORD", "7"}), 2);
  EXPECT_EQ(run({"set", "HKLM\\SOFTWARE\\X", "v", "REG_DWORD", "0x100000000"}), 2);
  EXPECT_EQ(run({"set", "HKXX\\SOFTWARE\\X", "v", "REG_DWORD", "1"}), 2);
  EXPECT_EQ(run({"frobnicate"}), 2);
  EXPECT_EQ(run({"delete", "HKLM"}), 2);
  // Given a value name, delete removes only that value; the key itself goes only at the next call.
  ASSERT_EQ(run({"delete", "HKLM\\SOFTWARE\\X", "v"}), 0);
  EXPECT_EQ(run({"get", "HKLM\\SOFTWARE\\X", "v"}), 1);
  ASSERT_EQ(run({"delete", "HKLM\\SOFTWARE\\X"}), 0);
  EXPECT_EQ(run({"list", "HKLM\\SOFTWARE\\X"}), 1);
  ::setenv("MACHINE_ELEVATED", "0", 1);
  // With MACHINE_ELEVATED set to "0", a write under HKLM exits with 3. The variable is removed
  // right after, so the rest of the process runs as before.
  EXPECT_EQ(run({"set", "HKLM\\SOFTWARE\\X", "v", "REG_DWORD", "7"}), 3);
  ::unsetenv("MACHINE_ELEVATED");
}

}  // namespace
