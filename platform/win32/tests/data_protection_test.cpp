// CryptProtectData / CryptUnprotectData: round trips per scope, and every kind of bad blob failing.
#include <dpapi.h>
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <platform/machine.h>
#include <platform/testing/test_machine.h>
#include <sys/stat.h>
#include <winerror.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// Points into the string's own buffer without copying, so the string must outlive the blob and
// must not be resized while it is in use.
DATA_BLOB blob_of(std::string& bytes) {
  return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
}

// The API allocates the output buffer, so its bytes are copied into a string first and the buffer
// is then released with LocalFree.
std::string take(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

// The default extra entropy for protect and unprotect. A blob sealed with it opens only with the
// same bytes, and a one-character change fails in bad_blobs_fail_with_invalid_data.
std::string entropy_text = "FWjH4BK";

// Protects with the configuration files' parameters (or others).
std::string protect(std::string data, DWORD flags = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE,
                    std::string* entropy = &entropy_text, const wchar_t* description = L"Configuration data") {
  // The data is taken by value so that blob_of has a mutable buffer to point into.
  DATA_BLOB in = blob_of(data), out{};
  DATA_BLOB e{};
  if (entropy) e = blob_of(*entropy);
  EXPECT_TRUE(CryptProtectData(&in, description, entropy ? &e : nullptr, nullptr, nullptr, flags, &out));
  return take(out);
}

// The data, or nullopt with the last error.
std::optional<std::string> unprotect(std::string blob, std::string* entropy = &entropy_text,
                                     std::wstring* description = nullptr) {
  DATA_BLOB in = blob_of(blob), out{};
  DATA_BLOB e{};
  if (entropy) e = blob_of(*entropy);
  LPWSTR text = nullptr;
  // The description is asked for only when the caller passes somewhere to put it; a null entropy
  // pointer means no entropy at all.
  if (!CryptUnprotectData(&in, description ? &text : nullptr, entropy ? &e : nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::nullopt;
  if (description) {
    *description = text;
    LocalFree(text);
  }
  return take(out);
}

}  // namespace

class data_protection : public platform::testing::machine_test {};

TEST_F(data_protection, round_trips_with_description_in_both_scopes) {
  // The explicit length of 13 keeps the embedded NUL and the 0xff byte, and 100000 extra bytes
  // give a large input.
  const std::string data = std::string("<xml>\0binary\xff", 13) + std::string(100000, 'x');
  // Machine scope with the UI forbidden, then user scope with no flags.
  for (DWORD flags : {DWORD(CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE), DWORD(0)}) {
    const std::string blob = protect(data, flags, &entropy_text, L"Configuration data \U0001F600");
    EXPECT_EQ(blob.find("binary"), std::string::npos) << "sealed";
    std::wstring description;
    EXPECT_EQ(unprotect(blob, &entropy_text, &description), data);
    EXPECT_EQ(description, L"Configuration data \U0001F600");
  }
  // Empty data round-trips with neither entropy nor description, while the empty blob in
  // bad_blobs_fail_with_invalid_data must fail.
  EXPECT_EQ(unprotect(protect("", 5, nullptr, nullptr), nullptr), "") << "empty data is fine, empty blobs are not";
  EXPECT_NE(protect("same"), protect("same")) << "a fresh nonce each time";
}

TEST_F(data_protection, key_files_belong_to_their_owner_only) {
  protect("a");
  protect("a", 0);
  // The null entry stands for the user-scope key, named after the current user. Each protect call
  // above ensures one of the two keys exists.
  for (const char* name : {static_cast<const char*>("machine.key"), static_cast<const char*>(nullptr)}) {
    const std::string file =
        (machine_root() / "keys" / (name ? std::string(name) : "user-" + platform::machine::user_name() + ".key"))
            .string();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    EXPECT_EQ(st.st_size, 32);
  }
}

TEST_F(data_protection, bad_blobs_fail_with_invalid_data) {
  const std::string good = protect("secret settings");
  std::string wrong_entropy = "FWjH4BX";
  std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""}, {"short", good.substr(0, 20)}, {"cut", good.substr(0, good.size() - 1)}, {"longer", good + "x"}};
  // Flips the first byte, two early ones, the middle one and the last one; XOR with 0x01 changes
  // only the lowest bit.
  for (size_t at : {size_t(0), size_t(4), size_t(10), good.size() / 2, good.size() - 1}) {
    std::string t = good;
    t[at] = static_cast<char>(t[at] ^ 0x01);
    cases.emplace_back("flipped byte", t);
  }
  for (const auto& [what, blob] : cases) {
    // Cleared so that a stale error cannot satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(unprotect(blob)) << what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << what;
  }
  EXPECT_FALSE(unprotect(good, &wrong_entropy));
  EXPECT_FALSE(unprotect(good, nullptr));
  // The untouched blob still opens, which shows the failures above came from the edits.
  EXPECT_EQ(unprotect(good), "secret settings");
}

TEST_F(data_protection, blob_of_another_machine_fails) {
  const std::string blob = protect("for this machine only");
  {
    // Another machine with its own root is in effect only inside this scope. Once it ends, the
    // original machine and its key are back.
    platform::testing::scoped_machine other;
    EXPECT_FALSE(unprotect(blob));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_FALSE(std::filesystem::exists(other.root() / "keys" / "machine.key")) << "unprotect never makes a key";
  }
  EXPECT_TRUE(unprotect(blob));
}

TEST_F(data_protection, null_arguments) {
  DATA_BLOB out{};
  // A null input blob is rejected with ERROR_INVALID_PARAMETER, and so is a null output blob
  // below.
  EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  std::string d = "x";
  DATA_BLOB in = blob_of(d);
  EXPECT_FALSE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
