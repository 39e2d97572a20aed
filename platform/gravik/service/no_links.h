// Folders of the host reached without following links: the service runs as root, and a link that a user put
// in a path since the service looked at it must not lead its reads, moves or writes elsewhere.
#pragma once

#include <string>

namespace gravik {

// Opens a folder by its absolute host path one component at a time from the root, never through a link,
// making missing folders (0755) when `create` is set. An O_PATH descriptor (for the *at calls), or -1 when a
// component is a link or no folder, or on failure.
int open_folder_without_links(const std::string& absolute, bool create);

}  // namespace gravik
