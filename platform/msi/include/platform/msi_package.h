// Making a small installer package, as a product's build would: for the machine's tests and set-up, never for
// the product's own code.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform::msi {

// Writes a Windows Installer database at a Windows path of the machine (replacing what is there) with a Property
// table holding the given names and values in order, making its folder when missing. False when the path cannot
// be mapped or written.
bool make_package(const std::wstring& windows_path,
                  const std::vector<std::pair<std::wstring, std::wstring>>& properties);

}  // namespace platform::msi
