// GetACP, GetCPInfo, MultiByteToWideChar and WideCharToMultiByte over glibc's iconv (UTF-8 by hand).
#include <errhandlingapi.h>
#include <winerror.h>
#include <winnls.h>

#include "codepages.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>

namespace platform::win32 {
namespace {

constexpr wchar_t replacement_character = 0xFFFD;
constexpr UINT default_acp = 1252;

// Code pages whose conversions take no flags (Windows answers ERROR_INVALID_FLAGS). UTF-8 and GB18030 accept
// MB_ERR_INVALID_CHARS when converting to wide text.
bool takes_no_flags(UINT cp) {
  switch (cp) {
    case 42:
    case 50220:
    case 50221:
    case 50222:
    case 50225:
    case 50227:
    case 50229:
    case 52936:
    case 54936:
    case 65000:
    case 65001:
      return true;
    default:
      return cp >= 57002 && cp <= 57011;
  }
}

// WideCharToMultiByte rejects a default character or a used-default flag for these two pages.
bool is_utf(UINT cp) { return cp == CP_UTF7 || cp == CP_UTF8; }

// The five bytes glibc's CP1252 leaves undefined; Windows maps them to the C1 controls of the same value.
bool is_1252_c1(unsigned value) {
  return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

// CP_ACP goes through GetACP and CP_OEMCP through GetOEMCP before the table lookup. The result is
// null for a page not in the table.
const codepage_entry* resolve(UINT cp) {
  if (cp == CP_ACP) cp = GetACP();
  if (cp == CP_OEMCP) cp = GetOEMCP();
  return find_codepage(cp);
}

// Owns one iconv descriptor and closes it on destruction. A failed iconv_open leaves the
// (iconv_t)-1 value, which valid() reports, so get() is only meaningful after checking valid().
// Copying is deleted so that only one object closes a descriptor.
class iconv_handle {
 public:
  iconv_handle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~iconv_handle() {
    if (valid()) iconv_close(cd_);
  }
  iconv_handle(const iconv_handle&) = delete;
  iconv_handle& operator=(const iconv_handle&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Runs iconv over the whole input into out, growing it; on an invalid or unconvertible input unit calls
// on_bad(offset of the unit in bytes, out) which either handles it and returns the number of input bytes to skip,
// or returns 0 to abandon the conversion. Returns false when abandoned.
template <class OnBad>
bool run_iconv(iconv_t cd, const char* in, size_t in_size, std::string& out, OnBad on_bad) {
  // Starts at twice the input plus 16 bytes (36 for a 10-byte input) and doubles on each E2BIG.
  out.assign(in_size * 2 + 16, '\0');
  size_t used = 0;
  char* src = const_cast<char*>(in);
  size_t src_left = in_size;
  // After the input is consumed, one more call with null input writes any closing shift sequence,
  // and the loop ends when that call succeeds.
  bool flushing = false;
  for (;;) {
    char* dst = out.data() + used;
    size_t dst_left = out.size() - used;
    size_t r = flushing ? iconv(cd, nullptr, nullptr, &dst, &dst_left) : iconv(cd, &src, &src_left, &dst, &dst_left);
    // Saved at once, because resizing the string could change errno.
    int err = errno;
    // Recomputed from dst_left on each turn, since dst pointed into the buffer as it was before
    // this call.
    used = out.size() - dst_left;
    if (r != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;  // input done: return to the initial shift state
      continue;
    }
    if (err == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ is a bad unit and EINVAL an incomplete one at the end of the input. Both go to the
    // handler; any other error abandons the conversion.
    if (err != EILSEQ && err != EINVAL) return false;
    // Stateful encodings must be back in their initial state before the handler writes plain bytes.
    for (;;) {
      char* d = out.data() + used;
      size_t dl = out.size() - used;
      if (iconv(cd, nullptr, nullptr, &d, &dl) != static_cast<size_t>(-1)) {
        used = out.size() - dl;
        break;
      }
      out.resize(out.size() * 2);
    }
    // Trimmed so the handler appends right after the converted text. The offset passed is how many
    // input bytes iconv consumed before stopping.
    out.resize(used);
    size_t skip = on_bad(static_cast<size_t>(src - in), out);
    if (skip == 0) return false;
    // Room is made again after the handler's bytes: 40 bytes in use give a 96-byte buffer.
    used = out.size();
    out.resize(used * 2 + 16);
    // Moved by hand past the bad unit, since iconv left src pointing at it.
    src += skip;
    src_left -= skip;
  }
  out.resize(used);
  return true;
}

// --- UTF-8, by hand: Windows' rules (maximal invalid subparts become one U+FFFD each) ---

void utf8_encode(const wchar_t* in, size_t n, std::string& out) {
  out.clear();
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<std::uint32_t>(in[i]);
    // Each wchar_t is taken as one code point, so a surrogate value or one above 0x10FFFF is
    // written as U+FFFD (EF BF BD). For example, 0xE9 gives C3 A9.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = replacement_character;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

// False on the first invalid sequence when strict.
bool utf8_decode(const unsigned char* in, size_t n, bool strict, std::wstring& out) {
  out.clear();
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    unsigned char b = in[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    size_t need;
    std::uint32_t c;
    // The second byte is narrowed so that no overlong, surrogate or above-U+10FFFF sequence
    // decodes: after E0 it must be A0–BF, after ED 80–9F, after F0 90–BF, and after F4 80–8F.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // C0, C1, F5–FF and a stray trail byte 80–BF each give one U+FFFD and advance one byte.
      if (strict) return false;
      out.push_back(replacement_character);
      ++i;
      continue;
    }
    size_t j = 1;
    bool ok = true;
    for (; j <= need; ++j) {
      // Input that ends inside a sequence counts as invalid, the same as a bad trail byte.
      if (i + j >= n) {
        ok = false;
        break;
      }
      unsigned char t = in[i + j];
      unsigned char tlo = j == 1 ? lo : 0x80, thi = j == 1 ? hi : 0xBF;
      if (t < tlo || t > thi) {
        ok = false;
        break;
      }
      c = (c << 6) | (t & 0x3F);
    }
    if (!ok) {
      if (strict) return false;
      out.push_back(replacement_character);
      // For E2 82 41, the trail check fails at 41 with j = 2, so E2 82 become one U+FFFD and 41 is
      // then decoded as 'A'.
      i += j;  // the lead byte and the valid trail bytes seen so far
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += need + 1;
  }
  return true;
}

// --- per code page ---

std::string default_char_of(const codepage_entry& e) {
  // UTF-8 answers "?" without any lookup.
  if (e.kind == codepage_kind::utf8) return "?";
  // The result is cached per page number, including the "?" fallback used when the converter can't
  // open, the conversion stops, or the bytes are empty or longer than MAX_DEFAULTCHAR. Each page
  // is therefore converted at most once, under this mutex.
  static std::mutex lock;
  static std::map<UINT, std::string> cache;
  std::lock_guard<std::mutex> guard(lock);
  auto it = cache.find(e.number);
  if (it != cache.end()) return it->second;
  std::string result = "?";
  iconv_handle cd(e.iconv_name, "WCHAR_T");
  if (cd.valid()) {
    wchar_t question = L'?';
    std::string out;
    if (run_iconv(cd.get(), reinterpret_cast<const char*>(&question), sizeof question, out,
                  [](size_t, std::string&) { return size_t{0}; }) &&
        !out.empty() && out.size() <= MAX_DEFAULTCHAR) {
      result = out;
    }
  }
  cache.emplace(e.number, result);
  return result;
}

// invalid_input comes only from strict decoding. failed covers a converter that can't open, and
// iconv errors other than bad or incomplete input.
enum class outcome { ok, invalid_input, failed };

outcome encode(const codepage_entry& e, const wchar_t* in, size_t n, const std::string& default_char,
               bool& used_default, std::string& out) {
  used_default = false;
  // UTF-8 is encoded by hand and never reports a default. Other pages go through iconv from
  // WCHAR_T, where each wide char that can't be converted becomes default_char and sets
  // used_default, except the five 1252 values, which are written as their own byte.
  if (e.kind == codepage_kind::utf8) {
    utf8_encode(in, n, out);
    return outcome::ok;
  }
  iconv_handle cd(e.iconv_name, "WCHAR_T");
  if (!cd.valid()) return outcome::failed;
  bool ok = run_iconv(cd.get(), reinterpret_cast<const char*>(in), n * sizeof(wchar_t), out,
                      [&](size_t offset, std::string& o) -> size_t {
                        // offset is in bytes, so it is divided to index in: byte offset 8 is in[2]
                        // with glibc's 4-byte wchar_t.
                        auto c = static_cast<std::uint32_t>(in[offset / sizeof(wchar_t)]);
                        if (e.number == 1252 && is_1252_c1(c)) {
                          o.push_back(static_cast<char>(c));
                        } else {
                          o += default_char;
                          used_default = true;
                        }
                        // Skips exactly one wide char of input.
                        return sizeof(wchar_t);
                      });
  return ok ? outcome::ok : outcome::failed;
}

outcome decode(const codepage_entry& e, const char* in, size_t n, bool strict, std::wstring& out) {
  if (e.kind == codepage_kind::utf8)
    return utf8_decode(reinterpret_cast<const unsigned char*>(in), n, strict, out) ? outcome::ok
                                                                                   : outcome::invalid_input;
  // iconv writes wchar_t units into a byte string, which is reinterpreted as wide text at the end.
  iconv_handle cd("WCHAR_T", e.iconv_name);
  if (!cd.valid()) return outcome::failed;
  bool invalid = false;
  std::string bytes;
  bool ok = run_iconv(cd.get(), in, n, bytes, [&](size_t offset, std::string& o) -> size_t {
    auto b = static_cast<unsigned char>(in[offset]);
    wchar_t c;
    if (e.number == 1252 && is_1252_c1(b)) {
      c = static_cast<wchar_t>(b);
    } else if (strict) {
      invalid = true;
      return 0;
    } else {
      // Otherwise each bad byte becomes one U+FFFD, and one input byte is skipped.
      c = replacement_character;
    }
    o.append(reinterpret_cast<const char*>(&c), sizeof c);
    return 1;
  });
  // Checked before ok, because a strict stop also makes run_iconv return false and must be
  // reported as invalid input, not as failure.
  if (invalid) return outcome::invalid_input;
  if (!ok) return outcome::failed;
  out.assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  return outcome::ok;
}

// Sets the error and returns 0, which is FALSE for GetCPInfo and the failure count for the two
// conversions.
int fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;

UINT GetACP() {
  // MACHINE_ACP wins only when it is a whole decimal number with nothing after it, fits a UINT, is
  // not CP_UTF7, and is in the table. "932" gives 932, while "932x" or "9999" give 1252.
  if (const char* value = std::getenv("MACHINE_ACP")) {
    char* end = nullptr;
    errno = 0;
    unsigned long cp = std::strtoul(value, &end, 10);
    if (errno == 0 && end != value && *end == '\0' && cp <= std::numeric_limits<UINT>::max() && cp != CP_UTF7 &&
        find_codepage(static_cast<UINT>(cp)) != nullptr)
      return static_cast<UINT>(cp);
  }
  return default_acp;
}

UINT GetOEMCP() { return 437; }

BOOL GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo) {
  const codepage_entry* e = resolve(CodePage);
  if (e == nullptr || lpCPInfo == nullptr) return fail(ERROR_INVALID_PARAMETER);
  std::string def = default_char_of(*e);
  lpCPInfo->MaxCharSize = e->max_char_size;
  // DefaultChar is zero-filled first, so a one-byte default is followed by zero bytes.
  std::memset(lpCPInfo->DefaultChar, 0, sizeof lpCPInfo->DefaultChar);
  std::memcpy(lpCPInfo->DefaultChar, def.data(), def.size());
  return TRUE;
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  // A cbMultiByte of -1 means NUL-terminated input, and 0 or anything below -1 is rejected. An
  // output pointer is needed only when cchWideChar asks for output.
  if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && lpWideCharStr == nullptr))
    return fail(ERROR_INVALID_PARAMETER);
  const codepage_entry* e = resolve(CodePage);
  if (e == nullptr) return fail(ERROR_INVALID_PARAMETER);
  // MB_ERR_INVALID_CHARS is the only flag accepted, and the pages listed by takes_no_flags reject
  // even that.
  if ((dwFlags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) return fail(ERROR_INVALID_FLAGS);
  if (dwFlags != 0 && takes_no_flags(e->number) && e->number != CP_UTF8 && e->number != 54936)
    return fail(ERROR_INVALID_FLAGS);

  // With -1, the terminating NUL is converted too: "ab" gives n = 3 and a result of 3 wide chars
  // ending in L'\0'.
  size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  std::wstring out;
  switch (decode(*e, lpMultiByteStr, n, (dwFlags & MB_ERR_INVALID_CHARS) != 0, out)) {
    case outcome::ok:
      break;
    case outcome::invalid_input:
      return fail(ERROR_NO_UNICODE_TRANSLATION);
    case outcome::failed:
      return fail(ERROR_INVALID_PARAMETER);
  }
  if (out.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return fail(ERROR_INVALID_PARAMETER);
  int size = static_cast<int>(out.size());
  // A zero cchWideChar is a size query: the needed count is returned and nothing is written.
  if (cchWideChar == 0) return size;
  // When the buffer is too small, nothing is copied.
  if (size > cchWideChar) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(lpWideCharStr, out.data(), out.size() * sizeof(wchar_t));
  return size;
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && lpMultiByteStr == nullptr))
    return fail(ERROR_INVALID_PARAMETER);
  const codepage_entry* e = resolve(CodePage);
  if (e == nullptr) return fail(ERROR_INVALID_PARAMETER);
  if ((dwFlags & ~static_cast<DWORD>(WC_NO_BEST_FIT_CHARS)) != 0) return fail(ERROR_INVALID_FLAGS);
  if (dwFlags != 0 && takes_no_flags(e->number)) return fail(ERROR_INVALID_FLAGS);
  // For UTF-7 and UTF-8, any non-null lpDefaultChar or lpUsedDefaultChar is rejected, even when
  // nothing would need a default.
  if (is_utf(e->number) && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr))
    return fail(ERROR_INVALID_PARAMETER);

  std::string default_char;
  if (lpDefaultChar != nullptr && lpDefaultChar[0] != '\0') {
    size_t len = std::strlen(lpDefaultChar);
    // One byte is taken, or two when the caller's text has at least two and the page's characters
    // can take two bytes or more: "ab" gives "ab" for 932 and "a" for 1252. An empty caller string
    // uses the page's own default.
    default_char.assign(lpDefaultChar, len >= 2 && e->max_char_size >= 2 ? 2 : 1);
  } else {
    default_char = default_char_of(*e);
  }

  // -1 includes the terminator in the count, as in MultiByteToWideChar.
  size_t n = cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  std::string out;
  bool used_default = false;
  if (encode(*e, lpWideCharStr, n, default_char, used_default, out) != outcome::ok)
    return fail(ERROR_INVALID_PARAMETER);
  if (out.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return fail(ERROR_INVALID_PARAMETER);
  // Written before the size checks, so a size query or a too-small buffer still reports whether a
  // default was used.
  if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = used_default ? TRUE : FALSE;
  int size = static_cast<int>(out.size());
  if (cbMultiByte == 0) return size;
  if (size > cbMultiByte) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(lpMultiByteStr, out.data(), out.size());
  return size;
}
