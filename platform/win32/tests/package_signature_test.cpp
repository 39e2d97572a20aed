// Checking a package while copying it: the copy is exactly the bytes checked, and only a verified copy stays. What
// a check reads besides the package is refused at once unless it is a regular file of its size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <platform/launch_journal.h>
#include <platform/package_signature.h>
#include <platform/paths.h>
#include <platform/testing/planted_fifo.h>
#include <platform/testing/test_machine.h>
#include <unistd.h>

#include <chrono>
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

// A program of the user (or a writer of the update folder) puts something else at a name a check reads: a FIFO,
// which a reader waits on for ever, a link to a genuine file elsewhere, a package larger than any installer
// package. Every check answers at once, refused, and reads nothing of an oversized package.
TEST_F(PackageCopy, WhatIsNoRegularFileOfItsSizeIsRefusedAtOnce) {
  const std::wstring package = L"C:\\Updates\\setup.msi";
  const fs::path key = host(key_), sig = host(signing::signature_path(package));
  const fs::path copy = host(L"C:\\Private\\copy.msi");
  const std::string key_text = content(key_);
  struct row {
    const char* what;
    std::function<void()> spoil;
    std::vector<fs::path> fifos;
    signing::verdict verdict;
    bool images_too;  // a program started elevated (verify_descriptor) is not held to the package's size
  };
  const std::vector<row> rows{
      {"a FIFO at the signature",
       [&] { platform::testing::plant_fifo(sig); },
       {sig},
       signing::verdict::no_signature,
       true},
      {"a FIFO at the key", [&] { platform::testing::plant_fifo(key); }, {key}, signing::verdict::no_key, true},
      {"a FIFO at the package",
       [&] { platform::testing::plant_fifo(host(package)); },
       {host(package)},
       signing::verdict::unreadable,
       true},
      {"a link at the signature to the genuine one",
       [&] {
         fs::rename(sig, host(L"C:\\Elsewhere\\setup.msi.sig"));
         fs::create_symlink(host(L"C:\\Elsewhere\\setup.msi.sig"), sig);
       },
       {},
       signing::verdict::no_signature,
       true},
      {"a link at the key to the genuine one",
       [&] {
         fs::rename(key, host(L"C:\\Elsewhere\\maker.pub"));
         fs::create_symlink(host(L"C:\\Elsewhere\\maker.pub"), key);
       },
       {},
       signing::verdict::no_key,
       true},
      {"a package one byte larger than an installer package can be, with a junk signature",
       [&] {
         fs::resize_file(host(package), signing::largest_package + 1);  // sparse: nothing is written
         put(signing::signature_path(package), std::string(64, 'j'));
       },
       {},
       signing::verdict::too_large,
       false},
  };
  using check = std::function<signing::verdict()>;
  const std::vector<std::pair<const char*, check>> checks{
      {"verify_package", [&] { return signing::verify_package(package, key_); }},
      {"verify_into_copy",
       [&] {
         const auto v = signing::verify_into_copy(package, key_, L"C:\\Private\\copy.msi");
         EXPECT_EQ(fs::exists(copy), v == signing::verdict::verified);
         fs::remove(copy);
         fs::remove(copy.string() + ".sig");
         return v;
       }},
      {"read_verified",
       [&] {
         signing::package_bytes bytes;
         const auto v = signing::read_verified(package, key, bytes);
         EXPECT_EQ(bytes.descriptor() >= 0, v == signing::verdict::verified);
         return v;
       }},
      {"verify_descriptor",
       [&] {
         const int fd = ::open(host(package).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         const auto v = signing::verify_descriptor(fd, package, key);
         if (fd >= 0) ::close(fd);
         return v;
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    for (const auto& [name, run] : checks) {
      if (!r.images_too && std::string(name) == "verify_descriptor") continue;
      SCOPED_TRACE(name);
      for (const auto* folder : {L"C:\\Updates", L"C:\\Elsewhere"}) fs::remove_all(host(folder));
      fs::create_directories(host(L"C:\\Elsewhere"));
      fs::remove(key);
      put(key_, key_text);
      put(package, "a package");
      sign(package);
      ASSERT_EQ(run(), signing::verdict::verified);
      r.spoil();
      signing::verdict answer = signing::verdict::verified;
      EXPECT_TRUE(platform::testing::ends_within(
          std::chrono::seconds(20), [&] { answer = run(); }, r.fifos));
      EXPECT_EQ(answer, r.verdict);
    }
  }
  EXPECT_EQ(signing::describe(signing::verdict::too_large),
            std::string("the package is larger than an installer package can be"));

  // The maker's secret key is read the same way.
  const fs::path secret = host(L"C:\\Keys\\maker.key");
  platform::testing::plant_fifo(secret);
  EXPECT_TRUE(platform::testing::ends_within(
      std::chrono::seconds(20),
      [&] { EXPECT_THROW(signing::sign_package(L"C:\\Private\\other.msi", secret), std::runtime_error); }, {secret}));
}

// The signer writes a signature or a key under a name of its own beside the file, then moves it into place: a link
// planted at that name beforehand is replaced, never written through.
TEST_F(PackageCopy, ALinkPlantedAtTheSignersOwnNameIsNotWrittenThrough) {
  put(L"C:\\Private\\victim.txt", "kept");
  const fs::path victim = host(L"C:\\Private\\victim.txt");
  const std::string own = "." + std::to_string(::getpid());

  const std::wstring package = L"C:\\Private\\setup.msi";
  put(package, "a package");
  const fs::path pending_sig = host(signing::signature_path(package)).string() + own + ".new";
  fs::create_symlink(victim, pending_sig);
  sign(package);
  EXPECT_EQ(signing::verify_package(package, key_), signing::verdict::verified);

  const fs::path key = host(L"C:\\Keys\\other.key");
  const fs::path pending_key = key.string() + own + ".tmp";
  fs::create_symlink(victim, pending_key);
  EXPECT_EQ(signing::make_key_pair(key).size(), 65u);  // the public key's hex digits and a line end

  EXPECT_EQ(content(L"C:\\Private\\victim.txt"), "kept");
  EXPECT_FALSE(fs::exists(fs::symlink_status(pending_sig)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(pending_key)));
}

}  // namespace
