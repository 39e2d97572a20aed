// A FIFO put at the name of a file a program reads (a signature, a key), as a hostile program of the same user can:
// a program that opens it for reading the usual way waits in that open until a writer comes, for ever.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace platform::testing {

// Replaces whatever is at `file` by a FIFO of the owner's (making its folder when missing); throws
// std::runtime_error when it cannot.
void plant_fifo(const std::filesystem::path& file);

// Runs `call` on a thread of its own and answers whether it ended within `bound`. When it has not, the FIFOs are
// opened for writing and closed again, over and over, until it ends (a reader waiting in its open goes on and reads
// the end of the file): code that hangs on a FIFO fails its test rather than hanging it. A call that still has not
// ended a minute later aborts the test program.
bool ends_within(std::chrono::milliseconds bound, const std::function<void()>& call,
                 const std::vector<std::filesystem::path>& fifos);

}  // namespace platform::testing
