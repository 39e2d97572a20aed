/*
 * Turns the exception currently being handled into a line of text by rethrowing it and catching
 * the known kinds in turn.
 */
#include "exception_text.h"

#include <foundation/exception.h>
#include <foundation/format.h>
#include <foundation/log/dispatcher.h>
#include <foundation/unicode/unicode.h>

#include <comdef.h>
#include <windows.h>

#include <exception>

namespace replay::log {

std::wstring exception_text(const std::wstring& prefix_in) {
  std::wstring prefix = prefix_in;
  // A prefix "Save" becomes "Save ", so the result reads "Save exception: ...".
  if (!prefix.empty() && prefix.back() != L' ') prefix += L' ';
  if (!std::current_exception()) return replay::format_w(L"%sunknown exception", prefix.c_str());
  try {
    // Rethrowing lets the catch clauses below pick the exception's type; the check above keeps
    // this from running when there is no exception.
    throw;
  } catch (const _com_error& e) {
    return replay::format_w(L"%s_com_error: %s", prefix.c_str(), e.ErrorMessage());
  } catch (const replay::exception_w& e) {
    return replay::format_w(L"%sexception: %s", prefix.c_str(), e.what_w());
  } catch (const std::exception& e) {
    return replay::format_w(L"%sexception: %s", prefix.c_str(),
                            replay::log::widen_for_log(e.what()).c_str());
  } catch (...) {
    return replay::format_w(L"%sunknown exception", prefix.c_str());
  }
}

}  // namespace replay::log
