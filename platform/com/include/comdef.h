// COM error objects: _com_error carries a failed HRESULT, as COM calls report them.
//
// ErrorMessage answers the system's text for the code (FormatMessage), or "Unknown error 0x%0lX" when the system
// has none; the text lives as long as the error object. More of the COM subset joins this layer with the
// mail-client add-in.
#pragma once

#include <windows.h>

#include <string>

class _com_error {
 public:
  explicit _com_error(HRESULT hr) noexcept : hr_(hr) {}
  _com_error(const _com_error&) = default;
  _com_error& operator=(const _com_error&) = default;
  virtual ~_com_error() = default;

  HRESULT Error() const noexcept { return hr_; }
  const wchar_t* ErrorMessage() const;

 private:
  HRESULT hr_;
  mutable std::wstring message_;
};
