/*
 * Turns command-line words into registry operations on HKLM, HKCU or HKCR, converting values
 * between text and stored bytes by their type. run picks the command. Each command opens keys
 * through key_handle and converts values with encode on the way in and decode on the way out.
 * Every expected error is thrown as a failure, which run catches, prints to err and returns as the
 * exit code. Registry errors go through check and code_of: file-not-found gives 1, any other
 * registry error 3, and malformed input 2. import writes each line through the same set_value path
 * as the set command.
 */
#include "regtool.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "utf8_text.h"

namespace platform::programs::regtool {
namespace {

using platform::win32::from_utf8;
using platform::win32::to_utf8;

// The process's exit codes; run returns them as int.
enum exit_code { done = 0, not_found = 1, bad_usage = 2, failed = 3 };

// Thrown for every expected error; code becomes the exit code, and message is printed after
// "regtool: ".
struct failure {
  int code;
  std::string message;
};

// Only ERROR_FILE_NOT_FOUND counts as not found; every other registry error is failed.
int code_of(LONG error) { return error == ERROR_FILE_NOT_FOUND ? not_found : failed; }

void check(LONG error, const std::string& what) {
  // A missing key gives, for example, "cannot open key HKCU\X (error 2)" and exit code 1.
  if (error != ERROR_SUCCESS) throw failure{code_of(error), what + " (error " + std::to_string(error) + ")"};
}

std::string upper(std::string s) {
  // Cast to unsigned char first, since toupper on a negative char, as UTF-8 bytes give, is
  // undefined.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "HKLM\SOFTWARE\X" -> the predefined key and "SOFTWARE\X".
std::pair<HKEY, std::wstring> parse_key(const std::string& text) {
  // Without a backslash the whole text is the root and the subkey is empty, so "HKCU" names
  // HKEY_CURRENT_USER itself; the root is matched in any case.
  const std::size_t slash = text.find('\\');
  const std::string root = upper(text.substr(0, slash));
  std::wstring sub = slash == std::string::npos ? L"" : from_utf8(text.substr(slash + 1));
  if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") return {HKEY_LOCAL_MACHINE, sub};
  if (root == "HKCU" || root == "HKEY_CURRENT_USER") return {HKEY_CURRENT_USER, sub};
  if (root == "HKCR" || root == "HKEY_CLASSES_ROOT") return {HKEY_CLASSES_ROOT, sub};
  throw failure{bad_usage, "unknown root key in \"" + text + "\" (HKLM, HKCU or HKCR)"};
}

// The name "@" stands for the key's default value, whose name is empty.
std::wstring value_name(const std::string& text) { return text == "@" ? L"" : from_utf8(text); }

struct type_name {
  const char* name;
  DWORD type;
};
// Shared by parse_type and type_text, so the names read and printed agree.
constexpr type_name types[] = {
    {"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_QWORD", REG_QWORD},
};

DWORD parse_type(const std::string& text) {
  for (const auto& t : types)
    if (upper(text) == t.name) return t.type;
  throw failure{bad_usage, "unknown value type \"" + text + "\""};
}

std::string type_text(DWORD type) {
  for (const auto& t : types)
    if (t.type == type) return t.name;
  // Types outside the table print by number, such as "REG_8", a form parse_type does not take
  // back.
  return "REG_" + std::to_string(type);
}

std::vector<BYTE> wide_bytes(const std::wstring& text) {
  const auto* b = reinterpret_cast<const BYTE*>(text.c_str());
  // Includes the terminating zero: size() + 1 characters of sizeof(WCHAR) bytes each, so "ab"
  // gives 6 bytes.
  return std::vector<BYTE>(b, b + (text.size() + 1) * sizeof(WCHAR));
}

std::vector<std::string> split_multi(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    // Splits on the two characters backslash and 0, not on a real zero character; "a\0b" gives "a"
    // and "b", and an empty text gives one empty string.
    const std::size_t at = text.find("\\0", start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 2;
  }
}

// Accepts decimal, or hexadecimal after 0x; a sign, trailing characters, empty text or a value
// above max all become bad_usage.
ULONGLONG parse_number(const std::string& text, ULONGLONG max) {
  std::size_t used = 0;
  ULONGLONG v = 0;
  try {
    // Needing more than two characters makes "0x" alone read as decimal: stoull stops after "0"
    // and the full-length check fails.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // Refused here because stoull accepts a leading minus and wraps it to a large value.
    if (text.empty() || text[0] == '-' || text[0] == '+') throw std::invalid_argument("sign");
    v = std::stoull(text, &used, hex ? 16 : 10);
  } catch (const std::exception&) {
    // Both invalid_argument and out_of_range from stoull end here and are reported as one bad
    // number.
    used = 0;
  }
  // "12ab" uses 2 of 4 characters and fails; "4294967296" passes stoull but is above the DWORD
  // max.
  if (used == 0 || used != text.size() || v > max) throw failure{bad_usage, "not a valid number: \"" + text + "\""};
  return v;
}

std::vector<BYTE> parse_hex(const std::string& text) {
  std::vector<BYTE> out;
  std::string digits;
  for (char c : text) {
    // Blanks, commas and tabs only separate, so "01 ff,20" leaves the digits "01ff20", the bytes
    // 01, ff and 20.
    if (c == ' ' || c == ',' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      throw failure{bad_usage, "not hexadecimal bytes: \"" + text + "\""};
    digits += c;
  }
  if (digits.size() % 2) throw failure{bad_usage, "odd number of hexadecimal digits: \"" + text + "\""};
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<BYTE>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// The stored bytes of a value given as text; multi holds the REG_MULTI_SZ strings when given one by one.
std::vector<BYTE> encode(DWORD type, const std::vector<std::string>& parts) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? " " : "") + parts[i];
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return wide_bytes(from_utf8(joined));
    case REG_MULTI_SZ: {
      // A single part, as from an import line, is split on backslash-zero; several arguments are
      // taken as the strings themselves.
      std::vector<std::string> strings = parts.size() == 1 ? split_multi(parts[0]) : parts;
      std::wstring all;
      for (const auto& s : strings) {
        all += from_utf8(s);
        all += L'\0';
      }
      // Each string ends with its own zero and wide_bytes adds one more, so "a" and "b" become a,
      // zero, b, zero, zero.
      return wide_bytes(all);  // the list's closing zero
    }
    case REG_DWORD: {
      // The four bytes of the number are stored as memcpy lays them out in memory.
      const auto v = static_cast<DWORD>(parse_number(joined, 0xFFFFFFFFull));
      std::vector<BYTE> out(4);
      std::memcpy(out.data(), &v, 4);
      return out;
    }
    case REG_QWORD: {
      const ULONGLONG v = parse_number(joined, ~0ull);
      std::vector<BYTE> out(8);
      std::memcpy(out.data(), &v, 8);
      return out;
    }
    default:
      // REG_BINARY, REG_NONE and every other type are read as hexadecimal bytes.
      return parse_hex(joined);
  }
}

// Copies size() / sizeof(WCHAR) characters, so an odd last byte is dropped.
std::wstring wide_of(const std::vector<BYTE>& data) {
  std::wstring text(data.size() / sizeof(WCHAR), L'\0');
  std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
  return text;
}

// Strings lose their final zero, multi-strings are joined with backslash-zero, and numbers of the
// exact size print in decimal; everything else prints as hexadecimal bytes.
std::string decode(DWORD type, const std::vector<BYTE>& data) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::wstring text = wide_of(data);
      if (!text.empty() && text.back() == L'\0') text.pop_back();
      return to_utf8(text);
    }
    case REG_MULTI_SZ: {
      // All trailing zeros go before the split, so a, zero, b, zero, zero prints as "a",
      // backslash-zero, "b".
      std::wstring text = wide_of(data);
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      std::string out;
      std::size_t start = 0;
      while (true) {
        const std::size_t at = text.find(L'\0', start);
        out += to_utf8(text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
        if (at == std::wstring::npos) return out;
        out += "\\0";
        start = at + 1;
      }
    }
    case REG_DWORD:
      // Any size other than 4 falls through to the hexadecimal dump below, as REG_QWORD does for
      // sizes other than 8.
      if (data.size() == 4) {
        DWORD v;
        std::memcpy(&v, data.data(), 4);
        return std::to_string(v);
      }
      break;
    case REG_QWORD:
      if (data.size() == 8) {
        ULONGLONG v;
        std::memcpy(&v, data.data(), 8);
        return std::to_string(v);
      }
      break;
  }
  // Bytes 0x01 and 0xff print as "01 ff", the same form parse_hex reads.
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) out += ' ';
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Owns one open registry key and closes it when destroyed, and copying is deleted, so the key is
// closed once. A failed open throws from the constructor, so no object exists without an open key.
class key_handle {
 public:
  key_handle(const std::string& path, bool create) {
    const auto [root, sub] = parse_key(path);
    // With create, missing keys are made and opened with full access; otherwise the key is opened
    // for reading only.
    const LONG r = create ? RegCreateKeyExW(root, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                            nullptr, &key_, nullptr)
                          : RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, &key_);
    check(r, (create ? "cannot create key " : "cannot open key ") + path);
  }
  ~key_handle() { RegCloseKey(key_); }
  key_handle(const key_handle&) = delete;
  key_handle& operator=(const key_handle&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Encoding comes first, so a bad value gives bad_usage before any key is created.
void set_value(const std::string& key, const std::string& name, DWORD type, const std::vector<std::string>& parts) {
  const std::vector<BYTE> data = encode(type, parts);
  key_handle k(key, true);
  check(RegSetValueExW(k.get(), value_name(name).c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
        "cannot write value " + name + " of " + key);
}

std::pair<DWORD, std::vector<BYTE>> read_value(HKEY key, const std::wstring& name, const std::string& what) {
  DWORD type = 0, size = 0;
  std::vector<BYTE> data;
  LONG r;
  do {  // the value may grow between the two calls
    // The first call only asks for the size; if the value grew before the second call,
    // ERROR_MORE_DATA repeats both calls.
    check(RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size), "cannot read value " + what);
    data.resize(size);
    r = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
  } while (r == ERROR_MORE_DATA);
  check(r, "cannot read value " + what);
  // Shrinks the buffer to the size the second call reported.
  data.resize(size);
  return {type, data};
}

int cmd_get(const std::vector<std::string>& a, std::ostream& out) {
  // The arguments include the command word, so get needs three.
  if (a.size() != 3) throw failure{bad_usage, "usage: regtool get <key> <name>"};
  key_handle k(a[1], false);
  const auto [type, data] = read_value(k.get(), value_name(a[2]), a[2] + " of " + a[1]);
  out << decode(type, data) << '\n';
  return done;
}

int cmd_list(const std::vector<std::string>& a, std::ostream& out) {
  if (a.size() != 2) throw failure{bad_usage, "usage: regtool list <key>"};
  key_handle k(a[1], false);
  // Subkeys are listed first, each with a trailing backslash that sets it apart from the values;
  // names go into a 256-character buffer.
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD chars = 256;
    const LONG r = RegEnumKeyExW(k.get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    check(r, "cannot list " + a[1]);
    // chars holds the name's length without its terminating zero.
    out << to_utf8(std::wstring(name, chars)) << "\\\n";
  }
  DWORD max_name = 0;
  // The longest value name sizes the buffer for every value, plus one for the zero.
  check(RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name, nullptr,
                         nullptr, nullptr),
        "cannot list " + a[1]);
  for (DWORD i = 0;; ++i) {
    std::wstring name(max_name + 1, L'\0');
    DWORD chars = max_name + 1;
    const LONG r = RegEnumValueW(k.get(), i, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    check(r, "cannot list " + a[1]);
    name.resize(chars);
    const auto [type, data] = read_value(k.get(), name, a[1]);
    // The default value, with its empty name, prints as "@", the name value_name reads back.
    out << (name.empty() ? "@" : to_utf8(name)) << "  " << type_text(type) << "  " << decode(type, data) << '\n';
  }
  return done;
}

int cmd_delete(const std::vector<std::string>& a) {
  if (a.size() != 2 && a.size() != 3) throw failure{bad_usage, "usage: regtool delete <key> [<name>]"};
  const auto [root, sub] = parse_key(a[1]);
  if (a.size() == 3) {
    HKEY k = nullptr;
    // The value is deleted through a key opened with KEY_SET_VALUE, and the key is closed before
    // check can throw.
    check(RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ | KEY_SET_VALUE, &k), "cannot open key " + a[1]);
    const LONG r = RegDeleteValueW(k, value_name(a[2]).c_str());
    RegCloseKey(k);
    check(r, "cannot delete value " + a[2] + " of " + a[1]);
    return done;
  }
  // A key path with no subkey, such as "HKLM", is refused rather than deleted.
  if (sub.empty()) throw failure{bad_usage, "refusing to delete a whole hive"};
  // Deletes the key with every subkey and value below it.
  check(RegDeleteTreeW(root, sub.c_str()), "cannot delete key " + a[1]);
  return done;
}

