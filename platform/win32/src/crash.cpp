// SetUnhandledExceptionFilter over fatal signals, and the dump writer behind the layer's dbghelp.dll.
#include <dbghelp.h>
#include <errhandlingapi.h>
#include <winerror.h>

#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "file_system.h"
#include "host_entry_points.h"
#include "kernel_object.h"

namespace platform::win32 {
namespace {

// Signals that are routed to on_fatal_signal while a filter is set.
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> current_filter{nullptr};
std::mutex install_lock;
bool installed = false;
// Indexed by signal number. Filled when the handlers are installed, and used to restore the
// earlier actions or hand on to them.
struct sigaction previous_actions[NSIG];
// Set on entry to the handler; a second fatal signal while it is set skips the filter.
std::atomic<bool> handling{false};
// The most recent fatal signal, read by the dump writer to name it.
std::atomic<int> last_signal{0};
// Becomes the installing thread's alternate signal stack when that thread has none. With
// SA_ONSTACK, a fault from an exhausted stack on that thread can still run the handler.
alignas(16) char alternate_stack[64 * 1024];

// SIGFPE always maps to integer divide by zero, whatever its cause, and SIGABRT falls to
// STATUS_FATAL_APP_EXIT.
DWORD exception_code(int sig) {
  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
      return EXCEPTION_ACCESS_VIOLATION;
    case SIGFPE:
      return EXCEPTION_INT_DIVIDE_BY_ZERO;
    case SIGILL:
      return EXCEPTION_ILLEGAL_INSTRUCTION;
    default:
      return STATUS_FATAL_APP_EXIT;
  }
}

// Reads the interrupted program counter from the signal context on x86-64 and AArch64. Elsewhere,
// or without a context, the fallback (the fault address) is used.
void* instruction_address(void* context, void* fallback) {
#if defined(__x86_64__)
  if (context) return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (context) return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
  return fallback;
}

// Hands the signal on: to the handler from before the filter (CONTINUE_SEARCH) or to the default action. A
// fault repeats when the instruction runs again; a sent signal (abort, kill) is sent again.
void pass_on(int sig, const siginfo_t* info, bool to_previous) {
  struct sigaction next{};
  if (to_previous) {
    // The handler installed here is replaced for this signal, so a repeat goes straight to the
    // earlier or default action.
    next = previous_actions[sig];
  } else {
    next.sa_handler = SIG_DFL;
    sigemptyset(&next.sa_mask);
  }
  ::sigaction(sig, &next, nullptr);
  if (info->si_code <= 0 || sig == SIGABRT) ::raise(sig);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  if (handling.exchange(true)) {  // the filter itself failed, or two threads failed at once
    pass_on(sig, info, false);
    return;
  }
  last_signal.store(sig);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = exception_code(sig);
  record.ExceptionAddress = instruction_address(context, info->si_addr);
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
    record.NumberParameters = 2;
    // Access-violation record layout: first parameter 0, second the faulting address.
    record.ExceptionInformation[0] = 0;
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
  }
  EXCEPTION_POINTERS pointers{&record, static_cast<PCONTEXT>(context)};
  const auto filter = current_filter.load();
  // With no filter set, the signal goes to the earlier handler.
  const LONG result = filter ? filter(&pointers) : EXCEPTION_CONTINUE_SEARCH;
  // The handler just returns, so for a fault the instruction runs again. handling is reset so the
  // next signal reaches the filter again.
  if (result == EXCEPTION_CONTINUE_EXECUTION) {
    handling.store(false);
    return;
  }
  // EXCEPTION_CONTINUE_SEARCH hands on to the earlier action; any other result goes to the default
  // action.
  pass_on(sig, info, result == EXCEPTION_CONTINUE_SEARCH);
}

void install_handlers() {
  stack_t current{};
  // An alternate stack the thread already has is kept.
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t ours{};
    ours.ss_sp = alternate_stack;
    ours.ss_size = sizeof alternate_stack;
    ::sigaltstack(&ours, nullptr);
  }
  void* frames[2];
  ::backtrace(frames, 2);  // loads the unwinder now, not inside a signal handler
  for (int sig : fatal_signals) {
    struct sigaction action{};
    action.sa_sigaction = &on_fatal_signal;
    // SA_SIGINFO supplies the siginfo and context that on_fatal_signal reads, and the earlier
    // action is saved for remove_handlers and pass_on.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, &previous_actions[sig]);
  }
}

void remove_handlers() {
  // Puts back the actions saved at install.
  for (int sig : fatal_signals) ::sigaction(sig, &previous_actions[sig], nullptr);
}

