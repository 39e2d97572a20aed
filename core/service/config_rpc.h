// Client stubs of the local service's configuration interface (ddb014fe-cfe7-44b8-abf6-b0a27445a5f2, 1.0).
// Each takes the explicit binding first and returns the procedure's 32-bit result; the runtime's failures
// are raised as platform::rpc::runtime_exception (guard calls with RpcTryExcept).
#pragma once

#include <rpc.h>

namespace service::stubs {

extern const platform::rpc::interface_spec configuration_v1_0;

int rpcIsConfigServiceReady(handle_t binding);                                           // procedure 0
int setLanguageImpl(handle_t binding, const wchar_t* product, const wchar_t* language);  // procedure 1

}  // namespace service::stubs