// `name type value`: the name may be quoted; the value is the rest of the line.
void import_line(const std::string& key, const std::string& line, int number) {
  // A quoted name ends at the next quote, an unquoted one at the first blank or tab; cmd_import
  // passes only non-empty lines, so line[0] exists.
  std::size_t at = 0;
  std::string name;
  const std::string where = "line " + std::to_string(number) + ": ";
  if (line[0] == '"') {
    const std::size_t close = line.find('"', 1);
    if (close == std::string::npos) throw failure{bad_usage, where + "unclosed quote"};
    name = line.substr(1, close - 1);
    at = close + 1;
  } else {
    // With no blank or tab, at is npos and the whole line is the name; type_start is then npos,
    // and the line fails for lack of a type.
    at = line.find_first_of(" \t");
    name = line.substr(0, at);
  }
  const std::size_t type_start = line.find_first_not_of(" \t", at);
  if (type_start == std::string::npos) throw failure{bad_usage, where + "a value needs a type"};
  const std::size_t type_end = line.find_first_of(" \t", type_start);
  // When type_end is npos, substr takes the rest of the line as the type and the value stays
  // empty.
  const std::string type = line.substr(type_start, type_end - type_start);
  std::string value;
  if (type_end != std::string::npos) {
    const std::size_t value_start = line.find_first_not_of(" \t", type_end);
    if (value_start != std::string::npos) value = line.substr(value_start);
  }
  try {
    // The value goes as a single part, so REG_MULTI_SZ strings are split on backslash-zero and
    // other types take it as written.
    set_value(key, name, parse_type(type), {value});
  } catch (failure& f) {
    // Prefixes the line number and rethrows the same failure, keeping its exit code.
    f.message = where + f.message;
    throw;
  }
}

