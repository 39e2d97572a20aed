// Windows code-page numbers and the glibc iconv converter behind each. Only pages glibc can convert are listed;
// a page missing here is unknown to GetCPInfo and the conversions.
#include "codepages.h"

#include <algorithm>
#include <iterator>

namespace platform::win32 {
namespace {

// Short name for the kind on every row but the last, 65001, which the layer converts by hand as
// UTF-8 with no iconv name. Each row's last field is the largest byte count of one character.
// GetCPInfo reports it, and WideCharToMultiByte uses it to decide whether a caller's default
// character may be two bytes.
constexpr codepage_kind I = codepage_kind::iconv;

// Sorted by number.
const codepage_entry table[] = {
    {37, I, "IBM037", 1},
    {437, I, "CP437", 1},
    {500, I, "IBM500", 1},
    {708, I, "ASMO-708", 1},
    {737, I, "CP737", 1},
    {775, I, "CP775", 1},
    {850, I, "CP850", 1},
    {852, I, "CP852", 1},
    {855, I, "CP855", 1},
    {857, I, "CP857", 1},
    {858, I, "IBM858", 1},
    {860, I, "CP860", 1},
    {861, I, "CP861", 1},
    {862, I, "CP862", 1},
    {863, I, "CP863", 1},
    {864, I, "CP864", 1},
    {865, I, "CP865", 1},
    {866, I, "CP866", 1},
    {869, I, "CP869", 1},
    {874, I, "CP874", 1},
    {875, I, "IBM875", 1},
    {932, I, "CP932", 2},
    {936, I, "CP936", 2},
    {949, I, "CP949", 2},
    {950, I, "CP950", 2},
    {1026, I, "IBM1026", 1},
    {1047, I, "IBM1047", 1},
    {1140, I, "IBM1140", 1},
    {1141, I, "IBM1141", 1},
    {1142, I, "IBM1142", 1},
    {1143, I, "IBM1143", 1},
    {1144, I, "IBM1144", 1},
    {1145, I, "IBM1145", 1},
    {1146, I, "IBM1146", 1},
    {1147, I, "IBM1147", 1},
    {1148, I, "IBM1148", 1},
    {1149, I, "IBM1149", 1},
    {1250, I, "CP1250", 1},
    {1251, I, "CP1251", 1},
    {1252, I, "CP1252", 1},
    {1253, I, "CP1253", 1},
    {1254, I, "CP1254", 1},
    {1255, I, "CP1255", 1},
    {1256, I, "CP1256", 1},
    {1257, I, "CP1257", 1},
    {1258, I, "CP1258", 1},
    {1361, I, "JOHAB", 2},
    {10000, I, "MACINTOSH", 1},
    {10007, I, "MAC-CYRILLIC", 1},
    {10029, I, "MAC-CENTRALEUROPE", 1},
    {10079, I, "MAC-IS", 1},
    {20106, I, "ISO646-DE", 1},
    {20107, I, "ISO646-SE", 1},
    {20108, I, "ISO646-NO", 1},
    {20127, I, "ANSI_X3.4-1968", 1},
    {20273, I, "IBM273", 1},
    {20277, I, "IBM277", 1},
    {20278, I, "IBM278", 1},
    {20280, I, "IBM280", 1},
    {20284, I, "IBM284", 1},
    {20285, I, "IBM285", 1},
    {20290, I, "IBM290", 1},
    {20297, I, "IBM297", 1},
    {20420, I, "IBM420", 1},
    {20423, I, "IBM423", 1},
    {20424, I, "IBM424", 1},
    {20866, I, "KOI8-R", 1},
    {20871, I, "IBM871", 1},
    {20880, I, "IBM880", 1},
    {20905, I, "IBM905", 1},
    {20932, I, "EUC-JP", 2},
    {20936, I, "GB2312", 2},
    {21025, I, "IBM1025", 1},
    {21866, I, "KOI8-U", 1},
    {28591, I, "ISO-8859-1", 1},
    {28592, I, "ISO-8859-2", 1},
    {28593, I, "ISO-8859-3", 1},
    {28594, I, "ISO-8859-4", 1},
    {28595, I, "ISO-8859-5", 1},
    {28596, I, "ISO-8859-6", 1},
    {28597, I, "ISO-8859-7", 1},
    {28598, I, "ISO-8859-8", 1},
    {28599, I, "ISO-8859-9", 1},
    {28603, I, "ISO-8859-13", 1},
    {28605, I, "ISO-8859-15", 1},
    {38598, I, "ISO-8859-8", 1},  // logical order: the same bytes as 28598
    {50220, I, "ISO-2022-JP", 5},
    {50221, I, "ISO-2022-JP", 5},
    {50222, I, "ISO-2022-JP", 5},
    {50225, I, "ISO-2022-KR", 5},
    {50227, I, "ISO-2022-CN", 5},
    {51932, I, "EUC-JP", 2},
    {51936, I, "EUC-CN", 2},
    {51949, I, "EUC-KR", 2},
    {54936, I, "GB18030", 4},
    {65000, I, "UTF-7", 5},
    {65001, codepage_kind::utf8, nullptr, 4},
};

}  // namespace

// Binary search that relies on the rows staying sorted by number. lower_bound finds the first row
// not below number, and only an exact match counts. 1252 finds its row, while 1259 lands on 1361
// and gives null, as does CP_ACP (0), which lies below the first row. Rows that share a converter
// name, such as 50220 to 50222, are still separate entries with their own numbers.
const codepage_entry* find_codepage(UINT number) {
  auto it = std::lower_bound(std::begin(table), std::end(table), number,
                             [](const codepage_entry& e, UINT n) { return e.number < n; });
  return it != std::end(table) && it->number == number ? &*it : nullptr;
}

// count receives the number of rows, and the pointer is the first row. The table has static
// storage, so the pointer stays valid for the life of the program.
const codepage_entry* codepage_table(unsigned& count) {
  count = static_cast<unsigned>(std::size(table));
  return table;
}

}  // namespace platform::win32
