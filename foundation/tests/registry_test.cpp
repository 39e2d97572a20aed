/*
 * Tests the registry key wrapper against the test machine's registry under HKEY_LOCAL_MACHINE.
 * Each test starts from a product key opened with creation allowed. set_raw writes values through
 * RegSetValueExW directly, so it can plant types and byte counts that the wrapper would never
 * write. Failures are checked by their exact what() text through what_of, which also fixes the
 * exception type. The tests cover string and DWORD reads, expansion, odd sizes, concurrent
 * resizing, the read-only fallback, and that reads create nothing.
 */
#include "foundation/registry.h"

#include <gtest/gtest.h>
#include <platform/registry.h>
#include <platform/testing/test_machine.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using replay::registry2::key;

class Registry2 : public platform::testing::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    product.open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanel\\DNPRO", true);
  }
  void TearDown() override {
    // Closes the product key before the machine is torn down and clears any elevation override a
    // test set.
    product = key();
    platform::registry::set_elevated(std::nullopt);
    machine_test::TearDown();
  }
  void set_raw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExW(product.handle(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  static bool key_exists(const wchar_t* path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  }
  key product;
};

// Answers the what() of an E thrown by f, or "(nothing thrown)"; any other exception type escapes
// to the test.
template <class E, class F>
std::string what_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST_F(Registry2, ReadsStringsAndDwords) {
  product.set_string(L"TrayPath", L"C:\\Program Files\\Corvanel\\Tray\\UlmaricTray.exe");
  product.set_dword(L"NoOppositeProduct", 1);
  const std::wstring expand = L"%SystemRoot%\\x";
  set_raw(L"Expand", REG_EXPAND_SZ, expand.c_str(), static_cast<DWORD>((expand.size() + 1) * sizeof(WCHAR)));

  // Lower-case path: key names are matched without regard to case.
  key reader(HKEY_LOCAL_MACHINE, L"software\\corvanel\\dnpro", false);
  EXPECT_EQ(reader.get_string(L"TrayPath"), L"C:\\Program Files\\Corvanel\\Tray\\UlmaricTray.exe");
  EXPECT_EQ(reader.get_dword(L"NoOppositeProduct"), 1u);
  // REG_EXPAND_SZ is expanded on read; on the test machine SystemRoot is C:\Windows.
  EXPECT_EQ(reader.get_string(L"Expand"), L"C:\\Windows\\x");
  DWORD type = 0, size = 0;
  ASSERT_TRUE(reader.query_info(L"TrayPath", type, size));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 47 * sizeof(WCHAR));  // 46 characters and the zero
  EXPECT_FALSE(reader.query_info(L"Missing", type, size));
  // A missing value resets type to 0.
  EXPECT_EQ(type, 0u);
}

// Each size from 0 to 13 bytes, with and without a terminating zero: the read never runs past its buffer
// (the address sanitizer watches) and returns every stored character, a trailing part of one included.
TEST_F(Registry2, StringsOfAnySizeComeBackWhole) {
  const std::wstring text = L"abc";
  for (DWORD bytes = 0; bytes <= 3 * sizeof(WCHAR) + 1; ++bytes) {
    std::wstring stored = text + L'\0';
    set_raw(L"Odd", REG_SZ, stored.c_str(), bytes);
    // Rounds bytes up to whole characters: 5 bytes give 3 characters, "abc"; 7 bytes give 4, "abc"
    // plus the zero, which the next line drops.
    const std::size_t chars = (bytes + sizeof(WCHAR) - 1) / sizeof(WCHAR);
    std::wstring expected = stored.substr(0, chars);
    if (!expected.empty() && expected.back() == L'\0') expected.pop_back();
    EXPECT_EQ(product.get_string(L"Odd"), expected) << bytes << " bytes";
  }
}

TEST_F(Registry2, ExpansionLongerThanAnyFixedBufferComesBackWhole) {
  const std::wstring long_value(40000, L'v');
  ASSERT_TRUE(SetEnvironmentVariableW(L"ULMARIC_LONG", long_value.c_str()));
  const std::wstring expand = L"%ULMARIC_LONG%%ULMARIC_LONG%!";
  set_raw(L"Long", REG_EXPAND_SZ, expand.c_str(), static_cast<DWORD>((expand.size() + 1) * sizeof(WCHAR)));
  // Expanding two 40000-character copies plus "!" gives 80001 characters.
  EXPECT_EQ(product.get_string(L"Long"), long_value + long_value + L"!");
  SetEnvironmentVariableW(L"ULMARIC_LONG", nullptr);
}

// Another writer changes the value's size between the size query and the read: the read retries with the new
// size and answers one of the values whole, never an error or a cut text.
TEST_F(Registry2, StringThatChangesSizeWhileReadComesBackWhole) {
  const std::wstring short_text = L"short", long_text(3000, L'L');
  product.set_string(L"Moving", short_text);
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    key k(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanel\\DNPRO", false);
    for (bool flip = false; !stop; flip = !flip) k.set_string(L"Moving", flip ? long_text : short_text);
  });
  // Stops and joins the writer even when an ASSERT returns from the test early; a still-joinable
  // std::thread would call std::terminate in its destructor.
  struct joiner {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~joiner() {
      stop = true;
      thread.join();
    }
  } join_writer{stop, writer};
  key reader(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanel\\DNPRO", false);
  for (int i = 0; i < 2000; ++i) {
    std::wstring text;
    ASSERT_NO_THROW(text = reader.get_string(L"Moving"));
    ASSERT_TRUE(text == short_text || text == long_text) << text.size();
  }
}

