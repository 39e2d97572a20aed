// Hexadecimal and Base64 coding of byte strings.
// Safe to call from any thread.
#pragma once

#include <string>

#include "foundation/exception.h"

namespace replay::coding {

namespace translate {
REPLAY_EXCEPTION_CLASS(generic, ::replay::exception, "translate");
REPLAY_EXCEPTION_CLASS(invalid_codeword, generic, "invalid_codeword");
}  // namespace translate

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string to_hex(const std::string& bytes);

// Decodes the standard Base64 alphabet strictly: "=" is skipped wherever it stands; any other byte outside the
// alphabet, white space included, throws translate::invalid_codeword "Invalid Codeword 0x%.2X". Bits left over
// at the end that do not make a whole byte are dropped.
std::string from_base64(const std::string& text);

}  // namespace replay::coding
