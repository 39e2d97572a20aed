/*
 * Reads a file's version resource into an owned byte block and answers from it. LoadModule turns a
 * module handle into its path and calls LoadFile. LoadFile clears the object, reads the block,
 * copies the fixed record and keeps a pointer to the translation table inside the block.
 * GetCompanyName builds a StringFileInfo query from the current translation and reads the string
 * from the block. Clear resets every field together, so the translation pointer never outlives the
 * block.
 */
#include "foundation/version_info.h"

#include <cstring>

#include "foundation/format.h"

FileVersionInfo::~FileVersionInfo() { Clear(); }

void FileVersionInfo::Clear() {
  fixed_ = VS_FIXEDFILEINFO{};
  block_.clear();
  // shrink_to_fit gives the block's memory back as well.
  block_.shrink_to_fit();
  translations_ = nullptr;
  translation_count_ = 0;
  translation_index_ = 0;
  valid_ = false;
}

bool FileVersionInfo::LoadModule(HMODULE module) {
  if (!module) return false;
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return false;
    // A result equal to the buffer size means the name was cut short. For example, a 300-character
    // path in 260 characters returns 260, and the buffer doubles to 520.
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);  // cut short: a longer path
  }
  return LoadFile(name);
}

bool FileVersionInfo::LoadFile(const std::wstring& path) {
  Clear();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return false;
  block_.resize(size);
  if (!GetFileVersionInfoW(path.c_str(), handle, size, block_.data())) {
    Clear();
    return false;
  }
  void* data = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block_.data(), L"\\", &data, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    std::memcpy(&fixed_, data, sizeof fixed_);
    valid_ = fixed_.dwSignature == 0xFEEF04BDu;
  }
  if (VerQueryValueW(block_.data(), L"\\VarFileInfo\\Translation", &data, &length) && length >= sizeof(translation)) {
    translations_ = static_cast<const translation*>(data);
    // Each entry is four bytes, so 8 bytes give 2 translations.
    translation_count_ = length / sizeof(translation);
  }
  // Without a fixed record or a translation, nothing is kept.
  if (!valid_ || translation_count_ == 0) Clear();
  return valid_;
}

std::wstring FileVersionInfo::GetCompanyName() const {
  if (block_.empty() || translation_index_ >= translation_count_) return {};
  const translation& t = translations_[translation_index_];
  const std::wstring sub =
      replay::format_w(L"\\StringFileInfo\\%04X%04X\\%s", static_cast<unsigned>(t.language),
                       static_cast<unsigned>(t.code_page), L"CompanyName");
  void* data = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block_.data(), sub.c_str(), &data, &length) || !data) return {};
  const auto* text = static_cast<const wchar_t*>(data);
  // The string ends at its first zero or at the reported length, whichever comes first.
  return std::wstring(text, wcsnlen(text, length));
}
