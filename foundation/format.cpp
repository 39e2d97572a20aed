// The format text is walked here conversion by conversion: each argument is fetched with the type the Windows
// conventions give it and formatted alone by the C library with the glibc spelling of its conversion. Strings
// of the other width are converted here first, so the C library never converts text itself (its conversions
// follow the process locale, not the machine's ANSI code page).
#include "foundation/format.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

namespace replay {
namespace {

// The wide piece buffer's starting size in characters; it doubles from here.
constexpr size_t first_buffer = 1024;
constexpr size_t largest_buffer = size_t{1} << 28;  // characters; beyond this a piece is given up

// Two passes through the ANSI code page: the first asks for the wide length, the second converts
// into a string of exactly that size. An empty input or a failed size query gives an empty string.
std::wstring widen(const char* text) {
  size_t n = std::strlen(text);
  if (n == 0) return std::wstring();
  int size = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(n), nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring result(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(n), result.data(), size);
  return result;
}

// Takes an explicit length so that a single wchar_t (for %C in a narrow format) can be converted
// without a terminator. The result may hold more bytes than n characters, e.g. two bytes for a
// character of a double-byte code page.
std::string narrow(const wchar_t* text, size_t n) {
  if (n == 0) return std::string();
  int size = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(n), result.data(), size, nullptr, nullptr);
  return result;
}

// Formats one value into out; false on an encoding error of the C library.
template <class T>
bool piece(std::string& out, const std::string& spec, T value) {
  // With a null buffer snprintf only returns the length it would write, without the terminator;
  // the buffer gets one more place for it. Exactly size characters are appended, so a NUL written
  // by "%c" with 0 is kept.
  int size = std::snprintf(nullptr, 0, spec.c_str(), value);
  if (size < 0) return false;
  std::vector<char> buffer(static_cast<size_t>(size) + 1);
  std::snprintf(buffer.data(), buffer.size(), spec.c_str(), value);
  out.append(buffer.data(), static_cast<size_t>(size));
  return true;
}

// swprintf does not tell the size it needs: the buffer starts at 1024 characters and doubles.
template <class T>
bool piece(std::wstring& out, const std::wstring& spec, T value) {
  std::vector<wchar_t> buffer(first_buffer);
  for (;;) {
    // swprintf answers negative both for a full buffer and for a real error, so errno is cleared
    // first and read afterwards to tell an encoding or overflow error from a buffer that is only
    // too small.
    errno = 0;
    int size = std::swprintf(buffer.data(), buffer.size(), spec.c_str(), value);
    if (size >= 0) {
      out.append(buffer.data(), static_cast<size_t>(size));
      return true;
    }
    // From 1024 (2^10), 18 doublings reach 2^28, so a piece needing more than that ends the
    // formatting instead of growing without bound.
    if (errno == EILSEQ || errno == EOVERFLOW || buffer.size() >= largest_buffer) return false;
    buffer.resize(buffer.size() * 2);
  }
}

// The length modifier as parsed; i32 stands for I32, L for long double, and q is folded into ll.
enum class length { none, hh, h, l, ll, L, z, j, t, i32 };

template <class Ch>
struct text_of;
template <>
struct text_of<char> {
  static std::string from(const char* s) { return s; }
  static std::string null() { return "(null)"; }
  static const char* string_length() { return "s"; }
};
template <>
struct text_of<wchar_t> {
  static std::wstring from(const char* s) { return widen(s); }
  static std::wstring null() { return L"(null)"; }
  static const char* string_length() { return "ls"; }
};

template <class Ch>
std::basic_string<Ch> ascii(const std::string& s) {
  return std::basic_string<Ch>(s.begin(), s.end());
}

template <class Ch>
std::basic_string<Ch> implementation(const Ch* fmt, va_list* ap) {
  using string = std::basic_string<Ch>;
  constexpr bool wide = sizeof(Ch) != 1;
  string out;
  // A null format gives an empty result and consumes no argument.
  if (fmt == nullptr) return out;
  const Ch* p = fmt;
  while (*p != 0) {
    // A run of plain text up to the next '%' is appended in one step.
    if (*p != '%') {
      const Ch* run = p;
      while (*p != 0 && *p != '%') ++p;
      out.append(run, p);
      continue;
    }
    const Ch* start = p++;
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    std::string flags;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') flags.push_back(static_cast<char>(*p++));
    std::string width;
    if (*p == '*') {
      // A negative width from '*' stays in the text as written, e.g. -5 gives "%-5", which printf
      // reads as the left-justify flag with width 5.
      width = std::to_string(va_arg(*ap, int));
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') width.push_back(static_cast<char>(*p++));
    }
    std::string precision;
    bool has_precision = false;
    if (*p == '.') {
      has_precision = true;
      ++p;
      if (*p == '*') {
        int value = va_arg(*ap, int);
        if (value < 0) has_precision = false;  // as printf: a negative precision is taken as omitted
        else precision = std::to_string(value);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision.push_back(static_cast<char>(*p++));
      }
    }
    length len = length::none;
    bool narrow_arg = false, wide_arg = false;  // explicit width of a string or character
    // Order matters: I64 and I32 must be tried before a bare I (size_t), hh before h and ll before
    // l, or "I64d" would be read as size_t with conversion '6'.
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      len = length::ll;
      p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
      len = length::i32;
      p += 3;
    } else if (*p == 'I' || *p == 'z') {
      len = length::z;
      ++p;
    } else if (p[0] == 'h' && p[1] == 'h') {
      len = length::hh;
      p += 2;
    } else if (*p == 'h') {
      len = length::h;
      // h and l/w also name the width of a string or character argument, which %s, %S, %c and %C
      // read below.
      narrow_arg = true;
      ++p;
    } else if (p[0] == 'l' && p[1] == 'l') {
      len = length::ll;
      p += 2;
    } else if (*p == 'l' || *p == 'w') {
      len = length::l;
      wide_arg = true;
      ++p;
    } else if (*p == 'L' || *p == 'q') {
      len = *p == 'L' ? length::L : length::ll;
      ++p;
    } else if (*p == 'j') {
      len = length::j;
      ++p;
    } else if (*p == 't') {
      len = length::t;
      ++p;
    }
    Ch conversion = *p;
    if (conversion == 0) {  // the format ends inside a conversion: keep it as it stands
      out.append(start, p);
      break;
    }
    ++p;
    // The head keeps the caller's flags, width and precision and drops the length, which each
    // conversion supplies in the C library's spelling; e.g. "%+5.2I64d" becomes head "%+5.2" and
    // spec "%+5.2lld".
    std::string head = "%" + flags + width + (has_precision ? "." + precision : std::string());
    auto spec = [&](const char* glibc_length, char conv) { return ascii<Ch>(head + glibc_length + conv); };
    bool ok = true;
    switch (conversion) {
      case 'd':
      case 'i': {
        // Every signed value is widened to long long and printed with "ll", so one specification
        // serves all lengths; %hd given 70000 prints 4464, the value cut to short first.
        long long value;
        switch (len) {
          case length::ll: value = va_arg(*ap, long long); break;
          // size_t lengths on signed conversions read the signed type of the same width.
          case length::z: value = static_cast<long long>(va_arg(*ap, std::ptrdiff_t)); break;
          case length::j: value = static_cast<long long>(va_arg(*ap, std::intmax_t)); break;
          case length::t: value = static_cast<long long>(va_arg(*ap, std::ptrdiff_t)); break;
          case length::h: value = static_cast<short>(va_arg(*ap, int)); break;
          case length::hh: value = static_cast<signed char>(va_arg(*ap, int)); break;
          default: value = va_arg(*ap, int); break;  // none, l and I32: 32 bits, as on Windows
        }
        ok = piece(out, spec("ll", 'd'), value);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long value;
        switch (len) {
          case length::ll: value = va_arg(*ap, unsigned long long); break;
          case length::z: value = va_arg(*ap, size_t); break;
          case length::j: value = static_cast<unsigned long long>(va_arg(*ap, std::uintmax_t)); break;
          case length::t: value = static_cast<unsigned long long>(va_arg(*ap, std::ptrdiff_t)); break;
          case length::h: value = static_cast<unsigned short>(va_arg(*ap, unsigned int)); break;
          case length::hh: value = static_cast<unsigned char>(va_arg(*ap, unsigned int)); break;
          // none, l and I32 all read a 32-bit unsigned int, matching Windows where unsigned long
          // is 32 bits.
          default: value = va_arg(*ap, unsigned int); break;
        }
        ok = piece(out, spec("ll", static_cast<char>(conversion)), value);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // A float argument arrives promoted to double, so only L reads a different type.
        if (len == length::L) ok = piece(out, spec("L", static_cast<char>(conversion)), va_arg(*ap, long double));
        else ok = piece(out, spec("", static_cast<char>(conversion)), va_arg(*ap, double));
        break;
      case 'c':
      case 'C': {
        // The argument's width: the format's own for 'c', the other for 'C'; h and l/w name it explicitly.
        bool arg_wide = narrow_arg ? false : wide_arg ? true : (conversion == 'c') == wide;
        // E.g. 'C' in a narrow format gives (false == false), a wide argument; 'c' in a wide
        // format gives (true == true), also wide.
        if (arg_wide) {
          // A wide character is passed promoted to wint_t, so it is read as that and narrowed back
          // to wchar_t.
          auto c = static_cast<wchar_t>(va_arg(*ap, wint_t));
          if constexpr (wide) ok = piece(out, spec("l", 'c'), static_cast<wint_t>(c));
          else if (c == L'\0') ok = piece(out, spec("", 'c'), 0);
          else ok = piece(out, ascii<Ch>("%" + flags + width + "s"), narrow(&c, 1).c_str());
        } else {
          char c = static_cast<char>(va_arg(*ap, int));
          if constexpr (wide) {
            // A NUL byte is kept as a wide NUL; a byte the code page cannot convert prints as '?'.
            std::wstring w = c == '\0' ? std::wstring(1, L'\0') : widen(std::string(1, c).c_str());
            ok = piece(out, spec("l", 'c'), static_cast<wint_t>(w.empty() ? L'?' : w[0]));
          } else {
            // Through unsigned char, so a byte of 0x80 or more is not passed as a negative int.
            ok = piece(out, spec("", 'c'), static_cast<int>(static_cast<unsigned char>(c)));
          }
        }
        break;
      }
      case 's':
      case 'S': {
        bool arg_wide = narrow_arg ? false : wide_arg ? true : (conversion == 's') == wide;
        string text;
        if (arg_wide) {
          const wchar_t* s = va_arg(*ap, const wchar_t*);
          // "(null)" is written in the format's own width.
          if (s == nullptr) text = text_of<Ch>::null();
          else if constexpr (wide) text = s;
          else text = narrow(s, std::wcslen(s));
        } else {
          const char* s = va_arg(*ap, const char*);
          text = s == nullptr ? text_of<Ch>::null() : text_of<Ch>::from(s);
        }
        // The text now has the format's width and is printed with %s or %ls plus the head, so
        // width and precision count characters of the converted text.
        ok = piece(out, ascii<Ch>(head + text_of<Ch>::string_length()), text.c_str());
        break;
      }
      case 'p': {
        auto value = reinterpret_cast<std::uintptr_t>(va_arg(*ap, void*));
        // Flags and width of the format are ignored; on a 64-bit build sizeof(void*) is 8, giving
        // "%016llX", so address 0x1234 prints as 0000000000001234.
        ok = piece(out, ascii<Ch>("%0" + std::to_string(sizeof(void*) * 2) + "llX"),
                   static_cast<unsigned long long>(value));
        break;
      }
      case 'n':
        (void)va_arg(*ap, void*);
        break;
      default:
        // An unknown conversion is copied from its '%' through the conversion character, e.g. "%y"
        // stays "%y", and reads no argument of its own.
        out.append(start, p);
        break;
    }
    // After a failed piece the rest of the format is dropped and the text so far returned.
    if (!ok) break;
  }
  return out;
}

}  // namespace