int cmd_import(const std::vector<std::string>& a) {
  if (a.size() != 2) throw failure{bad_usage, "usage: regtool import <file>"};
  std::ifstream file;
  // The file name "-" reads standard input.
  std::istream* in = &std::cin;
  if (a[1] != "-") {
    file.open(a[1], std::ios::binary);
    if (!file) throw failure{bad_usage, "cannot read " + a[1]};
    in = &file;
  }
  std::string line, key;
  int number = 0;
  while (std::getline(*in, line)) {
    ++number;
    // Drops the carriage return of Windows line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    // Blank lines and lines whose first non-blank character is # or ; are skipped.
    if (first == std::string::npos || line[first] == '#' || line[first] == ';') continue;
    line.erase(0, first);
    if (line[0] == '[') {
      // The last closing bracket ends the key, so a key name may itself contain ].
      const std::size_t close = line.rfind(']');
      if (close == std::string::npos) throw failure{bad_usage, "line " + std::to_string(number) + ": unclosed ["};
      key = line.substr(1, close - 1);
      // The section's key is created even when no value follows, and the handle closes at once.
      key_handle created(key, true);
      continue;
    }
    if (key.empty()) throw failure{bad_usage, "line " + std::to_string(number) + ": a value before any [key]"};
    import_line(key, line, number);
  }
  return done;
}

}  // namespace

// Dispatches on the first word; every failure thrown below, import lines included, is caught here,
// printed once and answered with its code.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (args.empty()) throw failure{bad_usage, "usage: regtool set|get|delete|list|import ..."};
    const std::string& command = args[0];
    if (command == "set") {
      if (args.size() < 4) throw failure{bad_usage, "usage: regtool set <key> <name> <type> [value...]"};
      // Everything after the type makes the value's parts; with none, strings become empty and
      // binary values zero bytes, while numbers fail as bad usage.
      set_value(args[1], args[2], parse_type(args[3]), std::vector<std::string>(args.begin() + 4, args.end()));
      return done;
    }
    if (command == "get") return cmd_get(args, out);
    if (command == "list") return cmd_list(args, out);
    if (command == "delete") return cmd_delete(args);
    if (command == "import") return cmd_import(args);
    throw failure{bad_usage, "unknown command \"" + command + "\""};
  } catch (const failure& f) {
    err << "regtool: " << f.message << '\n';
    return f.code;
  }
}

}  // namespace platform::programs::regtool
