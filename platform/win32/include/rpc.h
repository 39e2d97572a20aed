// The MS-RPC client runtime as the product uses it: string bindings, binding handles, and the exception guard
// around a call. Brings rpcdce.h (bindings) and rpcndr.h (the call and the stubs' memory hooks).
//
// RpcTryExcept / RpcExcept(filter) / RpcEndExcept guard a call as on Windows, with C++ exceptions in place of
// structured exceptions: the runtime raises a failure as platform::rpc::runtime_exception; the filter is
// evaluated inside the handler and may use RpcExceptionCode(); a filter of 0 lets the exception go on.
//
//   RpcTryExcept { result = stub(binding, ...); }
//   RpcExcept(1) { failed = true; }
//   RpcEndExcept
#pragma once

#include "rpcdce.h"
#include "rpcndr.h"

#define RpcTryExcept try {
#define RpcExcept(filter)                                            \
  }                                                                  \
  catch (const ::platform::rpc::runtime_exception& rpc_exception_) { \
    if (!(filter)) throw;
#define RpcEndExcept }
#define RpcExceptionCode() (rpc_exception_.code())
