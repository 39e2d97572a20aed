// The kernel object behind a pipe client's handle (namedpipeapi.h), for the file functions that take it.
#pragma once

#include <fileapi.h>
#include <windef.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel_object.h"

namespace platform::win32 {

struct pipe_channel;
struct pipe_operation;

class pipe_object : public kernel_object {
 public:
  pipe_object(int fd, bool readable, bool writable, bool overlapped);
  ~pipe_object() override;
  pipe_object(const pipe_object&) = delete;
  pipe_object& operator=(const pipe_object&) = delete;

  void set_message_mode(bool on);
  // ReadFile (reading) or WriteFile on the pipe, with or without an OVERLAPPED.
  BOOL transfer(bool reading, void* buffer, DWORD size, LPDWORD transferred, LPOVERLAPPED o);
  BOOL result(LPOVERLAPPED o, LPDWORD transferred, BOOL wait);
  BOOL cancel(LPOVERLAPPED o, bool this_thread_only);

 private:
  std::shared_ptr<pipe_operation> find(LPOVERLAPPED o);

  std::shared_ptr<pipe_channel> channel_;
  const bool readable_, writable_, overlapped_;
  std::atomic<bool> message_mode_{false};
  std::mutex lock_;
  std::vector<std::shared_ptr<pipe_operation>> operations_;
};

// True for "\\.\pipe\<name>" (any case).
bool is_pipe_name(LPCWSTR name);
// CreateFileW for a pipe name.
HANDLE open_pipe_client(LPCWSTR name, DWORD access, DWORD disposition, DWORD flags);

}  // namespace platform::win32
