// The translator's texts are HTML (line breaks as "<br />", blanks as "&nbsp;", values escaped); the shell shows
// plain text in tips, balloons and menus. shell_text turns the one into the other: "<br />" (any spelling of the
// br tag) into a line break, other tags dropped, the entities the translator writes into their characters.
#pragma once

#include <string>

namespace tray {

std::wstring shell_text(const std::wstring& html);

}  // namespace tray
