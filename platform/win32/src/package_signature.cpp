// Detached package signatures over libsodium (see platform/package_signature.h).
#include <fcntl.h>
#include <platform/launch_journal.h>
#include <platform/machine.h>
#include <platform/package_signature.h>
#include <platform/paths.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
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

std::optional<std::string> read_small(const fs::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(limit + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > limit) return std::nullopt;
  return bytes;
}

std::string hex(const public_key& key) {
  std::string out(key.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), key.data(), key.size());
  out.resize(key.size() * 2);
  return out + "\n";
}

std::optional<public_key> read_public_key(const fs::path& path) {
  auto text = read_small(path, 2 * crypto_sign_PUBLICKEYBYTES + 2);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  public_key key{};
  std::size_t length = 0;
  if (text->size() != 2 * key.size() ||
      sodium_hex2bin(key.data(), key.size(), text->data(), text->size(), nullptr, &length, nullptr) != 0 ||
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
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  secret_key key{};
  const ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(key.size())) {
    sodium_memzero(key.data(), key.size());
    return std::nullopt;
  }
  return key;
}

// The package's bytes through the prehash state, in pieces; false when it cannot be read to its end.
bool hash_file(const fs::path& file, crypto_sign_state& state) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0) crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), got);
  }
  return in.eof() && !in.bad();
}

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
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
  }
  return "unknown";
}

std::wstring signature_path(const std::wstring& package) { return package + L".sig"; }

namespace {

// The package's detached signature, when there is one of the right size.
std::optional<signature> read_signature(const std::wstring& package) {
  const auto sig_file = host(signature_path(package));
  const auto sig_bytes = sig_file ? read_small(*sig_file, crypto_sign_BYTES) : std::nullopt;
  if (!sig_bytes || sig_bytes->size() != crypto_sign_BYTES) return std::nullopt;
  signature sig{};
  std::copy(sig_bytes->begin(), sig_bytes->end(), sig.begin());
  return sig;
}

}  // namespace

verdict verify_package(const std::wstring& package, const std::wstring& public_key_file) {
  if (!sodium_ready()) return verdict::no_key;
  const auto key = read_public_key(public_key_file);
  if (!key) return verdict::no_key;
  const auto file = host(package);
  if (!file || !std::ifstream(*file, std::ios::binary)) return verdict::unreadable;
  const auto sig = read_signature(package);
  if (!sig) return verdict::no_signature;
  crypto_sign_state state;
  crypto_sign_init(&state);
  if (!hash_file(*file, state)) return verdict::unreadable;
  return crypto_sign_final_verify(&state, sig->data(), key->data()) == 0 ? verdict::verified : verdict::bad_signature;
}

namespace {

struct descriptor {
  int fd = -1;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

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

}  // namespace

verdict verify_into_copy(const std::wstring& package, const std::wstring& public_key_file, const std::wstring& copy) {
  if (!sodium_ready()) return verdict::no_key;
  const auto key = read_public_key(public_key_file);
  if (!key) return verdict::no_key;
  const auto target = host(copy);
  if (!target) throw std::runtime_error("cannot write the copy " + narrow(copy));
  const auto file = host(package);
  descriptor in;
  if (file) in.fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);  // a FIFO never stalls
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return verdict::unreadable;
  const auto checked_sig = read_signature(package);
  if (!checked_sig) return verdict::no_signature;
  const signature& sig = *checked_sig;
  const auto sig_target = host(signature_path(copy));
  if (!sig_target) throw std::runtime_error("cannot write the copy " + narrow(copy));

  descriptor out;
  out.fd = ::open(target->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  (st.st_mode & S_IXUSR) ? 0700 : 0600);
  if (out.fd < 0) throw std::runtime_error("cannot write the copy " + narrow(copy));
  crypto_sign_state state;
  crypto_sign_init(&state);
  std::vector<char> buffer(1 << 16);
  verdict result = verdict::verified;
  bool written = true;
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) result = verdict::unreadable;
    if (got <= 0) break;
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(got));
    if (!(written = write_all(out.fd, buffer.data(), static_cast<std::size_t>(got)))) break;
  }
  written = written && ::close(out.fd) == 0;
  out.fd = -1;
  if (written && result == verdict::verified && crypto_sign_final_verify(&state, sig.data(), key->data()) != 0)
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