// Text building without allocation, for the dump writer.
class dump_text {
 public:
  // Copies up to the buffer's 4096 bytes; text beyond that is dropped without notice.
  void add(const char* s) {
    while (*s && length_ < sizeof buffer_) buffer_[length_++] = *s++;
  }
  // Digits are produced lowest first and copied out reversed, and min_digits pads with leading
  // zeros: add_hex(0x1F, 4) writes 0x001F.
  void add_number(unsigned long long value, unsigned base, unsigned min_digits = 1) {
    char digits[32];
    unsigned n = 0;
    do {
      digits[n++] = "0123456789ABCDEF"[value % base];
      value /= base;
    } while (value && n < sizeof digits);
    while (n < min_digits && n < sizeof digits) digits[n++] = '0';
    while (n && length_ < sizeof buffer_) buffer_[length_++] = digits[--n];
  }
  void add_hex(unsigned long long value, unsigned min_digits = 1) {
    add("0x");
    add_number(value, 16, min_digits);
  }
  // Retries on EINTR and continues after partial writes. Returns false on any other error or a
  // zero-byte write.
  bool write_to(int fd) const {
    size_t done = 0;
    while (done < length_) {
      const ssize_t n = ::write(fd, buffer_ + done, length_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  char buffer_[4096];
  size_t length_ = 0;
};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
  }
}

BOOL WINAPI write_minidump(HANDLE, DWORD process_id, HANDLE file, MINIDUMP_TYPE,
                           PMINIDUMP_EXCEPTION_INFORMATION exception, PMINIDUMP_USER_STREAM_INFORMATION,
                           PMINIDUMP_CALLBACK_INFORMATION) {
  // Only the calling process can be dumped, and only with exception pointers in its own address
  // space.
  if (process_id != static_cast<DWORD>(::getpid()) || (exception && exception->ClientPointers)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A handle that is not a file object fails here.
  auto target = lookup_handle_as<file_object>(file);
  if (!target) return FALSE;
  if (!target->writable() || target->is_directory) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The text form below is written straight to the file's descriptor; the dump type, user streams
  // and callback play no part.
  const int fd = target->fd();
  dump_text text;
  text.add("Minidump (text form)\nprocess: ");
  text.add_number(process_id, 10);
  text.add("\nthread: ");
  // Uses the thread from the exception information, otherwise the calling thread's kernel id.
  text.add_number(exception ? exception->ThreadId : static_cast<DWORD>(::syscall(SYS_gettid)), 10);
  text.add("\n");
  if (exception && exception->ExceptionPointers && exception->ExceptionPointers->ExceptionRecord) {
    const EXCEPTION_RECORD& r = *exception->ExceptionPointers->ExceptionRecord;
    // Zero when no fatal signal has been handled, and then the signal line is left out.
    const int sig = last_signal.load();
    if (sig) {
      text.add("signal: ");
      text.add_number(static_cast<unsigned>(sig), 10);
      text.add(" (");
      text.add(signal_name(sig));
      text.add(")\n");
    }
    text.add("exception code: ");
    // Padded to at least eight hex digits.
    text.add_hex(r.ExceptionCode, 8);
    text.add("\nexception address: ");
    text.add_hex(reinterpret_cast<ULONG_PTR>(r.ExceptionAddress));
    text.add("\n");
    if (r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r.NumberParameters >= 2) {
      text.add("fault address: ");
      text.add_hex(r.ExceptionInformation[1]);
      text.add("\n");
    }
  }
  text.add("backtrace:\n");
  // The header goes out before the backtrace, which backtrace_symbols_fd writes to the same
  // descriptor itself.
  if (!text.write_to(fd)) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  void* frames[64];
  // Frames of the calling thread, at most 64.
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, fd);
  return TRUE;
}

}  // namespace

void* host_entry_point(const char* name) {
  // Only MiniDumpWriteDump resolves, to write_minidump; any other name gives null.
  if (std::strcmp(name, "MiniDumpWriteDump") == 0) return reinterpret_cast<void*>(&write_minidump);
  return nullptr;
}

}  // namespace platform::win32

using namespace platform::win32;

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter) {
  // The filter is swapped atomically and the previous one returned. Handlers are installed with
  // the first non-null filter and removed when it is set to null, and replacing one non-null
  // filter with another leaves them in place. install_lock keeps installed matching the real
  // handler state when threads race.
  std::lock_guard guard(install_lock);
  const auto previous = current_filter.exchange(lpTopLevelExceptionFilter);
  if (lpTopLevelExceptionFilter && !installed) {
    install_handlers();
    installed = true;
  } else if (!lpTopLevelExceptionFilter && installed) {
    remove_handlers();
    installed = false;
  }
  return previous;
}