TEST_F(Registry2, FailuresAreTheirFamilyErrors) {
  // Error 2 is ERROR_FILE_NOT_FOUND; the message quotes the path as given.
  EXPECT_EQ(what_of<replay::registry2::key_error>([] { key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing", false); }),
            "registry2.key_error[RegOpenKeyEx() failed: key \"SOFTWARE\\Missing\" (2)]");
  EXPECT_EQ(what_of<replay::registry2::value_error>([&] { product.get_string(L"Missing"); }),
            "registry2.value_error[Not found: value \"Missing\"]");
  EXPECT_EQ(what_of<replay::registry2::value_error>([&] { product.get_dword(L"Missing"); }),
            "registry2.value_error[Not found: value \"Missing\"]");
  product.set_string(L"Text", L"1");
  EXPECT_EQ(what_of<replay::registry2::type_mismatch>([&] { product.get_dword(L"Text"); }),
            "registry2.type_mismatch[Type mismatch: value \"Text\" expected 4 found 1]");
  const DWORD dword = 7;
  set_raw(L"Short", REG_DWORD, &dword, 2);
  EXPECT_EQ(what_of<replay::registry2::size_mismatch>([&] { product.get_dword(L"Short"); }),
            "registry2.size_mismatch[Size mismatch: value \"Short\" expected 4 found 2]");
  set_raw(L"Number", REG_DWORD, &dword, 4);
  EXPECT_EQ(what_of<replay::registry2::type_mismatch>([&] { product.get_string(L"Number"); }),
            "registry2.type_mismatch[Type mismatch: value \"Number\" expected 1 found 4]");
  DWORD small = 0;
  DWORD size = 2;
  // A 2-byte buffer cannot take the 4-byte DWORD, so RegQueryValueEx fails with ERROR_MORE_DATA
  // (234).
  EXPECT_EQ(what_of<replay::registry2::value_error>([&] { product.query_value(L"Number", &small, size); }),
            "registry2.value_error[RegQueryValueEx() failed: value \"Number\" (234)]");
  // 0x1234 appears in the message as decimal 4660, with ERROR_INVALID_HANDLE (6).
  const auto bogus = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234));
  EXPECT_EQ(what_of<replay::registry2::key_error>([&] {
              key k;
              k.reopen(bogus);
            }),
            "registry2.key_error[RegOpenKeyEx() failed: handle 4660 (6)]");
}

// A name the ANSI code page cannot hold still reports the registry's error, with the character replaced.
TEST_F(Registry2, UnmappableNamesNeverHideTheRegistryError) {
  EXPECT_THROW(product.get_string(L"\u540d\u524d"), replay::registry2::value_error);
  EXPECT_THROW(key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\\u540d", false), replay::registry2::key_error);
  const std::string what = what_of<replay::registry2::value_error>([&] { product.get_dword(L"x\u540d"); });
  // rfind at position 0 is a prefix test; the replaced character after "x" is not compared.
  EXPECT_EQ(what.rfind("registry2.value_error[Not found: value \"x", 0), 0u) << what;
}

TEST_F(Registry2, ReadOnlyMachineHiveOpensForReading) {
  product.set_string(L"Company", L"Corvanel");
  // Pretends the process is not elevated, so write access to the machine hive is refused.
  platform::registry::set_elevated(false);
  key reader(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanel\\DNPRO", false);  // the read-only retry
  EXPECT_EQ(reader.get_string(L"Company"), L"Corvanel");
  EXPECT_EQ(what_of<replay::registry2::value_error>([&] { reader.set_dword(L"x", 1); }),
            "registry2.value_error[RegSetValueEx() failed: value \"x\" (5)]");
  EXPECT_THROW(key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Corvanel\\New", true), replay::registry2::key_error);
  key second;
  // reopen from a read-only handle still yields a readable key.
  second.reopen(reader.handle());
  EXPECT_EQ(second.get_string(L"Company"), L"Corvanel");
}

TEST_F(Registry2, ReadingNeverCreatesAKeyNorAValue) {
  EXPECT_THROW(key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fendaro\\Brand", false), replay::registry2::key_error);
  // The failed open left no parent key behind.
  EXPECT_FALSE(key_exists(L"SOFTWARE\\Fendaro"));
  // With writing off, a missing value throws rather than answering the default.
  EXPECT_THROW(product.get_dword_or_default(L"Upgrade", 0, false), replay::registry2::value_error);
  DWORD type = 0, size = 0;
  EXPECT_FALSE(product.query_info(L"Upgrade", type, size));
}

TEST_F(Registry2, DwordOrDefault) {
  EXPECT_EQ(what_of<replay::registry2::value_error>([&] { product.get_dword_or_default(L"Method", 3, false); }),
            "registry2.value_error[Not found: value \"Method\"]");
  EXPECT_EQ(product.get_dword_or_default(L"Method", 3, true), 3u);  // written
  EXPECT_EQ(product.get_dword(L"Method"), 3u);
  product.set_dword(L"Method", 0);
  // An existing value wins over the default, even zero.
  EXPECT_EQ(product.get_dword_or_default(L"Method", 3, true), 0u);  // present: used as it is
  product.set_string(L"Method", L"2");
  // A value of the wrong type throws even when writing is allowed.
  EXPECT_THROW(product.get_dword_or_default(L"Method", 3, true), replay::registry2::type_mismatch);
}

}  // namespace
