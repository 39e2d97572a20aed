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

std::wstring MsgAttachDeleted::text() const {
  return L"/attach_deleted <r><file>" + xml_escape(file_) + L"</file><infection>" + xml_escape(infection_) +
         L"</infection></r>";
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
  if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    global_log::instance().print_w(3, L"ERROR: tray::exec: tray executable %s doesn't exist or isn't accessible",
                                   path.c_str());
    return;
  }
  util::run_command(L"\"" + path + L"\" " + message.text());
}

}  // namespace tray
