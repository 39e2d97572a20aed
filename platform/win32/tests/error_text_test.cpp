// The system's error texts through FormatMessage.
#include <errhandlingapi.h>
#include <winerror.h>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr DWORD system_flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

std::string text_of(DWORD code, DWORD language = 0) {
  char buffer[512];
  const DWORD n = FormatMessageA(system_flags, nullptr, code, language, buffer, sizeof(buffer), nullptr);
  return std::string(buffer, n);
}

TEST(FormatMessage, EveryCodeOfTheHeaderHasAnEnglishLine) {
  // Every code of winerror.h; a code added there belongs here and in the table of texts.
  const DWORD codes[] = {
      ERROR_SUCCESS, ERROR_INVALID_FUNCTION, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_TOO_MANY_OPEN_FILES,
      ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_DATA, ERROR_OUTOFMEMORY,
      ERROR_NOT_SAME_DEVICE, ERROR_NO_MORE_FILES, ERROR_NOT_READY, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION,
      ERROR_HANDLE_EOF, ERROR_NOT_SUPPORTED, ERROR_FILE_EXISTS, ERROR_INVALID_PARAMETER, ERROR_BROKEN_PIPE,
      ERROR_DISK_FULL, ERROR_CALL_NOT_IMPLEMENTED, ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_NAME, ERROR_MOD_NOT_FOUND,
      ERROR_PROC_NOT_FOUND, ERROR_NEGATIVE_SEEK, ERROR_DIR_NOT_EMPTY, ERROR_BAD_PATHNAME, ERROR_ALREADY_EXISTS,
      ERROR_ENVVAR_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE, ERROR_MORE_DATA, WAIT_TIMEOUT, ERROR_NO_MORE_ITEMS,
      ERROR_DIRECTORY, ERROR_NOT_OWNER, ERROR_PARTIAL_COPY, ERROR_MR_MID_NOT_FOUND, ERROR_PIPE_CONNECTED,
      ERROR_ABANDONED_WAIT_0, ERROR_ELEVATION_REQUIRED, ERROR_IO_PENDING, ERROR_NOACCESS, ERROR_CANTOPEN,
      ERROR_CANTREAD, ERROR_CANTWRITE, ERROR_REGISTRY_CORRUPT, ERROR_KEY_DELETED, ERROR_SERVICE_NOT_ACTIVE,
      ERROR_NO_UNICODE_TRANSLATION, ERROR_INVALID_WINDOW_HANDLE, ERROR_CLASS_ALREADY_EXISTS,
      ERROR_CLASS_DOES_NOT_EXIST, ERROR_TIMEOUT, ERROR_INVALID_FLAGS, ERROR_BAD_EXE_FORMAT,
      ERROR_RESOURCE_LANG_NOT_FOUND, ERROR_CANT_RESOLVE_FILENAME, static_cast<DWORD>(E_NOTIMPL),
      static_cast<DWORD>(E_NOINTERFACE), static_cast<DWORD>(E_POINTER), static_cast<DWORD>(E_ABORT),
      static_cast<DWORD>(E_FAIL), static_cast<DWORD>(E_UNEXPECTED), static_cast<DWORD>(E_ACCESSDENIED),
      static_cast<DWORD>(E_OUTOFMEMORY), static_cast<DWORD>(E_INVALIDARG)};
  for (DWORD code : codes) {
    const std::string text = text_of(code);
    ASSERT_GT(text.size(), 3u) << code;
    EXPECT_EQ(text.substr(text.size() - 3), ".\r\n") << code;
    EXPECT_EQ(text.find('%'), std::string::npos) << code;
  }
}

TEST(FormatMessage, KnownTextsLanguagesAndHresults) {
  EXPECT_EQ(text_of(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.\r\n");
  EXPECT_EQ(text_of(ERROR_ACCESS_DENIED, LANG_USER_DEFAULT), "Access is denied.\r\n");
  EXPECT_EQ(text_of(ERROR_ACCESS_DENIED, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), "Access is denied.\r\n");
  EXPECT_EQ(text_of(static_cast<DWORD>(E_ACCESSDENIED)), text_of(ERROR_ACCESS_DENIED));
  EXPECT_EQ(text_of(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))), text_of(ERROR_PATH_NOT_FOUND));

  SetLastError(0);
  EXPECT_EQ(text_of(ERROR_ACCESS_DENIED, MAKELANGID(0x07, SUBLANG_DEFAULT)), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
  EXPECT_EQ(text_of(0xDEAD), "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(text_of(0x80040200), "");
}

TEST(FormatMessage, BuffersWideAndAllocated) {
  wchar_t wide[64];
  const DWORD n = FormatMessageW(system_flags, nullptr, ERROR_DIR_NOT_EMPTY, 0, wide, 64, nullptr);
  EXPECT_EQ(std::wstring(wide, n), L"The directory is not empty.\r\n");
  EXPECT_EQ(wide[n], L'\0');

  char small[8];
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(system_flags, nullptr, ERROR_ACCESS_DENIED, 0, small, sizeof(small), nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  LPWSTR allocated = nullptr;
  const DWORD m = FormatMessageW(system_flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED,
                                 LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::wstring(allocated, m), L"Access is denied.\r\n");
  EXPECT_EQ(LocalFree(allocated), nullptr);

  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "x", 0, 0, small, sizeof(small), nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
