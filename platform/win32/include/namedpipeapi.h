// The client end of a named pipe: CreateFileW on "\\.\pipe\<name>" (fileapi.h) opens it, ReadFile and WriteFile
// (with or without an OVERLAPPED) carry its messages, and this header sets its read mode.
//
// Linux differences:
// - A pipe "\\.\pipe\<name>" is a Unix SOCK_SEQPACKET socket in the machine's run folder (the file name of
//   platform::rpc::pipe_socket_path for "\pipe\<name>"), made by its server with mode 0600. Every pipe is a
//   message pipe: each WriteFile is one message, a ReadFile takes at most one message.
// - Opening checks the server: a socket whose peer is neither this process's user nor root (the machine's
//   service account) is refused with ERROR_ACCESS_DENIED before a byte is sent, whatever SECURITY_SQOS_* flags
//   ask. When nobody listens, a service registered for the pipe (value "NoticePipe" of its key under
//   HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services) is started on demand as platform/rpc.h starts one
//   for its RPC endpoint; otherwise ERROR_FILE_NOT_FOUND.
// - In message read mode a message longer than the read's buffer fills the buffer and the read fails with
//   ERROR_MORE_DATA; the rest of that message is what the next reads return. In byte read mode the rest is
//   returned too, without the error. A message of no bytes is not carried.
// - A read or write that cannot complete at once on a handle opened with FILE_FLAG_OVERLAPPED fails with
//   ERROR_IO_PENDING and completes later (the OVERLAPPED's event is set). Until GetOverlappedResult
//   (ioapiset.h) has reported its completion the buffer and the OVERLAPPED belong to the operation, also after
//   CancelIo: a cancelled operation completes with ERROR_OPERATION_ABORTED. OVERLAPPED.Internal holds the
//   operation's Win32 error code (not an NTSTATUS), InternalHigh the bytes transferred.
// - The server closing its end makes reads fail with ERROR_BROKEN_PIPE and writes with ERROR_NO_DATA.
#pragma once

#include "minwinbase.h"
#include "windef.h"

#define PIPE_READMODE_BYTE 0x00000000u
#define PIPE_READMODE_MESSAGE 0x00000002u

// CreateFileW flags for a pipe's client: the server may identify the client but not impersonate it.
#define SECURITY_ANONYMOUS (0 << 16)
#define SECURITY_IDENTIFICATION (1 << 16)
#define SECURITY_IMPERSONATION (2 << 16)
#define SECURITY_SQOS_PRESENT 0x00100000u

// Sets the read mode (PIPE_READMODE_BYTE or PIPE_READMODE_MESSAGE) of a pipe handle; lpMaxCollectionCount and
// lpCollectDataTimeout must be NULL. ERROR_INVALID_HANDLE for a handle that is not a pipe's,
// ERROR_INVALID_PARAMETER for another mode.
BOOL SetNamedPipeHandleState(HANDLE hNamedPipe, LPDWORD lpMode, LPDWORD lpMaxCollectionCount,
                             LPDWORD lpCollectDataTimeout);
