// The code-page conversion failures (thrown by foundation/unicode/unicode.h). Their messages are empty: the tag
// says what went wrong.
#pragma once

#include "foundation/exception.h"

namespace replay::unicode {

REPLAY_EXCEPTION_CLASS(generic, ::replay::exception, "unicode");
REPLAY_EXCEPTION_CLASS(out_of_memory, generic, "out_of_memory");
REPLAY_EXCEPTION_CLASS(invalid_codepage, generic, "invalid_codepage");
REPLAY_EXCEPTION_CLASS(unmappable_character, generic, "unmappable_character");

}  // namespace replay::unicode
