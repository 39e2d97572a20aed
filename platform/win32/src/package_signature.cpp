// Detached package signatures over libsodium (see platform/package_signature.h).
#include <fcntl.h>
#include <platform/launch_journal.h>
#include <platform/machine.h>
#include <platform/package_signature.h>
#include <platform/paths.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace platform::signing {

namespace fs = std::filesystem;

namespace {

using public_key = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;
using secret_key = std::array<unsigned char, crypto_sign_SECRETKEYBYTES>;
using signature = std::array<unsigned char, crypto_sign_BYTES>;

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<fs::path> host(const std::wstring& windows) {
  const auto mapped = paths::to_host(windows);
  if (mapped.error != 0 || mapped.host.empty()) return std::nullopt;
  return mapped.host;
}

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

struct descriptor {
  int fd = -1;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A new file of this process's own at `temp` for writing (what a crashed run left there, or a link planted at the
// name, is removed first and never written through); -1 when it cannot be made.
int create_own(const fs::path& temp, mode_t mode) {
  ::unlink(temp.c_str());
  return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Reads `size` bytes from the start of the file open at fd; false when fewer come (it shrank meanwhile).
bool read_whole(int fd, unsigned char* into, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = ::pread(fd, into + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// A small file that a check reads whole (a signature, a key) into `into`, which holds `most` bytes: opened without
// following a link and without waiting, so that a link, a FIFO or a device planted at its name is refused at once
// rather than followed or waited on, and read only when it is a regular file of `least` to `most` bytes. Answers
// the number of bytes read.
std::optional<std::size_t> read_small(const fs::path& file, std::size_t least, std::size_t most, unsigned char* into) {
  descriptor in;
  in.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(least) ||
      st.st_size > static_cast<off_t>(most))
    return std::nullopt;
  const auto size = static_cast<std::size_t>(st.st_size);
  if (!read_whole(in.fd, into, size)) return std::nullopt;
  return size;
}

std::string hex(const public_key& key) {
  std::string out(key.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), key.data(), key.size());
  out.resize(key.size() * 2);
  return out + "\n";
}

// The hexadecimal digits of the key, then a line end or none.
constexpr std::size_t public_key_text = 2 * crypto_sign_PUBLICKEYBYTES;

std::optional<public_key> read_public_key(const fs::path& path) {
  std::array<unsigned char, public_key_text + 2> text{};
  const auto read = read_small(path, public_key_text, text.size(), text.data());
  if (!read) return std::nullopt;
  std::size_t size = *read;
  while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) --size;
  public_key key{};
  std::size_t length = 0;
  if (size != public_key_text ||
      sodium_hex2bin(key.data(), key.size(), reinterpret_cast<const char*>(text.data()), size, nullptr, &length,
                     nullptr) != 0 ||
      length != key.size())
    return std::nullopt;
  return key;
}

std::optional<public_key> read_public_key(const std::wstring& file) {
  const auto path = host(file);
  if (!path) return std::nullopt;
  return read_public_key(*path);
}

std::optional<secret_key> read_secret_key(const fs::path& file) {
  secret_key key{};
  if (!read_small(file, key.size(), key.size(), key.data())) {
    sodium_memzero(key.data(), key.size());
    return std::nullopt;
  }
  return key;
}

// Opens a package to be read: without waiting (a FIFO planted at its name is refused at once), a regular file only,
// and refused by its size, before anything of it is read, when it is larger than an installer package can be.
// nullopt when it is open at `in`.
std::optional<verdict> open_package(const std::wstring& package, descriptor& in, struct stat& st) {
  const auto file = host(package);
  if (file) in.fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return verdict::unreadable;
  if (static_cast<std::uint64_t>(st.st_size) > largest_package) return verdict::too_large;
  return std::nullopt;
}

enum class read_end { whole, failed, too_large, not_taken };

// Feeds the bytes of the file open at fd, from its start to its end, through the prehash state in pieces, handing
// each piece to `take` as well (false from it ends the reading). More than `most` bytes end it too: a file that
// grows while it is read is never read for ever.
read_end hash_through(int fd, crypto_sign_state& state, std::uint64_t most,
                      const std::function<bool(const char*, std::size_t)>& take = {}) {
  std::vector<char> buffer(1 << 16);
  for (std::uint64_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return read_end::failed;
    if (got == 0) return read_end::whole;
    at += static_cast<std::uint64_t>(got);
    if (at > most) return read_end::too_large;
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(got));
    if (take && !take(buffer.data(), static_cast<std::size_t>(got))) return read_end::not_taken;
  }
}

verdict refusal(read_end end) { return end == read_end::too_large ? verdict::too_large : verdict::unreadable; }

// Written whole under a name of this process's own, then linked into place: the first maker wins, the others
// read its key.
void make_secret_key_once(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  ::chmod(file.parent_path().c_str(), 0711);
  public_key pk{};
  secret_key sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  const fs::path temp = file.string() + "." + std::to_string(::getpid()) + ".tmp";
  const int fd = create_own(temp, 0600);
  if (fd < 0) {
    sodium_memzero(sk.data(), sk.size());
    throw std::runtime_error("cannot write the key file " + file.string());
  }
  const bool written = ::write(fd, sk.data(), sk.size()) == static_cast<ssize_t>(sk.size()) && ::fsync(fd) == 0;
  ::close(fd);
  sodium_memzero(sk.data(), sk.size());
  if (written) ::link(temp.c_str(), file.c_str());  // fails when another process was first: its key stays
  ::unlink(temp.c_str());
}

std::string public_text(const fs::path& key_file) {
  auto sk = read_secret_key(key_file);
  if (!sk) throw std::runtime_error("cannot read the key file " + key_file.string());
  public_key pk{};
  crypto_sign_ed25519_sk_to_pk(pk.data(), sk->data());
  sodium_memzero(sk->data(), sk->size());
  return hex(pk);
}

}  // namespace

