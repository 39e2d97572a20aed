// The RPC runtime's memory hooks: the C runtime heap.
#include <rpc.h>

#include <cstdlib>

void* midl_user_allocate(std::size_t size) { return std::malloc(size); }

void midl_user_free(void* pointer) { std::free(pointer); }
