// Describes the exception being handled, for log lines written inside catch blocks.
#pragma once

#include <string>

namespace replay::log {

// prefix (with a blank added unless it is empty or ends with one) + "exception: " + what, "_com_error: " +
// the error's text, or "unknown exception". Outside a catch block there is no exception to describe, and the
// answer is the "unknown exception" form.
std::wstring exception_text(const std::wstring& prefix);

}  // namespace replay::log
