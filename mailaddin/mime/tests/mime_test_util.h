// Helpers of the MIME tests: reading the sample messages and describing an entity tree in one line.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "mailaddin/mime/entity.h"

namespace mime_test {

inline std::string read_sample(const std::string& name) {
  std::ifstream in(std::string(MIME_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// type(charset,body size)[children...]; the charset only for text types.
inline std::string describe(const replay::internet::message2::entity& e) {
  std::string out = e.content_type;
  out += "(";
  if (e.content_type.compare(0, 5, "text/") == 0) out += e.charset + ",";
  out += std::to_string(e.body.size()) + ")";
  if (!e.children.empty()) {
    out += "[";
    for (std::size_t i = 0; i < e.children.size(); ++i) {
      if (i) out += " ";
      out += describe(*e.children[i]);
    }
    out += "]";
  }
  return out;
}

inline std::string join_crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

}  // namespace mime_test
