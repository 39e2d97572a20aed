// Device-change notices of the machine's drives (device_change.cpp).
#pragma once

namespace platform::win32 {

// Makes sure this process hears the machine's drives come and go: called for each top-level window made.
void watch_device_changes();

}  // namespace platform::win32
