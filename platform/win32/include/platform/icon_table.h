// The icons the build attaches to a binary, in place of Windows icon resources (LoadIconW with
// MAKEINTRESOURCE), so that the screen can draw the pictures of the handles a program holds.
//
// They travel as string tables do (platform/string_table.h): a text block appended to the file with the tail
// "\n;winico:" + the text's length as 8 upper-case hex digits + "\n". The text is lines "<id> <pixels> <hex>":
// a resource id, the image's size (16 or 32) and the PNG file in hex digits. cmake/IconTable.cmake writes it.
#pragma once

#include <windef.h>

#include <optional>
#include <string>

struct HICON__;
typedef HICON__* HICON;

namespace platform {

// The PNG picture of an icon handle loaded from a module's resources, in the size asked for (16 or 32) or
// else the other; nullopt for a handle of no module's icon, or a module that carries no picture for it.
// Any thread; the module's file is read once.
std::optional<std::string> icon_png(HICON icon, int pixels);

// The same as a data: address for the screen ("data:image/png;base64,..."), or "".
std::string icon_data_url(HICON icon, int pixels);

}  // namespace platform
