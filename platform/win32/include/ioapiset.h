// Overlapped operations: their result, and cancelling them.
//
// Linux differences: only pipe handles (namedpipeapi.h) have operations that stay pending; on any other handle
// an operation has completed when its call returns, and GetOverlappedResult reports what the OVERLAPPED holds.
#pragma once

#include "fileapi.h"
#include "minwinbase.h"
#include "windef.h"

// The result of an operation started with lpOverlapped on the handle: TRUE with the bytes transferred, or
// FALSE with the operation's error as the last error (ERROR_OPERATION_ABORTED after a cancel). With bWait
// FALSE an operation still running fails with ERROR_IO_INCOMPLETE; with bWait TRUE the call waits for it.
// Once this has reported a completion, the operation no longer touches the buffer or the OVERLAPPED.
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait);

// Cancels the handle's pending operations (CancelIo: those the calling thread started; CancelIoEx: the one
// started with lpOverlapped, or every one when it is NULL). Each cancelled operation still completes, with
// ERROR_OPERATION_ABORTED. CancelIoEx fails with ERROR_NOT_FOUND when nothing was pending.
BOOL CancelIo(HANDLE hFile);
BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped);
