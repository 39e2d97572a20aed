// The client side of a call, as the stubs of an interface make it, and the stubs' memory hooks.
//
// On Windows a generated stub hands its arguments to NdrClientCall2 with a format string. Here a stub calls
// platform::rpc::call (platform/rpc.h) with the interface, the procedure number and the typed arguments; the
// runtime carries them to the server and raises every failure as platform::rpc::runtime_exception.
#pragma once

#include <cstddef>

#include "platform/rpc.h"

// Defined by the program that holds the stubs: the memory the runtime would hand to it for out-arguments.
// This runtime hands out none (every procedure returns a 32-bit value), so it never calls them.
void* midl_user_allocate(std::size_t size);
void midl_user_free(void* pointer);
