// The layer's table of code pages: what each Windows code-page number is converted with.
#pragma once

#include <windef.h>

namespace platform::win32 {

enum class codepage_kind {
  utf8,      // converted by the layer itself
  iconv,     // converted through glibc's iconv
};

struct codepage_entry {
  UINT number;
  codepage_kind kind;
  const char* iconv_name;  // null for utf8
  UINT max_char_size;
};

// The entry for a code page (CP_ACP and CP_OEMCP already resolved), or null when the layer cannot convert it.
const codepage_entry* find_codepage(UINT number);

// Every entry, for the tests: count and first.
const codepage_entry* codepage_table(unsigned& count);

}  // namespace platform::win32
