// The system's English texts for error codes, and FormatMessage / LocalFree over them.
//
// One table for every code of winerror.h: a code added there gets its text here. The texts have no inserts, so
// FORMAT_MESSAGE_IGNORE_INSERTS changes nothing.
#include <errhandlingapi.h>
#include <winerror.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Pairs a system error code, or an HRESULT reinterpreted as a DWORD, with its fixed English text;
// both fields point into static storage and are never freed.
struct error_text {
  DWORD code;
  const char* text;
};

// Searched front to back by lookup, so if a code appeared twice, the first entry would win. The
// HRESULT entries are cast to DWORD so that they share the key type with the plain codes. Every
// text is plain ASCII, which lets format widen it one char at a time for the W call.
constexpr error_text system_texts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file because too many files are open."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory is available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory is available to complete this operation."},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_CLIPBOARD_NOT_OPEN, "Thread does not have a clipboard open."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION, "The process cannot access the file because another process has locked a portion of it."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_NEGATIVE_SEEK, "An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_BAD_EXE_FORMAT, "The program is not a valid application."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_MORE_DATA, "More data is available."},
    {WAIT_TIMEOUT, "The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
    {ERROR_PARTIAL_COPY, "Only part of a memory read or write request was completed."},
    {ERROR_MR_MID_NOT_FOUND, "The system cannot find message text for the message number."},
    {ERROR_BAD_PIPE, "The pipe state is invalid."},
    {ERROR_NO_DATA, "The pipe is being closed."},
    {ERROR_PIPE_NOT_CONNECTED, "No process is on the other end of the pipe."},
    {ERROR_PIPE_CONNECTED, "There is a process on the other end of the pipe."},
    {ERROR_ABANDONED_WAIT_0, "The wait ended because the owner of the object ended without releasing it."},
    {ERROR_ELEVATION_REQUIRED, "The requested operation requires elevation."},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application request."},
    {ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state."},
    {ERROR_IO_PENDING, "Overlapped I/O operation is in progress."},
    {ERROR_NOACCESS, "Invalid access to memory location."},
    {ERROR_INVALID_FLAGS, "Invalid flags."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_REGISTRY_CORRUPT,
     "The registry is damaged: the structure of one of the files holding registry data is corrupt."},
    {ERROR_REGISTRY_IO_FAILED,
     "An I/O operation initiated by the registry failed: a file holding registry data could not be read or written."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
    {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_DLL_INIT_FAILED, "A dynamic link library (DLL) initialization routine failed."},
    {ERROR_MESSAGE_SYNC_ONLY, "The message can be used only with synchronous operations."},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
    {ERROR_INVALID_MENU_HANDLE, "Invalid menu handle."},
    {ERROR_CANNOT_FIND_WND_CLASS, "Cannot find window class."},
    {ERROR_WINDOW_OF_OTHER_THREAD, "Invalid window; it belongs to other thread."},
    {ERROR_CLASS_ALREADY_EXISTS, "Class already exists."},
    {ERROR_CLASS_DOES_NOT_EXIST, "Class does not exist."},
    {ERROR_CLASS_HAS_WINDOWS, "Class still has open windows."},
    {ERROR_INVALID_INDEX, "Invalid index."},
    {ERROR_INVALID_THREAD_ID, "An invalid thread is specified for this operation."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "The specified resource language ID cannot be found in the image file."},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file."},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system."},
    {ERROR_INVALID_ACL, "The access control list (ACL) structure is invalid."},
    {ERROR_INVALID_SID, "The security ID structure is invalid."},
    {ERROR_INVALID_SECURITY_DESCR, "The security descriptor structure is invalid."},
    {ERROR_ALLOTTED_SPACE_EXCEEDED, "No more memory is available for security information updates."},
    {ERROR_NO_ASSOCIATION, "No application is associated with the specified file for this operation."},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The specified image file did not contain a resource section."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The specified resource type cannot be found in the image file."},
    // HRESULTs of their own (those of FACILITY_WIN32 use the code's text above).
    {static_cast<DWORD>(E_NOTIMPL), "Not implemented."},
    {static_cast<DWORD>(E_NOINTERFACE), "No such interface supported."},
    {static_cast<DWORD>(E_POINTER), "Invalid pointer."},
    {static_cast<DWORD>(E_ABORT), "Operation aborted."},
    {static_cast<DWORD>(E_FAIL), "Unspecified error."},
    {static_cast<DWORD>(E_UNEXPECTED), "Catastrophic failure."},
    {static_cast<DWORD>(DISP_E_TYPEMISMATCH), "Type mismatch."},
    {static_cast<DWORD>(RPC_E_CHANGED_MODE), "Cannot change thread mode after it is set."},
    {static_cast<DWORD>(DISP_E_OVERFLOW), "Out of present range."},
};

