// The C runtime's thread start. The returned value is the thread's HANDLE (a waitable kernel object,
// closed with CloseHandle); 0 on failure, with errno set (EAGAIN, EINVAL). The thread's return value is its
// exit code (GetExitCodeThread).
#pragma once

#include <cstdint>

#ifndef __stdcall
#define __stdcall
#endif

std::uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned(__stdcall* start_address)(void*),
                              void* arglist, unsigned initflag, unsigned* thrdaddr);
