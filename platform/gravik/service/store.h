// The service's files: a record written whole to a temporary file and renamed into place (mode 0600), read
// back with a check of its header. A missing or damaged file reads as absent; the caller keeps its defaults.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "../common/wire.h"

namespace gravik::store {

bool write_file(const std::filesystem::path& file, std::string_view bytes);
std::optional<std::string> read_file(const std::filesystem::path& file, std::size_t limit = 64u << 20);

template <class T>
bool save(const std::filesystem::path& file, const T& value) {
  return write_file(file, "GRVSTORE1\n" + wire::encode(value));
}

template <class T>
bool load(const std::filesystem::path& file, T& value) {
  const auto bytes = read_file(file);
  constexpr std::string_view magic = "GRVSTORE1\n";
  if (!bytes || bytes->compare(0, magic.size(), magic) != 0) return false;
  T v{};
  if (!wire::decode(std::string_view(*bytes).substr(magic.size()), v)) return false;
  value = std::move(v);
  return true;
}

}  // namespace gravik::store
