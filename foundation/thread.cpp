/*
 * Starts a ThreadWorker's run on a new thread through _beginthreadex. On destruction it stops the
 * worker and waits for that thread before closing its handle.
 */
#include "thread.h"

#include <foundation/exception.h>

#include <process.h>

namespace Toolkit {

ThreadWorker::ThreadWorker() { stop_event_.assign(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

ThreadWorker::~ThreadWorker() = default;

void ThreadWorker::stop() { SetEvent(stop_event_.get()); }

Thread::Thread(ThreadWorker& worker, unsigned stack_size) : worker_(&worker) {
  // this goes to the new thread, which reads worker_ from it; the destructor's unbounded wait
  // keeps the object alive until run returns.
  const auto handle = _beginthreadex(nullptr, stack_size, &Thread::thread_procedure, this, 0, nullptr);
  if (handle == 0) throw replay::exception_w(L"Invalid handle, #%d", static_cast<int>(GetLastError()));
  thread_.assign(reinterpret_cast<HANDLE>(handle));
}

Thread::~Thread() {
  worker_->stop();
  WaitForSingleObject(thread_.get(), INFINITE);
  thread_.close();
}

unsigned __stdcall Thread::thread_procedure(void* self) {
  try {
    return static_cast<Thread*>(self)->worker_->run();
  } catch (...) {
    return 1;
  }
}

}  // namespace Toolkit
