/*
 * Streams a file through an md5 in 8192-byte reads until a read returns zero bytes. The file is
 * opened while others may still read or write it, and a failure to open or to read gives no
 * digest.
 */
#include <windows.h>

#include "foundation/md5.h"

namespace replay {

std::optional<md5> md5::from_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  md5 digest;
  char block[8192];
  DWORD read = 0;
  bool ok;
  while ((ok = ReadFile(file, block, sizeof block, &read, nullptr) != FALSE) && read > 0) digest.update(block, read);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return digest;
}

}  // namespace replay
