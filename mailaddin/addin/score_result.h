// What a scan task hands back to the filter: the mail, its attachments with one verdict each, and which of them
// were infected.
//
// Numbers are attachment numbers from 1 in the mail's order at the time the attachments were copied. One
// allocation, owned by whoever holds it; the filter's result message carries the only pointer.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

enum class attachment_status {
  clean,        // the engine scanned it and found nothing
  infected,     // the engine found an infection in it
  not_scanned,  // no verdict: its bytes could not be had, or the engine failed or did not answer in time
};

struct score_result {
  std::wstring mail_name;
  std::vector<std::wstring> attachment_names;  // every attachment, in order
  std::vector<attachment_status> statuses;     // parallel to the names
  std::vector<std::int32_t> infected_numbers;  // ascending
  std::vector<std::wstring> infected_names;    // parallel to the numbers
  std::vector<std::wstring> infections;        // parallel to the numbers
  // False when the mail's list of attachments could not be read (whole or in part): the names above are then
  // not all the mail has, and the mail has no verdict.
  bool attachments_listed = true;
  // True when attachments went unscanned because the engine failed or did not answer in time: another try may
  // give them a verdict (an attachment whose bytes could not be had will not get one by trying again).
  bool engine_unavailable = false;
  // Names of the attachments whose scans took the whole scan wait, in this pass or an earlier one of the mail: the
  // next pass scans them after the others.
  std::set<std::wstring> slow_names;

  bool infected() const { return !infected_numbers.empty(); }
  // Every attachment of the mail has a verdict.
  bool complete() const {
    if (!attachments_listed) return false;
    for (auto s : statuses)
      if (s == attachment_status::not_scanned) return false;
    return true;
  }
  attachment_status status(std::int32_t number) const {
    return number >= 1 && static_cast<std::size_t>(number) <= statuses.size()
               ? statuses[static_cast<std::size_t>(number - 1)]
               : attachment_status::not_scanned;
  }
};

// One attachment as the filter copies it out of the mail: its place in the mail is its position in the list.
struct attachment_copy {
  std::wstring name;
  bool read = false;  // false: the bytes could not be had (not stored by value, or a failure); not scanned
  std::string bytes;
};
