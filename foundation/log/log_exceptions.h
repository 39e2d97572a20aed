// Failures of the process log: replay::log::generic, tag "log".
#pragma once

#include <foundation/exception.h>

namespace replay::log {

REPLAY_EXCEPTION_CLASS(generic, replay::exception, "log");

}  // namespace replay::log
