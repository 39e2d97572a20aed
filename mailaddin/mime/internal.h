// Helpers shared by the MIME reader and writer; not part of the model's interface.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace replay::internet::message2::detail {

bool iequal(std::string_view a, std::string_view b);
bool istarts_with(std::string_view text, std::string_view prefix);
std::string lower_copy(std::string text);

// Cuts a message text into lines at CR, LF, CR LF and LF CR; a break that ends the text does not start another
// line. The lines are views of the text.
std::vector<std::string_view> split_lines(std::string_view text);

// True when the line begins a header field: a name without blanks, then a colon (blanks may come before the
// name and between the name and the colon).
bool starts_header_field(std::string_view line);

// True for an mbox envelope line ("From sender date") at the top of a message: it is not a header field.
bool is_envelope_line(std::string_view line);

// The (name, value) of a header read from its lines: continuation lines joined with single spaces, blanks made
// spaces, the name cut at the first ":" or " ", the value from the next character that is neither.
std::pair<std::string, std::string> header_from_lines(const std::vector<std::string>& lines);

// Decodes the lines of a body by its transfer encoding (uuencoded blocks left as text).
void decode_body_lines(const std::string_view* lines, std::size_t count, const std::string& transfer_encoding,
                       std::string& body);

// True when decoding the lines gives exactly `body`, without building a second copy of the body.
bool body_matches(const std::vector<std::string_view>& lines, const std::string& transfer_encoding,
                  const std::string& body);

}  // namespace replay::internet::message2::detail