const char* describe(verdict v) {
  switch (v) {
    case verdict::verified:
      return "verified";
    case verdict::unreadable:
      return "the package cannot be read";
    case verdict::no_signature:
      return "the package has no signature";
    case verdict::bad_signature:
      return "the signature does not match the package or was made with another key";
    case verdict::no_key:
      return "the maker's key is missing or damaged";
    case verdict::too_large:
      return "the package is larger than an installer package can be";
  }
  return "unknown";
}

std::wstring signature_path(const std::wstring& package) { return package + L".sig"; }

namespace {

// The package's detached signature, when there is one of the right size.
std::optional<signature> read_signature(const std::wstring& package) {
  const auto sig_file = host(signature_path(package));
  signature sig{};
  if (!sig_file || !read_small(*sig_file, sig.size(), sig.size(), sig.data())) return std::nullopt;
  return sig;
}

// What every check of a package starts with: the maker's key, the package opened to be read (open_package) and its
// signature. nullopt when all three are there; otherwise the verdict that refuses the package.
template <typename KeyFile>
std::optional<verdict> open_checked(const std::wstring& package, const KeyFile& key_file, public_key& key,
                                    descriptor& in, struct stat& st, signature& sig) {
  if (!sodium_ready()) return verdict::no_key;
  const auto read_key = read_public_key(key_file);
  if (!read_key) return verdict::no_key;
  key = *read_key;
  if (const auto refused = open_package(package, in, st)) return refused;
  const auto read_sig = read_signature(package);
  if (!read_sig) return verdict::no_signature;
  sig = *read_sig;
  return std::nullopt;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the bytes whole beside `file` under a name of this process's own (`file`, ".", the process id and `suffix`;
// made afresh by create_own), then moves them over `file` in one step. False, with nothing left beside it, when
// either step fails.
bool put_whole(const fs::path& file, const char* suffix, mode_t mode, const char* data, std::size_t size) {
  const fs::path pending = file.string() + "." + std::to_string(::getpid()) + suffix;
  const int fd = create_own(pending, mode);
  bool written = fd >= 0 && write_all(fd, data, size);
  if (fd >= 0) written = ::close(fd) == 0 && written;
  if (written && ::rename(pending.c_str(), file.c_str()) == 0) return true;
  ::unlink(pending.c_str());
  return false;
}

}  // namespace

verdict verify_package(const std::wstring& package, const std::wstring& public_key_file) {
  public_key key{};
  descriptor in;
  struct stat st {};
  signature sig{};
  if (const auto refused = open_checked(package, public_key_file, key, in, st, sig)) return *refused;
  crypto_sign_state state;
  crypto_sign_init(&state);
  const read_end end = hash_through(in.fd, state, largest_package);
  if (end != read_end::whole) return refusal(end);
  return crypto_sign_final_verify(&state, sig.data(), key.data()) == 0 ? verdict::verified : verdict::bad_signature;
}

verdict verify_into_copy(const std::wstring& package, const std::wstring& public_key_file, const std::wstring& copy) {
  const auto target = host(copy);
  const auto sig_target = host(signature_path(copy));
  if (!target || !sig_target) throw std::runtime_error("cannot write the copy " + narrow(copy));
  public_key key{};
  descriptor in;
  struct stat st {};
  signature sig{};
  if (const auto refused = open_checked(package, public_key_file, key, in, st, sig)) return *refused;

  descriptor out;
  out.fd = ::open(target->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  (st.st_mode & S_IXUSR) ? 0700 : 0600);
  if (out.fd < 0) throw std::runtime_error("cannot write the copy " + narrow(copy));
  crypto_sign_state state;
  crypto_sign_init(&state);
  const read_end end = hash_through(in.fd, state, largest_package, [&](const char* piece, std::size_t size) {
    return write_all(out.fd, piece, size);
  });
  bool written = end != read_end::not_taken;
  verdict result = end == read_end::whole ? verdict::verified : refusal(end);
  written = ::close(out.fd) == 0 && written;
  out.fd = -1;
  if (written && result == verdict::verified && crypto_sign_final_verify(&state, sig.data(), key.data()) != 0)
    result = verdict::bad_signature;
  if (written && result == verdict::verified) {
    // The signature goes beside the copy: whatever opens the copy can check it over what it reads.
    out.fd = ::open(sig_target->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    written = out.fd >= 0 && write_all(out.fd, reinterpret_cast<const char*>(sig.data()), sig.size());
    if (out.fd >= 0) written = ::close(out.fd) == 0 && written;
    out.fd = -1;
    if (!written) ::unlink(sig_target->c_str());
  }
  if (!written || result != verdict::verified) {
    ::unlink(target->c_str());
    if (!written) throw std::runtime_error("cannot write the copy " + narrow(copy));
    return result;
  }
  if (launch::requires_elevation(package)) launch::set_requires_elevation(copy, true);
  return result;
}

package_bytes::~package_bytes() { reset(); }

package_bytes::package_bytes(package_bytes&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

package_bytes& package_bytes::operator=(package_bytes&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void package_bytes::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

verdict read_verified(const std::wstring& package, const fs::path& public_key_file, package_bytes& bytes) {
  bytes.reset();
  public_key key{};
  descriptor in;
  struct stat st {};
  signature sig{};
  if (const auto refused = open_checked(package, public_key_file, key, in, st, sig)) return *refused;
  // The bytes go straight to the memory file the installer's database is read from: the package is held once.
  descriptor memory;
  memory.fd = ::memfd_create("installer package", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memory.fd < 0) return verdict::unreadable;
  crypto_sign_state state;
  crypto_sign_init(&state);
  const read_end end = hash_through(in.fd, state, largest_package, [&](const char* piece, std::size_t size) {
    return write_all(memory.fd, piece, size);
  });
  if (end != read_end::whole) return refusal(end);
  if (crypto_sign_final_verify(&state, sig.data(), key.data()) != 0) return verdict::bad_signature;
  // Sealed before anyone is given it: neither this process nor another that reaches it can change the bytes.
  if (::fcntl(memory.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return verdict::unreadable;
  bytes.fd_ = std::exchange(memory.fd, -1);
  return verdict::verified;
}

verdict verify_descriptor(int fd, const std::wstring& file, const fs::path& public_key_file) {
  if (!sodium_ready()) return verdict::no_key;
  const auto key = read_public_key(public_key_file);
  if (!key) return verdict::no_key;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return verdict::unreadable;
  // The signature file itself, never what a link planted in its place points to.
  const auto sig = read_signature(file);
  if (!sig) return verdict::no_signature;
  crypto_sign_state state;
  crypto_sign_init(&state);
  if (hash_through(fd, state, UINT64_MAX) != read_end::whole) return verdict::unreadable;
  return crypto_sign_final_verify(&state, sig->data(), key->data()) == 0 ? verdict::verified : verdict::bad_signature;
}

fs::path update_source_key_path() { return machine::root() / "keys" / "update-source.key"; }
fs::path trusted_publisher_key_path() { return machine::root() / "keys" / "update-source.pub"; }

std::string make_update_source_keys() {
  if (!sodium_ready()) throw std::runtime_error("libsodium cannot be initialised");
  const fs::path file = update_source_key_path();
  if (!read_secret_key(file)) make_secret_key_once(file);
  const std::string text = public_text(file);
  // The public key beside the pair, written whole under a name of this process's own and moved into place.
  const fs::path trusted = trusted_publisher_key_path();
  std::string present(text.size(), '\0');
  if (read_small(trusted, text.size(), text.size(), reinterpret_cast<unsigned char*>(present.data())) != text.size() ||
      present != text) {
    if (!put_whole(trusted, ".tmp", 0644, text.data(), text.size()))
      throw std::runtime_error("cannot write the key file " + trusted.string());
  }
  return text;
}

std::string make_key_pair(const fs::path& key_file) {
  if (!sodium_ready()) throw std::runtime_error("libsodium cannot be initialised");
  std::error_code ec;
  fs::remove(key_file, ec);
  make_secret_key_once(key_file);
  return public_text(key_file);
}

void sign_package(const std::wstring& package, const fs::path& key_file) {
  if (!sodium_ready()) throw std::runtime_error("libsodium cannot be initialised");
  auto sk = read_secret_key(key_file);
  if (!sk) throw std::runtime_error("cannot read the key file " + key_file.string());
  const auto sig_file = host(signature_path(package));
  descriptor in;
  struct stat st {};
  crypto_sign_state state;
  crypto_sign_init(&state);
  if (!sig_file || open_package(package, in, st) || hash_through(in.fd, state, largest_package) != read_end::whole) {
    sodium_memzero(sk->data(), sk->size());
    throw std::runtime_error("cannot read the package " + narrow(package));
  }
  signature sig{};
  crypto_sign_final_create(&state, sig.data(), nullptr, sk->data());
  sodium_memzero(sk->data(), sk->size());
  // Put whole beside the package under a name of its own, then moved over the old signature in one step.
  if (!put_whole(*sig_file, ".new", 0644, reinterpret_cast<const char*>(sig.data()), sig.size()))
    throw std::runtime_error("cannot write the signature of " + narrow(package));
}

}  // namespace platform::signing