verdict read_verified(const std::wstring& package, const fs::path& public_key_file, std::string& bytes) {
  bytes.clear();
  if (!sodium_ready()) return verdict::no_key;
  const auto key = read_public_key(public_key_file);
  if (!key) return verdict::no_key;
  const auto file = host(package);
  descriptor in;
  if (file) in.fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);  // a FIFO never stalls
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return verdict::unreadable;
  const auto sig = read_signature(package);
  if (!sig) return verdict::no_signature;
  crypto_sign_state state;
  crypto_sign_init(&state);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      bytes.clear();
      return verdict::unreadable;
    }
    if (got == 0) break;
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(got));
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (crypto_sign_final_verify(&state, sig->data(), key->data()) != 0) {
    bytes.clear();
    return verdict::bad_signature;
  }
  return verdict::verified;
}

verdict verify_descriptor(int fd, const std::wstring& file, const fs::path& public_key_file) {
  if (!sodium_ready()) return verdict::no_key;
  const auto key = read_public_key(public_key_file);
  if (!key) return verdict::no_key;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return verdict::unreadable;
  // The signature file itself, never what a link planted in its place points to.
  const auto sig_file = host(signature_path(file));
  descriptor sig_fd;
  if (sig_file) sig_fd.fd = ::open(sig_file->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  struct stat sig_st {};
  if (sig_fd.fd < 0 || ::fstat(sig_fd.fd, &sig_st) != 0 || !S_ISREG(sig_st.st_mode) ||
      sig_st.st_size != static_cast<off_t>(crypto_sign_BYTES))
    return verdict::no_signature;
  signature sig{};
  if (::pread(sig_fd.fd, sig.data(), sig.size(), 0) != static_cast<ssize_t>(sig.size())) return verdict::no_signature;
  crypto_sign_state state;
  crypto_sign_init(&state);
  std::vector<char> buffer(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return verdict::unreadable;
    if (got == 0) break;
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(got));
    at += got;
  }
  return crypto_sign_final_verify(&state, sig.data(), key->data()) == 0 ? verdict::verified : verdict::bad_signature;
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
  if (read_small(trusted, text.size()) != text) {
    const fs::path temp = trusted.string() + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool written = fd >= 0 && write_all(fd, text.data(), text.size());
    if (fd >= 0) written = ::close(fd) == 0 && written;
    if (!written || ::rename(temp.c_str(), trusted.c_str()) != 0) {
      ::unlink(temp.c_str());
      throw std::runtime_error("cannot write the key file " + trusted.string());
    }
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
  const auto file = host(package);
  const auto sig_file = host(signature_path(package));
  crypto_sign_state state;
  crypto_sign_init(&state);
  if (!file || !sig_file || !hash_file(*file, state)) {
    sodium_memzero(sk->data(), sk->size());
    throw std::runtime_error("cannot read the package " + narrow(package));
  }
  signature sig{};
  crypto_sign_final_create(&state, sig.data(), nullptr, sk->data());
  sodium_memzero(sk->data(), sk->size());
  // Put whole beside the package under a name of its own, then moved over the old signature in one step.
  const fs::path pending = sig_file->string() + "." + std::to_string(::getpid()) + ".new";
  {
    std::ofstream out(pending, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sig.data()), static_cast<std::streamsize>(sig.size()));
    if (!out.flush()) throw std::runtime_error("cannot write the signature of " + narrow(package));
  }
  std::error_code ec;
  fs::rename(pending, *sig_file, ec);
  if (ec) {
    fs::remove(pending, ec);
    throw std::runtime_error("cannot write the signature of " + narrow(package));
  }
}

}  // namespace platform::signing
