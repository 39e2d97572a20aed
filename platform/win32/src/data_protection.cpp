// CryptProtectData / CryptUnprotectData over libsodium secretbox (see dpapi.h).
#include <dpapi.h>
#include <errhandlingapi.h>
#include <fcntl.h>
#include <platform/machine.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winerror.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr unsigned char magic[4] = {'D', 'P', 'B', '1'};
// Blob layout: four magic bytes, one scope byte (1 for machine, 0 for user), then the nonce; the
// MAC and the ciphertext start at header_size.
constexpr size_t header_size = sizeof(magic) + 1 + crypto_secretbox_NONCEBYTES;
using key_bytes = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// sodium_init runs once per process. A failure is remembered, and every later protect or unprotect
// call then fails with ERROR_ACCESS_DENIED.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Machine scope uses one shared key file under the machine root's keys folder. User scope uses one
// file per user name.
fs::path key_file(bool machine_scope) {
  const fs::path folder = platform::machine::root() / "keys";
  return folder / (machine_scope ? std::string("machine.key") : "user-" + platform::machine::user_name() + ".key");
}

// Returns nothing when the file cannot be opened or a single read yields fewer bytes than a key.
std::optional<key_bytes> read_key(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  key_bytes key{};
  const ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(key.size())) return std::nullopt;
  return key;
}

// Makes the key file once: written whole under a temporary name, then linked into place, so that a racing
// process either wins or reads the winner's key.
std::optional<key_bytes> make_key(const fs::path& file) {
  std::error_code ec;
  // Folder errors are ignored here; a failure shows up when the temporary file cannot be opened.
  // Mode 0711 lets other users pass through the folder but not list it.
  fs::create_directories(file.parent_path(), ec);
  ::chmod(file.parent_path().c_str(), 0711);
  key_bytes key{};
  randombytes_buf(key.data(), key.size());
  // The process id in the temporary name makes two processes racing to create the key write
  // different temporary files.
  const fs::path temp = file.string() + "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  // The key counts as written only if every byte went out and fsync succeeded. Otherwise nothing
  // is linked, and read_key below finds a file only if another process made one.
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (written) ::link(temp.c_str(), file.c_str());  // fails when another process was first: take its key
  ::unlink(temp.c_str());
  sodium_memzero(key.data(), key.size());
  // The key is read back from the linked file instead of being returned from memory, so the
  // winning and losing processes end up with the same key.
  return read_key(file);
}

// The key of one scope and entropy: a keyed hash of the entropy under the scope's key file.
std::optional<key_bytes> derive_key(bool machine_scope, const DATA_BLOB* entropy, bool create) {
  const fs::path file = key_file(machine_scope);
  auto master = read_key(file);
  // Only protecting creates a key. Unprotect passes create=false, so a missing key file fails
  // instead of producing a fresh key that no existing blob was sealed under.
  if (!master && create) master = make_key(file);
  if (!master) return std::nullopt;
  key_bytes key{};
  crypto_generichash_state state;
  // The master key keys a crypto_generichash whose output is secretbox-sized. The context string
  // is hashed with its terminating NUL, because sizeof counts it.
  crypto_generichash_init(&state, master->data(), master->size(), key.size());
  static const char context[] = "data protection";
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(context), sizeof(context));
  // Null or empty entropy adds nothing, so it derives the same key as passing no entropy.
  if (entropy && entropy->pbData && entropy->cbData)
    crypto_generichash_update(&state, entropy->pbData, entropy->cbData);
  crypto_generichash_final(&state, key.data(), key.size());
  sodium_memzero(master->data(), master->size());
  return key;
}

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Little-endian: 0x01020304 is stored as the bytes 04 03 02 01, and get_u32 reads them back the
// same way.
void put_u32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

std::uint32_t get_u32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Output buffers come from malloc, so callers release them with free. A zero size still allocates
// one byte, so a null result means only that allocation failed.
BYTE* local_copy(const unsigned char* data, size_t size) {
  BYTE* out = static_cast<BYTE*>(std::malloc(size ? size : 1));
  if (out && size) std::memcpy(out, data, size);
  return out;
}

}  // namespace

BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, void*,
                      CRYPTPROTECT_PROMPTSTRUCT*, DWORD dwFlags, DATA_BLOB* pDataOut) {
  // A zero-length input may have a null pointer; a nonzero length needs data.
  if (!pDataIn || !pDataOut || (pDataIn->cbData && !pDataIn->pbData)) return fail(ERROR_INVALID_PARAMETER);
  if (!sodium_ready()) return fail(ERROR_ACCESS_DENIED);
  const bool machine_scope = dwFlags & CRYPTPROTECT_LOCAL_MACHINE;
  auto key = derive_key(machine_scope, pOptionalEntropy, true);
  if (!key) return fail(ERROR_ACCESS_DENIED);

  // Sealed part: description length in UTF-16 units, the description as UTF-16LE, the data.
  std::vector<unsigned char> plain;
  std::vector<std::uint16_t> units;
  // A null description gives zero units. Each character at or above 0x10000 becomes a surrogate
  // pair; for example U+1F600 gives 0xD83D then 0xDE00.
  for (const WCHAR* p = szDataDescr; p && *p; ++p) {
    const auto c = static_cast<std::uint32_t>(*p);
    if (c >= 0x10000) {
      units.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(c));
    }
  }
  // The plaintext is a 4-byte little-endian unit count, two bytes per unit, then the caller's
  // data. Description "ab" with 3 data bytes gives 4 + 4 + 3 = 11 bytes.
  put_u32(plain, static_cast<std::uint32_t>(units.size()));
  for (auto u : units) {
    plain.push_back(static_cast<unsigned char>(u));
    plain.push_back(static_cast<unsigned char>(u >> 8));
  }
  plain.insert(plain.end(), pDataIn->pbData, pDataIn->pbData + pDataIn->cbData);

  // The blob is header, then MAC, then ciphertext; crypto_secretbox_easy writes the MAC and
  // ciphertext together at header_size.
  std::vector<unsigned char> blob(header_size + crypto_secretbox_MACBYTES + plain.size());
  std::memcpy(blob.data(), magic, sizeof(magic));
  blob[4] = machine_scope ? 1 : 0;
  unsigned char* nonce = blob.data() + 5;
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(blob.data() + header_size, plain.data(), plain.size(), nonce, key->data());
  // The key and the plaintext are wiped before the result is copied out.
  sodium_memzero(key->data(), key->size());
  sodium_memzero(plain.data(), plain.size());

  pDataOut->pbData = local_copy(blob.data(), blob.size());
  if (!pDataOut->pbData) return fail(ERROR_NOT_ENOUGH_MEMORY);
  pDataOut->cbData = static_cast<DWORD>(blob.size());
  return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy, void*,
                        CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB* pDataOut) {
  if (!pDataIn || !pDataOut || (pDataIn->cbData && !pDataIn->pbData)) return fail(ERROR_INVALID_PARAMETER);
  if (!sodium_ready()) return fail(ERROR_ACCESS_DENIED);
  const size_t size = pDataIn->cbData;
  const unsigned char* in = pDataIn->pbData;
  // The smallest accepted blob holds the header, the MAC and the 4-byte unit count. The scope byte
  // may only be 0 or 1.
  if (size < header_size + crypto_secretbox_MACBYTES + 4 || std::memcmp(in, magic, sizeof(magic)) != 0 || in[4] > 1)
    return fail(ERROR_INVALID_DATA);
  // The scope is the blob's own: a machine-scope blob opens for every user, whatever flags the caller gives.
  auto key = derive_key(in[4] == 1, pOptionalEntropy, false);
  // A missing key file is reported as invalid data, not as denied access.
  if (!key) return fail(ERROR_INVALID_DATA);
  std::vector<unsigned char> plain(size - header_size - crypto_secretbox_MACBYTES);
  const int opened =
      crypto_secretbox_open_easy(plain.data(), in + header_size, size - header_size, in + 5, key->data());
  sodium_memzero(key->data(), key->size());
  // A wrong key, wrong entropy or altered bytes all fail authentication here, and nothing is
  // returned.
  if (opened != 0) return fail(ERROR_INVALID_DATA);

  const std::uint32_t units = get_u32(plain.data());
  // The count must fit in the bytes after it: 11 plaintext bytes allow at most (11 - 4) / 2 = 3
  // units. Dividing instead of multiplying units by 2 keeps the check from overflowing.
  if (units > (plain.size() - 4) / 2) return fail(ERROR_INVALID_DATA);
  const size_t data_at = 4 + size_t(units) * 2;
  if (ppszDataDescr) {
    std::wstring description;
    for (size_t i = 0; i < units; ++i) {
      // A high surrogate followed by a low one is recombined into one character. An unpaired
      // surrogate is kept as a single unit.
      std::uint32_t u = plain[4 + 2 * i] | plain[5 + 2 * i] << 8;
      if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
        const std::uint32_t low = plain[6 + 2 * i] | plain[7 + 2 * i] << 8;
        if (low >= 0xDC00 && low < 0xE000) {
          u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      description.push_back(static_cast<WCHAR>(u));
    }
    // The description is malloc'ed and NUL-terminated, and the caller frees it.
    auto* text = static_cast<LPWSTR>(std::malloc((description.size() + 1) * sizeof(WCHAR)));
    if (!text) return fail(ERROR_NOT_ENOUGH_MEMORY);
    std::wmemcpy(text, description.c_str(), description.size() + 1);
    *ppszDataDescr = text;
  }
  pDataOut->pbData = local_copy(plain.data() + data_at, plain.size() - data_at);
  sodium_memzero(plain.data(), plain.size());
  // If the data copy fails, the description already handed out is freed, so a failed call leaves
  // no output to release.
  if (!pDataOut->pbData) {
    if (ppszDataDescr) {
      std::free(*ppszDataDescr);
      *ppszDataDescr = nullptr;
    }
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  pDataOut->cbData = static_cast<DWORD>(plain.size() - data_at);
  return TRUE;
}
