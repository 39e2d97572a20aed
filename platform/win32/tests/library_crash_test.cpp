// Dynamic libraries (the layer's dbghelp.dll stands in for any library) and the crash hook: a crash in a
// child process runs the filter, which writes a dump through dbghelp's MiniDumpWriteDump.
#include <dbghelp.h>
#include <errhandlingapi.h>
#include <fileapi.h>
#include <handleapi.h>
#include <libloaderapi.h>
#include <platform/testing/child_process.h>
#include <platform/testing/test_machine.h>
#include <winerror.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
namespace fs = std::filesystem;
using platform::testing::child_process;

// install_dbghelp copies the library from DBGHELP_PATH into the machine's System32. Tests that do
// not call it run without dbghelp.
class Libraries : public platform::testing::machine_test {
 protected:
  void install_dbghelp() { fs::copy_file(DBGHELP_PATH, drive_c() / "Windows" / "System32" / "dbghelp.dll"); }
};

TEST_F(Libraries, LoadsByBareNameFromTheSystemFolderAndByPath) {
  install_dbghelp();
  // A bare name is looked for in the system folder and matched without regard to case.
  HMODULE m = LoadLibraryW(L"DbgHelp.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(GetProcAddress(m, "MiniDumpWriteDump"), nullptr);
  EXPECT_EQ(GetProcAddress(m, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // GetModuleHandleW also finds the module by its name without ".dll".
  EXPECT_EQ(GetModuleHandleW(L"dbghelp"), m);
  // Loading again by full path in different case does not load a second copy.
  EXPECT_EQ(LoadLibraryA("C:\\Windows\\System32\\DBGHELP.DLL"), m);  // the same module, one more reference
  wchar_t name[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(m, name, MAX_PATH), 0u);
  // The reported file name keeps the file's own case, not the case that was asked for.
  EXPECT_EQ(std::wstring(name), LR"(C:\Windows\System32\dbghelp.dll)");
  // The first FreeLibrary only drops the count from two to one, so the module stays loaded. The
  // second unloads it, and a third fails.
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(GetModuleHandleW(L"dbghelp.dll"), m);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(GetModuleHandleW(L"dbghelp.dll"), nullptr);
  EXPECT_FALSE(FreeLibrary(m));
}

TEST_F(Libraries, MissingAndBrokenLibraries) {
  // install_dbghelp was not called, so the bare name finds nothing.
  EXPECT_EQ(LoadLibraryW(L"dbghelp.dll"), nullptr);  // absent from this machine
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(L"C:\\Program Files\\Gravik.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // A file that exists but cannot be loaded gives ERROR_BAD_EXE_FORMAT rather than
  // ERROR_MOD_NOT_FOUND.
  std::ofstream(drive_c() / "Windows" / "System32" / "broken.dll") << "MZ not an ELF object";
  EXPECT_EQ(LoadLibraryW(L"broken.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
}

// The filter a child sets: writes C:\dump.txt through dbghelp.dll, then ends the process silently.
LONG WINAPI write_dump_filter(EXCEPTION_POINTERS* pointers) {
  // dbghelp is loaded only when the filter runs. If either the function or the output file cannot
  // be had, CONTINUE_SEARCH lets the crash go on unhandled.
  HMODULE dbghelp = LoadLibraryW(L"dbghelp.dll");
  auto write = reinterpret_cast<MINIDUMPWRITEDUMP>(GetProcAddress(dbghelp, "MiniDumpWriteDump"));
  HANDLE file = CreateFileW(L"C:\\dump.txt", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!write || file == INVALID_HANDLE_VALUE) return EXCEPTION_CONTINUE_SEARCH;
  // 4242 is the thread id the dump records, which the test then looks for as "thread: 4242".
  MINIDUMP_EXCEPTION_INFORMATION info{4242, pointers, FALSE};
  write(nullptr, static_cast<DWORD>(::getpid()), file, MiniDumpNormal, &info, nullptr, nullptr);
  CloseHandle(file);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Reads the whole file into a string, so the checks below can search it and print it when they
// fail.
std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(Libraries, ACrashInAChildRunsTheFilterWhichWritesADump) {
  install_dbghelp();
  child_process child([](child_process&) {
    SetUnhandledExceptionFilter(&write_dump_filter);
    *reinterpret_cast<volatile int*>(0x10) = 1;  // not null, so that only the hardware notices
    return 0;
  });
  // For a child ended by a signal, wait gives 128 plus the signal number; here that is 128 + 11.
  EXPECT_EQ(child.wait(), 128 + SIGSEGV);
  const std::string dump = read_all(drive_c() / "dump.txt");
  EXPECT_NE(dump.find("process: " + std::to_string(child.pid()) + "\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("thread: 4242\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("signal: 11 (SIGSEGV)"), std::string::npos) << dump;
  EXPECT_NE(dump.find("exception code: 0xC0000005"), std::string::npos) << dump;
  EXPECT_NE(dump.find("fault address: 0x10\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("backtrace:\n"), std::string::npos) << dump;
  // At least 20 bytes must follow the backtrace header, showing that frames were written.
  EXPECT_GT(dump.size(), dump.find("backtrace:\n") + 20) << dump;  // frames follow
}

TEST_F(Libraries, ContinueSearchHandsTheSignalToTheHandlerFromBefore) {
  child_process child([](child_process&) {
    struct sigaction before{};
    before.sa_handler = [](int) { ::_exit(77); };
    sigemptyset(&before.sa_mask);
    ::sigaction(SIGABRT, &before, nullptr);
    static bool filtered = false;
    // SIGABRT reaches the filter as STATUS_FATAL_APP_EXIT. The filter records that and returns
    // CONTINUE_SEARCH, so the handler set before it runs and exits with 77.
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* p) -> LONG {
      filtered = p->ExceptionRecord->ExceptionCode == STATUS_FATAL_APP_EXIT;
      return EXCEPTION_CONTINUE_SEARCH;
    });
    ::raise(SIGABRT);
    return filtered ? 1 : 2;  // not reached: the old handler ends the process
  });
  EXPECT_EQ(child.wait(), 77);
}

TEST_F(Libraries, FilterIsChainedByItsSetterAndNullGivesTheSignalsBack) {
  auto first = [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_CONTINUE_SEARCH; };
  EXPECT_EQ(SetUnhandledExceptionFilter(first), nullptr);
  // Each call returns the filter it replaces, and passing null removes the current one.
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), static_cast<LPTOP_LEVEL_EXCEPTION_FILTER>(first));
  child_process child([](child_process&) {
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { ::_exit(5); });
    // With the filter removed, SIGABRT takes its default action. The child ends with 128 + SIGABRT
    // rather than the 5 the filter would give.
    SetUnhandledExceptionFilter(nullptr);
    ::signal(SIGABRT, SIG_DFL);
    ::raise(SIGABRT);
    return 0;
  });
  EXPECT_EQ(child.wait(), 128 + SIGABRT);
}

}  // namespace
