// A file's version information: the fixed version record and the strings of its version block (winver.h).
//
// Used by one thread at a time; not copyable (the translation table points into the owned block). Load*
// failures are answers, never exceptions.
#pragma once

#include <string>
#include <vector>

#include <windows.h>
#include <winver.h>

class FileVersionInfo {
 public:
  FileVersionInfo() = default;
  virtual ~FileVersionInfo();
  FileVersionInfo(const FileVersionInfo&) = delete;
  FileVersionInfo& operator=(const FileVersionInfo&) = delete;

  // False for a null handle or when the module's file name cannot be read; else LoadFile of that name.
  bool LoadModule(HMODULE module);
  // Reads the file's block; valid when it has the fixed record (signature 0xFEEF04BD) and at least one
  // translation. Answers validity; an invalid object holds nothing.
  bool LoadFile(const std::wstring& path);
  // The "CompanyName" string of translation 0; empty when the object holds nothing or the string is missing.
  std::wstring GetCompanyName() const;

 private:
  struct translation {
    WORD language;
    WORD code_page;
  };

  void Clear();

  VS_FIXEDFILEINFO fixed_{};
  std::vector<BYTE> block_;
  const translation* translations_ = nullptr;  // inside block_
  UINT translation_count_ = 0;
  UINT translation_index_ = 0;
  bool valid_ = false;
};