std::string vformat(const char* format_text, va_list args) {
  va_list ap;
  // The helpers receive a pointer to one copied list, so every va_arg in the walk advances the
  // same position while the caller's list stays untouched.
  va_copy(ap, args);
  std::string result;
  try {
    result = implementation<char>(format_text, &ap);
  } catch (...) {
    // The copy is ended on the exception path too, before std::bad_alloc goes on to the caller.
    va_end(ap);
    throw;
  }
  va_end(ap);
  return result;
}

std::wstring vformat_w(const wchar_t* format_text, va_list args) {
  va_list ap;
  va_copy(ap, args);
  std::wstring result;
  try {
    result = implementation<wchar_t>(format_text, &ap);
  } catch (...) {
    va_end(ap);
    throw;
  }
  va_end(ap);
  return result;
}

std::string format(const char* format_text, ...) {
  va_list ap;
  // The list starts after format_text and is handed to vformat, which works on its own copy.
  va_start(ap, format_text);
  std::string result;
  try {
    result = vformat(format_text, ap);
  } catch (...) {
    va_end(ap);
    throw;
  }
  va_end(ap);
  return result;
}

std::wstring format_w(const wchar_t* format_text, ...) {
  va_list ap;
  va_start(ap, format_text);
  std::wstring result;
  try {
    result = vformat_w(format_text, ap);
  } catch (...) {
    va_end(ap);
    throw;
  }
  va_end(ap);
  return result;
}

}  // namespace replay
