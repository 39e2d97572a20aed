/*
 * Turns the translator's HTML into the plain text the shell shows, in one left-to-right pass. A
 * tag is skipped up to its '>' and leaves a line break only if its name is br. A known entity
 * becomes its character, and everything else, a lone '&' included, is copied as it stands.
 */
#include "tray/shell_text.h"

#include <cwctype>

namespace tray {

std::wstring shell_text(const std::wstring& html) {
  static const struct {
    const wchar_t* entity;
    wchar_t character;
  } entities[] = {{L"&nbsp;", L' '}, {L"&amp;", L'&'},  {L"&lt;", L'<'},   {L"&gt;", L'>'},
                  {L"&quot;", L'"'}, {L"&#39;", L'\''}, {L"&apos;", L'\''}};
  std::wstring out;
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] == L'<') {
      const auto end = html.find(L'>', i);
      // A '<' with no closing '>' is not a tag, so the rest of the text from that '<' on is copied
      // unchanged.
      if (end == std::wstring::npos) {
        out.append(html, i, std::wstring::npos);
        break;
      }
      std::wstring tag;
      // The name is the letters after '<', slashes left out and lowercased, so "<br />", "<BR/>"
      // and "</br>" all read as br.
      for (std::size_t k = i + 1; k < end && (std::iswalpha(html[k]) || html[k] == L'/'); ++k)
        if (html[k] != L'/') tag += static_cast<wchar_t>(std::towlower(html[k]));
      // The translator puts a line break before each "<br />": keep one break, not two.
      if (tag == L"br" && (out.empty() || out.back() != L'\n')) out += L'\n';
      i = end + 1;
      continue;
    }
    if (html[i] == L'&') {
      bool matched = false;
      for (const auto& e : entities) {
        const std::wstring_view name(e.entity);
        if (html.compare(i, name.size(), name) == 0) {
          out += e.character;
          i += name.size();
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    out += html[i++];
  }
  return out;
}

}  // namespace tray
