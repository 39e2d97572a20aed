// The one way this layer reports a failure it swallows: inside a catch block, a level-3 line in the process
// log naming the context and the exception being handled.
#pragma once

namespace trhtml {

void log_exception(const char* context) noexcept;

}  // namespace trhtml
