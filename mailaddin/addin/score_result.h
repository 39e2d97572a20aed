// What a scan task hands back to the filter: the mail, its attachments, and which of them were infected.
//
// Numbers are attachment numbers from 1 in the mail's order at the time the attachments were copied. One
// allocation, owned by whoever holds it; the filter's result message carries the only pointer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct score_result {
  std::wstring mail_name;
  std::vector<std::wstring> attachment_names;   // every attachment, in order
  std::vector<std::int32_t> infected_numbers;   // ascending
  std::vector<std::wstring> infected_names;     // parallel to the numbers
  std::vector<std::wstring> infections;         // parallel to the numbers
  std::vector<std::int32_t> unscanned_numbers;  // attachments whose bytes were not read or not scanned

  bool infected() const { return !infected_numbers.empty(); }
};

// One attachment as the filter copies it out of the mail: its place in the mail is its position in the list.
struct attachment_copy {
  std::wstring name;
  bool read = false;  // false: the bytes could not be had (not stored by value, or a failure); not scanned
  std::string bytes;
};
