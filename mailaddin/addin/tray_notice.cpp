/*
 * Builds the command text telling the tray program which attachments were deleted, and starts that
 * program with it. xml_escape makes each name fit as element content; escaped_within and
 * first_pair_text cut the first pair so the text fits max_text, named counts how many whole pairs
 * fit after it, and text joins exactly that many, so named and text must keep measuring with the
 * same functions. exec logs when pairs were left out or the program is missing, and otherwise runs
 * the quoted path followed by the text.
 */
#include "mailaddin/addin/tray_notice.h"

#include <windows.h>

#include <algorithm>

#include "core/config/folders.h"
#include "foundation/log/global_log.h"
#include "foundation/util.h"

namespace tray {

// Each input character gives one output character, or a five- or six-character escape, so the
// result can be up to six times longer than the input; reserve only covers the common case of no
// escapes.
std::wstring xml_escape(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  // Characters are handled one at a time, so a surrogate is replaced on its own whether or not it
  // has a partner.
  for (wchar_t c : text) {
    switch (c) {
      case L'&':
        out += L"&amp;";
        break;
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'"':
        out += L"&quot;";
        break;
      case L'\'':
        out += L"&apos;";
        break;
      default:
        // XML 1.0 carries no other control characters, nor surrogates or the two non-characters.
        if ((c < 0x20 && c != L'\t') || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF ||
            static_cast<unsigned long>(c) > 0x10FFFF)
          out += L'\xFFFD';
        else
          out += c;
    }
  }
  return out;
}

namespace {

// Only the sizes of these frames are used when reserving room: frame is 23 characters and
// pair_frame is 36.
constexpr wchar_t frame[] = L"/attach_deleted <r></r>";
constexpr wchar_t pair_frame[] = L"<file></file><infection></infection>";
constexpr wchar_t cut_mark[] = L"...";

// The name escaped, cut to at most `limit` characters: a cut ends in "..." and never splits an escape.
std::wstring escaped_within(const std::wstring& name, std::size_t limit) {
  std::wstring whole = xml_escape(name);
  if (whole.size() <= limit) return whole;
  const std::size_t mark = std::wstring(cut_mark).size();
  std::wstring out;
  for (wchar_t c : name) {
    const std::wstring one = xml_escape(std::wstring(1, c));
    if (out.size() + one.size() + mark > limit) break;
    out += one;
  }
  return limit >= mark ? out + cut_mark : out;
}

std::wstring pair_text(const std::wstring& file, const std::wstring& infection) {
  return L"<file>" + file + L"</file><infection>" + infection + L"</infection>";
}

std::wstring pair_text(const MsgAttachDeleted::entry& e) {
  return pair_text(xml_escape(e.file), xml_escape(e.infection));
}

// The first pair, its names cut so that the whole text stays within max_text: each name gets half the room, and
// what the shorter one leaves goes to the other.
std::wstring first_pair_text(const MsgAttachDeleted::entry& e) {
  // With max_text 16000, room is 15941. An 8-character infection keeps all 8 characters, and the
  // file gets the other 15933. When both names are long, the infection first gets 7970, the file
  // gets 7971, and the infection is then set to 7970.
  const std::size_t room = MsgAttachDeleted::max_text - std::wstring(frame).size() - std::wstring(pair_frame).size();
  const std::size_t infection_length = xml_escape(e.infection).size();
  const std::size_t file_length = xml_escape(e.file).size();
  std::size_t infection_room = std::min(infection_length, room / 2);
  const std::size_t file_room = std::min(file_length, room - infection_room);
  // When the file name is shorter than its share, the infection gets everything the file left
  // unused, which can be more than half.
  infection_room = room - file_room;
  return pair_text(escaped_within(e.file, file_room), escaped_within(e.infection, infection_room));
}

}  // namespace

// Adds whole pairs after the frame and first pair until one pushes the length past max_text; that
// pair and all later ones are not counted. For example, 88-character pairs give (16000 - 23) / 88
// = 181.
std::size_t MsgAttachDeleted::named() const {
  if (entries_.empty()) return 0;
  std::size_t length = std::wstring(frame).size() + first_pair_text(entries_.front()).size();
  std::size_t n = 1;  // the first is always named, cut when it must be
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    length += pair_text(entries_[i]).size();
    if (length > max_text) break;
    ++n;
  }
  return n;
}

std::wstring MsgAttachDeleted::text() const {
  std::wstring out = L"/attach_deleted <r>";
  const std::size_t n = named();
  // Uses the same first_pair_text and pair_text that named measured, so the joined text stays
  // within max_text.
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? first_pair_text(entries_[i]) : pair_text(entries_[i]);
  return out + L"</r>";
}

// Everything from the first occurrence of "Clients" onward is dropped. A backslash is added when
// missing, so "D:\\Apps\\X" and "D:\\Apps\\X\\" both give "D:\\Apps\\X\\" plus the program name.
std::wstring tray_path_for(const std::wstring& module_folder) {
  std::wstring folder = module_folder;
  if (const auto at = folder.find(L"Clients"); at != std::wstring::npos) folder.erase(at);
  if (folder.empty()) return {};
  if (folder.back() != L'\\') folder += L'\\';
  return folder + L"ksproTray.exe";
}

std::wstring tray_path() { return tray_path_for(config::module_folder()); }

void exec(const TrayMsg& message, const std::wstring& path) {
  // Only a deleted-attachments notice can leave pairs out, so only that kind is checked and
  // logged.
  if (const auto* deleted = dynamic_cast<const MsgAttachDeleted*>(&message))
    if (deleted->named() < deleted->size())
      global_log::instance().print(3, "tray::exec: the notice names %u of %u deleted attachments",
                                   static_cast<unsigned>(deleted->named()), static_cast<unsigned>(deleted->size()));
  if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    global_log::instance().print_w(3, L"ERROR: tray::exec: tray executable %s doesn't exist or isn't accessible",
                                   path.c_str());
    return;
  }
  // The path is quoted so that blanks in it stay part of the program name; the notice text follows
  // after one blank.
  util::run_command(L"\"" + path + L"\" " + message.text());
}

}  // namespace tray
