// Checking a package while copying it: the copy is exactly the bytes checked, and only a verified copy stays.
#include <gtest/gtest.h>
#include <platform/launch_journal.h>
#include <platform/package_signature.h>
#include <platform/paths.h>
#include <platform/testing/test_machine.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace signing = platform::signing;

class PackageCopy : public platform::testing::machine_test {
 protected:
  static fs::path host(const std::wstring& windows) { return platform::paths::to_host(windows).host; }
  static void put(const std::wstring& windows, const std::string& bytes) {
    fs::create_directories(host(windows).parent_path());
    std::ofstream(host(windows), std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string content(const std::wstring& windows) {
    std::ifstream in(host(windows), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void SetUp() override {
    machine_test::SetUp();
    put(key_, signing::make_key_pair(host(L"C:\\Keys\\maker.key")));
    fs::create_directories(host(L"C:\\Private"));
  }
  void sign(const std::wstring& package) { signing::sign_package(package, host(L"C:\\Keys\\maker.key")); }

  const std::wstring key_ = L"C:\\Keys\\maker.pub";
};

TEST_F(PackageCopy, OnlyAVerifiedCopyOfExactlyTheCheckedBytesStaysAndItIsTheOwners) {
  const std::string bytes(200000, 'p');  // more than one piece
  struct row {
    const char* what;
    std::function<void(const std::wstring&)> make;
    signing::verdict verdict;
    fs::perms mode;
    bool elevated;
  };
  const std::vector<row> rows{
      {"signed",
       [&](const std::wstring& p) {
         put(p, bytes);
         sign(p);
       },
       signing::verdict::verified, fs::perms::owner_read | fs::perms::owner_write, false},
      {"signed, runnable, asking for administrator rights",
       [&](const std::wstring& p) {
         put(p, bytes);
         sign(p);
         fs::permissions(host(p), fs::perms::owner_exec, fs::perm_options::add);
         platform::launch::set_requires_elevation(p, true);
       },
       signing::verdict::verified, fs::perms::owner_all, true},
      {"changed after signing",
       [&](const std::wstring& p) {
         put(p, bytes);
         sign(p);
         put(p, bytes + "x");
       },
       signing::verdict::bad_signature},
      {"unsigned", [&](const std::wstring& p) { put(p, bytes); }, signing::verdict::no_signature},
      {"missing", [](const std::wstring&) {}, signing::verdict::unreadable},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::wstring package = L"C:\\Updates\\" + std::to_wstring(++n) + L"\\setup.msi";
    const std::wstring copy = L"C:\\Private\\" + std::to_wstring(n) + L".msi";
    fs::create_directories(host(package).parent_path());
    r.make(package);
    EXPECT_EQ(signing::verify_into_copy(package, key_, copy), r.verdict);
    if (r.verdict != signing::verdict::verified) {
      EXPECT_FALSE(fs::exists(host(copy)));
      EXPECT_FALSE(fs::exists(host(signing::signature_path(copy))));
      continue;
    }
    EXPECT_EQ(content(copy), bytes);
    // The signature travels with the copy, for whatever opens it to check again.
    EXPECT_EQ(content(signing::signature_path(copy)), content(signing::signature_path(package)));
    EXPECT_EQ(signing::verify_package(copy, key_), signing::verdict::verified);
    EXPECT_EQ(fs::status(host(copy)).permissions() & fs::perms::all, r.mode);
    EXPECT_EQ(platform::launch::requires_elevation(copy), r.elevated);
  }

  // A name already taken is never written over.
  put(L"C:\\Private\\taken.msi", "someone's");
  EXPECT_THROW(signing::verify_into_copy(L"C:\\Updates\\1\\setup.msi", key_, L"C:\\Private\\taken.msi"),
               std::runtime_error);
  EXPECT_EQ(content(L"C:\\Private\\taken.msi"), "someone's");
}

}  // namespace