// Returns the table text for a code, or null when the code has none. A FACILITY_WIN32 HRESULT is
// reduced to its low word first. For example, 0x80070005 becomes 5 and gets the
// ERROR_ACCESS_DENIED text, while HRESULTs of other facilities are looked up unchanged.
const char* lookup(DWORD code) {
  // An HRESULT of FACILITY_WIN32 carries a system error code in its low word.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
  // A linear scan is enough: the table is small and holds no index.
  for (const auto& entry : system_texts)
    if (entry.code == code) return entry.text;
  // Null leads format to report ERROR_MR_MID_NOT_FOUND.
  return nullptr;
}

// Accepts a language ID whose primary language is neutral or English, ignoring the sublanguage.
// Zero and 0x0409 (English, United States) both pass, since 0x0409 & 0x3FF is 0x09; any other
// primary language is refused.
bool english_or_default(DWORD language) {
  // The primary language is the low ten bits of a language ID.
  const DWORD primary = language & 0x3FF;
  return primary == LANG_NEUTRAL || primary == LANG_ENGLISH;
}

// Shared body of FormatMessageA and FormatMessageW, with Char set to char or wchar_t. The checks
// run in a fixed order: flags and buffer, then language, then code. Each failure sets a distinct
// last error and returns 0, while a success returns the length without touching the last error.
// The result is the text followed by CR LF and a terminator. For "Access is denied." that is 17 +
// 2 = 19 units returned and 20 units written.
template <class Char>
DWORD format(DWORD flags, DWORD code, DWORD language, Char* buffer, DWORD size) {
  // Only messages from the system table are served, so a source string or a missing FROM_SYSTEM
  // flag is refused. A null buffer is refused in both modes: with ALLOCATE_BUFFER it is the
  // address that receives the allocated pointer.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & FORMAT_MESSAGE_FROM_STRING) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Refused before the lookup, so a non-English request for an unknown code reports the language
  // error rather than the missing message.
  if (!english_or_default(language)) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  const char* text = lookup(code);
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // Each char is converted to Char on its own, which is exact for the ASCII texts.
  std::basic_string<Char> message(text, text + std::strlen(text));
  message += Char('\r');
  message += Char('\n');
  // Counts the terminator that the buffer also has to hold.
  const size_t needed = message.size() + 1;

  Char* out = buffer;
  // In allocate mode, size is a minimum in Char units rather than a capacity. The block gets the
  // larger of size and needed, so a size of 0 still yields room for the whole message.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    const size_t units = needed > size ? needed : size;
    // calloc zero-fills the block, and LocalFree below releases it with free, so the two must stay
    // a matched pair.
    out = static_cast<Char*>(std::calloc(units, sizeof(Char)));
    if (!out) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *reinterpret_cast<Char**>(buffer) = out;
  } else if (size < needed) {
    // In caller-buffer mode, size counts Char units including the terminator. A buffer one unit
    // short, such as 19 for the example above, fails here and nothing is written.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // copy adds no terminator, hence the explicit one on the next line.
  message.copy(out, message.size());
  out[message.size()] = Char(0);
  // The count excludes the terminator but includes CR LF.
  return static_cast<DWORD>(message.size());
}

}  // namespace

// The message source and the insert arguments are ignored, since only system texts are served and
// they carry no inserts.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize,
                     va_list*) {
  return format(dwFlags, dwMessageId, dwLanguageId, lpBuffer, nSize);
}

// Same as FormatMessageA, with the texts widened to wchar_t.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer, DWORD nSize,
                     va_list*) {
  return format(dwFlags, dwMessageId, dwLanguageId, lpBuffer, nSize);
}

// Releases a block that format allocated with calloc. Returning null is the success result that
// callers of LocalFree test for.
HLOCAL LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}
