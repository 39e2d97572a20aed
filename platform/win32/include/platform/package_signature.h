// Detached signatures of the packages an update source serves (installer packages above all): what Windows does
// with a signed package and the maker's certificate, done here with Ed25519 (libsodium).
//
// The signature of a package is the file beside it named as the package with ".sig" added: the 64 bytes of an
// Ed25519ph signature (prehashed Ed25519: libsodium's crypto_sign_init/update/final), made over the package's
// bytes with the update source's secret key, so that a package of any size is read once in pieces. A public key
// file holds the 32 bytes of the key as 64 hexadecimal digits (a line end may follow).
//
// Signature and key files are read through one descriptor opened without following a link and without waiting:
// anything at their names but a regular file of their size (a link, a FIFO, a device) is refused at once, never
// waited on. A package is opened the same way and read only when it is a regular file of at most largest_package
// bytes; a larger one is refused before anything of it is read.
//
// The machine's update source has a key pair of its own: the secret key is $MACHINE_ROOT/keys/update-source.key
// (mode 0600: readable by the account the update service runs under, its owner, only), made once by
// make_update_source_keys, which also puts its public key beside it ($MACHINE_ROOT/keys/update-source.pub): the
// machine's trusted publisher, whose signature the machine's Windows Installer asks of every package it opens.
// Setup installs the same public key with the product as the maker's key. sign-package (platform/programs/signing)
// signs a package with it.
//
// Files are given by their Windows paths. Any thread may call these; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform::signing {

// The largest package read: a Windows Installer database is a compound file, which cannot be larger than 2 GiB.
inline constexpr std::uint64_t largest_package = std::uint64_t{1} << 31;

enum class verdict {
  verified,       // the signature is the key's over exactly these bytes
  unreadable,     // the package cannot be read (or is no regular file)
  no_signature,   // no signature file, or one that is not a regular file of 64 bytes
  bad_signature,  // a signature of other bytes or of another key
  no_key,         // the public key file is missing or not a key
  too_large,      // more than largest_package bytes: refused before it is read
};
// "verified", "the package cannot be read", "the package has no signature", "the signature does not match the
// package or was made with another key", "the maker's key is missing or damaged", "the package is larger than an
// installer package can be".
const char* describe(verdict v);

// The signature file of a package: the package's path with ".sig" added.
std::wstring signature_path(const std::wstring& package);

// Checks the package's detached signature against the public key in public_key_file.
verdict verify_package(const std::wstring& package, const std::wstring& public_key_file);

// Checks the package's signature while copying it to `copy` (a Windows path not yet taken, in a folder of the
// caller's own), so that what is opened afterwards is exactly what was checked: the package is read once, through
// one open handle, and each piece is hashed as it is written. The copy is its owner's only (mode 0600, 0700 when the
// package can be run) and carries the package's mark of needing administrator rights (platform/launch_journal.h),
// as a manifest inside the package would travel with it; the signature checked goes beside it (signature_path of
// the copy, mode 0600), as a signature inside the package would. On any verdict but verified nothing is left at
// `copy`. Throws std::runtime_error when the copy or its signature cannot be written (a name taken, the disk full).
verdict verify_into_copy(const std::wstring& package, const std::wstring& public_key_file, const std::wstring& copy);

// A package's bytes in a memory file of this process's own, sealed: nothing can change them any more. Move-only; the
// memory file goes with it.
class package_bytes {
 public:
  package_bytes() = default;
  ~package_bytes();
  package_bytes(package_bytes&& other) noexcept;
  package_bytes& operator=(package_bytes&& other) noexcept;
  package_bytes(const package_bytes&) = delete;
  package_bytes& operator=(const package_bytes&) = delete;

  // The memory file's descriptor (close-on-exec; still this object's), -1 when there is none.
  int descriptor() const { return fd_; }
  void reset();

 private:
  friend verdict read_verified(const std::wstring&, const std::filesystem::path&, package_bytes&);
  int fd_ = -1;
};

// Reads the package once, through one open handle, into a memory file (so that it is held in memory once), checking
// its signature over exactly the bytes read against the public key in the host file public_key_file: what is read
// from `bytes` afterwards is what was checked, whatever becomes of the package's file meanwhile. On any verdict but
// verified `bytes` is left empty.
verdict read_verified(const std::wstring& package, const std::filesystem::path& public_key_file, package_bytes& bytes);

// Checks the signature of the file open at `fd` (read from its start to its end through that descriptor) against
// the public key in the host file public_key_file; the signature is read from signature_path(file) without
// following a link. What is then done through the same descriptor is done with exactly the bytes checked. A program
// started this way is not held to largest_package.
verdict verify_descriptor(int fd, const std::wstring& file, const std::filesystem::path& public_key_file);

// The update source's secret key file (a host path under the machine's root).
std::filesystem::path update_source_key_path();
// Its public key file beside it, the machine's trusted publisher's key (a host path under the machine's root).
std::filesystem::path trusted_publisher_key_path();
// Makes the update source's key pair once (an existing one is kept; racing callers end up with the same), writes
// its public key file (trusted_publisher_key_path) and answers the public key as that file's text. Throws
// std::runtime_error when it cannot be made, read or written.
std::string make_update_source_keys();
// Writes the package's signature file with the secret key in key_file (default: the update source's). Throws
// std::runtime_error with a message when the package or the key cannot be read or the signature not written.
void sign_package(const std::wstring& package, const std::filesystem::path& key_file = update_source_key_path());

// A key pair that is not the machine's (for checks that a foreign signature is refused): the secret key goes to
// key_file (mode 0600), the answer is the public key file's text.
std::string make_key_pair(const std::filesystem::path& key_file);

}  // namespace platform::signing
