#include "mailaddin/addin/tray_notice.h"

#include <windows.h>

#include "core/config/folders.h"
#include "foundation/log/global_log.h"
#include "foundation/util.h"

namespace tray {

std::wstring xml_escape(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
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

std::wstring pair_text(const MsgAttachDeleted::entry& e) {
  return L"<file>" + xml_escape(e.file) + L"</file><infection>" + xml_escape(e.infection) + L"</infection>";
}

}  // namespace

std::size_t MsgAttachDeleted::named() const {
  std::size_t length = std::wstring(L"/attach_deleted <r></r>").size();
  std::size_t n = 0;
  for (const auto& e : entries_) {
    length += pair_text(e).size();
    if (n > 0 && length > max_text) break;  // the first is always named
    ++n;
  }
  return n;
}

std::wstring MsgAttachDeleted::text() const {
  std::wstring out = L"/attach_deleted <r>";
  const std::size_t n = named();
  for (std::size_t i = 0; i < n; ++i) out += pair_text(entries_[i]);
  return out + L"</r>";
}

std::wstring tray_path_for(const std::wstring& module_folder) {
  std::wstring folder = module_folder;
  if (const auto at = folder.find(L"Clients"); at != std::wstring::npos) folder.erase(at);
  if (folder.empty()) return {};
  if (folder.back() != L'\\') folder += L'\\';
  return folder + L"ksproTray.exe";
}

std::wstring tray_path() { return tray_path_for(config::module_folder()); }

void exec(const TrayMsg& message, const std::wstring& path) {
  if (const auto* deleted = dynamic_cast<const MsgAttachDeleted*>(&message))
    if (deleted->named() < deleted->size())
      global_log::instance().print(3, "tray::exec: the notice names %u of %u deleted attachments",
                                   static_cast<unsigned>(deleted->named()), static_cast<unsigned>(deleted->size()));
  if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    global_log::instance().print_w(3, L"ERROR: tray::exec: tray executable %s doesn't exist or isn't accessible",
                                   path.c_str());
    return;
  }
  util::run_command(L"\"" + path + L"\" " + message.text());
}

}  // namespace tray
