// RPC bindings: composing and parsing string bindings, binding handles, the cancel time-out.
//
// Only what the product's local-service client needs: the protocol sequence "ncacn_np" on the local machine
// (an empty network address) with a named-pipe endpoint "\pipe\<name>". String bindings read
// "ObjectUuid@ncacn_np:NetworkAddress[Endpoint,Options]", the parts that are empty left out.
// Linux differences: a named-pipe endpoint is a Unix socket in the machine's run folder (see platform/rpc.h);
// a binding does not connect: a missing server is found by the first call.
// Every function may be called from any thread; a binding handle is used by one thread at a time.
#pragma once

#include "windef.h"
#include "winerror.h"

typedef LONG RPC_STATUS;
typedef WCHAR* RPC_WSTR;
typedef void* RPC_BINDING_HANDLE;
typedef RPC_BINDING_HANDLE handle_t;

#define RPC_S_OK 0L
#define RPC_S_OUT_OF_MEMORY 14L
#define RPC_S_INVALID_ARG 87L
#define RPC_S_ACCESS_DENIED 5L
#define RPC_S_INVALID_STRING_BINDING 1700L
#define RPC_S_WRONG_KIND_OF_BINDING 1701L
#define RPC_S_INVALID_BINDING 1702L
#define RPC_S_PROTSEQ_NOT_SUPPORTED 1703L
#define RPC_S_INVALID_RPC_PROTSEQ 1704L
#define RPC_S_INVALID_STRING_UUID 1705L
#define RPC_S_INVALID_ENDPOINT_FORMAT 1706L
#define RPC_S_INVALID_NET_ADDR 1707L
#define RPC_S_UNKNOWN_IF 1717L
#define RPC_S_SERVER_UNAVAILABLE 1722L
#define RPC_S_SERVER_TOO_BUSY 1723L
#define RPC_S_CALL_FAILED 1726L
#define RPC_S_PROCNUM_OUT_OF_RANGE 1745L
#define EPT_S_NOT_REGISTERED 1753L
#define RPC_X_NULL_REF_POINTER 1780L
#define RPC_X_BAD_STUB_DATA 1783L
#define RPC_S_CALL_CANCELLED 1818L

// Builds "ObjUuid@ProtSeq:NetworkAddr[Endpoint,Options]" (null or empty parts left out) into a new string that
// RpcStringFreeW frees. RPC_S_INVALID_STRING_BINDING when a part holds one of the characters @ : [ ] , that
// separate the parts (the endpoint may hold ":" and "\"), RPC_S_INVALID_ARG without an output.
RPC_STATUS RpcStringBindingComposeW(RPC_WSTR ObjUuid, RPC_WSTR ProtSeq, RPC_WSTR NetworkAddr, RPC_WSTR Endpoint,
                                    RPC_WSTR Options, RPC_WSTR* StringBinding);

// Frees a string the runtime made and sets the pointer to null.
RPC_STATUS RpcStringFreeW(RPC_WSTR* String);

// A binding handle from a string binding. RPC_S_INVALID_STRING_BINDING (malformed), RPC_S_INVALID_STRING_UUID,
// RPC_S_PROTSEQ_NOT_SUPPORTED (anything but "ncacn_np"), RPC_S_INVALID_NET_ADDR (a network address: only the
// local machine is served), RPC_S_INVALID_ENDPOINT_FORMAT (an endpoint that is not "\pipe\<name>"; an empty
// endpoint makes a binding whose calls fail with EPT_S_NOT_REGISTERED).
RPC_STATUS RpcBindingFromStringBindingW(RPC_WSTR StringBinding, RPC_BINDING_HANDLE* Binding);

// Frees the binding and sets the handle to null; RPC_S_INVALID_BINDING for a handle the runtime did not make.
RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* Binding);

// The calling thread's cancel time-out in seconds (0: a cancelled call is abandoned at once). Kept for the
// thread; this runtime has no call cancellation, its calls are bounded by the call time-out (platform/rpc.h).
RPC_STATUS RpcMgmtSetCancelTimeout(long Timeout);
