// Client stubs of the local service's update interface (2002eb96-8393-42fd-849c-7aaf3591742d, 1.0).
// Each takes the explicit binding first and returns the procedure's 32-bit result; the runtime's failures
// are raised as platform::rpc::runtime_exception (guard calls with RpcTryExcept).
#pragma once

#include <rpc.h>

namespace service::stubs {

extern const platform::rpc::interface_spec update_v1_0;

int start(handle_t binding, const wchar_t* product);                                            // procedure 2
int stop(handle_t binding, const wchar_t* product);                                             // procedure 3
int set_update_mode(handle_t binding, const wchar_t* product, const wchar_t* mode, int value);  // procedure 4

}  // namespace service::stubs
