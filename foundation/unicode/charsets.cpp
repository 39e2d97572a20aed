// MIME charset names to Windows code pages: the alias table and the prefix rules.
#include <windows.h>

#include <limits>

#include "foundation/unicode/unicode.h"

namespace replay::unicode {
namespace {

// Whether the number names a code page the conversions accept. 0 to 3 name no page of their own but the
// machine's or thread's ANSI, OEM or Mac page: a charset never means those.
bool convertible(long codepage) {
  if (codepage < 4 || codepage > 0xFFFF) return false;
  CPINFO info;
  return GetCPInfo(static_cast<UINT>(codepage), &info) != FALSE;
}

std::map<std::string, int> make_aliases() {
  struct group {
    int codepage;
    std::initializer_list<const char*> names;
  };
  const group groups[] = {
      {-1, {"ascii", "usascii"}},
      {1252, {"isoir6", "isoir100", "iso646us"}},
      {65001, {"utf8", "unicode11utf8", "unicode20utf8"}},
      {65000, {"utf7", "unicode11utf7", "unicode20utf7"}},
      {780, {"asmo780"}},
      {28596, {"arabic", "csisolatinarabic", "ecma114", "isoir127"}},
      {28594, {"isoir110"}},
      {54936, {"gb18030"}},
      {936, {"csgb2312", "csgb231280", "csiso58gb231280", "cngb", "gbk", "gb2312", "gb231280", "isoir58"}},
      {52936, {"hzgb2312", "xmacchinesesimp"}},
      {950, {"big5", "cnbig5", "csbig5", "xxbig5"}},
      {20000, {"xchinesecns"}},
      {20002, {"xchineseeten"}},
      {51936, {"euccn", "cseuccn", "xeuccn"}},
      {28595, {"csisolatincyrillic", "cyrillic", "isoir144"}},
      {20866, {"koi", "koi8", "koi8r"}},
      {21866, {"koi8u", "koi8ru"}},
      {28592, {"isoir101"}},
      {29001, {"xeuropa"}},
      {20106, {"xia5german"}},
      {20107, {"xia5swedish"}},
      {20108, {"xia5norwegian"}},
      {28597, {"csisolatingreek", "ecma118", "elot928", "greek", "greek8", "isoir126"}},
      {10006, {"xmacgreek"}},
      {28598, {"csisolatinhebrew", "hebrew", "isoir138", "visual"}},
      {38598, {"iso88598i", "logical"}},
      {10079, {"xisciias", "xmacicelandic"}},
      {57003, {"xisciide"}},
      {57004, {"xisciita"}},
      {57005, {"xisciite"}},
      {57006, {"xisciibe"}},
      {57007, {"xisciior"}},
      {57008, {"xisciika"}},
      {57009, {"xisciima"}},
      {57010, {"xisciigu"}},
      {57011, {"xisciipa"}},
      {50221, {"csiso2022jp", "iso2022jp"}},
      {932, {"csshiftjis", "cswindows31j", "mskanji", "shiftjis", "xsjis"}},
      {51932, {"eucjp", "cseucjp", "xeucjp"}},
      {949, {"ksc5601", "ksc56011987", "csksc5601", "csksc56011987", "isoir149", "korean"}},
      {1361, {"johab"}},
      {51949, {"euckr", "cseuckr", "xcseuckr"}},
      {874, {"tis620"}},
      {1254, {"isoir148"}},
      {10000, {"macintosh"}},
      {10001, {"xmacjapanese"}},
      {10002, {"xmacchinesetrad"}},
      {10003, {"xmackorean"}},
      {10004, {"xmacarabic"}},
      {10005, {"xmachebrew"}},
      {10007, {"xmaccyrillic"}},
      {10029, {"xmacce"}},
  };
  std::map<std::string, int> aliases;
  for (const group& g : groups) {
    // A name whose page the converter refuses would fail every conversion of its text; left out, it is an
    // unknown charset like any other.
    if (g.codepage != -1 && !convertible(g.codepage)) continue;
    for (const char* name : g.names) aliases.emplace(name, g.codepage);
  }
  return aliases;
}

bool starts_with(const std::string& text, const char* prefix, std::string& rest) {
  std::string p(prefix);
  if (text.compare(0, p.size(), p) != 0) return false;
  rest = text.substr(p.size());
  return true;
}

// The decimal number at the start of text: at least one digit, and a value that fits an int; the rest of the
// text does not matter ("1252x" reads as 1252).
bool leading_number(const std::string& text, long& number) {
  number = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    number = number * 10 + (text[i] - '0');
    if (number > std::numeric_limits<int>::max()) return false;
  }
  return i > 0;
}

// Latin-N is not ISO-8859-N from Latin-5 on: each number names its own part of ISO 8859. Latin-6, -8 and -10
// (ISO-8859-10, -14, -16) have no Windows code page.
int latin_codepage(long n) {
  switch (n) {
    case 1:
      return 28591;
    case 2:
      return 28592;
    case 3:
      return 28593;
    case 4:
      return 28594;
    case 5:
      return 28599;
    case 7:
      return 28603;
    case 9:
      return 28605;
    default:
      return -1;
  }
}

}  // namespace

const std::map<std::string, int>& codepage_aliases() {
  static const std::map<std::string, int> aliases = make_aliases();
  return aliases;
}

int charset_codepage(const std::string& name) {
  std::string key;
  key.reserve(name.size());
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  const auto& aliases = codepage_aliases();
  if (auto it = aliases.find(key); it != aliases.end()) return it->second;

  std::string rest;
  long n = 0;
  // Whatever number a prefix gives must name a page the conversions accept: "windows-31j" is no page 31, and a
  // prefix without digits ("cpx") is no page 0, which Windows would read as the machine's ANSI page.
  long codepage = -1;
  if (starts_with(key, "iso8859", rest)) {
    if (leading_number(rest, n)) codepage = 28590 + n;
  } else if (starts_with(key, "latin", rest) || starts_with(key, "csisolatin", rest)) {
    if (leading_number(rest, n)) codepage = latin_codepage(n);
  } else {
    for (const char* prefix : {"windows", "dos", "ibm", "cp"}) {
      if (starts_with(key, prefix, rest)) {
        if (leading_number(rest, n)) codepage = n;
        break;
      }
    }
  }
  return convertible(codepage) ? static_cast<int>(codepage) : -1;
}

}  // namespace replay::unicode
