/*
 * Builds the text for an HRESULT once and caches it in message_. The text is the system's message
 * with trailing line breaks removed, or "Unknown error 0x…" with the code in hex when the system
 * has none. The pointer returned refers to that cached string.
 */
#include <comdef.h>

#include <cwchar>

const wchar_t* _com_error::ErrorMessage() const {
  if (message_.empty()) {
    wchar_t buffer[512] = {};
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(hr_), 0, buffer, sizeof(buffer) / sizeof(buffer[0]), nullptr);
    if (n > 0) {
      message_.assign(buffer, n);
      while (!message_.empty() && (message_.back() == L'\n' || message_.back() == L'\r')) message_.pop_back();
    } else {
      std::swprintf(buffer, sizeof(buffer) / sizeof(buffer[0]), L"Unknown error 0x%0lX",
                    static_cast<unsigned long>(static_cast<DWORD>(hr_)));
      message_ = buffer;
    }
  }
  return message_.c_str();
}
