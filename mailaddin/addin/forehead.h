// The warning block ("forehead") written at the top of an infected mail's text, and the export-change-import
// round trip that puts it there.
//
// The texts come from the add-in's language texts, in the user's language and in English, with fixed English
// texts wherever a language yields nothing (also when English itself is not installed). The block names each
// deleted attachment and its infection; in HTML both are escaped (the language's own texts are markup and go in
// as they are), in plain text line breaks are taken out of them. An infected attachment that could not be
// deleted is named under a warning of its own that says it is still in the mail; the block then does not tell
// the reader that the system is safe, nor does a block for a mail with attachments the scan gave no verdict. A mail
// gets the block once: add_forehead records it in a property of the item (forehead_added_property) and adds nothing to
// an item that has it, but for one further block that names an infected attachment a later pass could not delete. The
// body is not trusted for this, since the sender writes it (a marker or warning text in a mail suppresses nothing).
// Text parts that are attached files (disposition attachment, a disposition file name, or a name on a part that is not
// the message's own text) are never changed, nor are newsgroup posts and signed messages.
//
// insert_forehead answers the new message text, or empty when nothing was inserted (the mail must then not be
// imported over). add_forehead imports exactly those bytes and restores the recipients that an import drops;
// when they cannot be stored first, nothing is imported.
//
// The mail client's thread only (the texts are built under their own lock).
#pragma once

#include <oaidl.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/locks.h"
#include "foundation/log/dispatcher.h"

// Boolean, user-defined and non-transmittable: kept by the store, never sent with a mail.
constexpr long forehead_added_property = 0x6510000B;
// The same kind: a block of the mail names an infected attachment that stayed in it.
constexpr long forehead_kept_property = 0x6511000B;

struct forehead_text_set {
  std::wstring warning;
  std::wstring bold_warning;
  std::wstring warning2_plain;
  std::wstring warning2_html;
  std::wstring infected_by;
  std::wstring kept_warning;  // heads the infected attachments that are still in the mail
};

// Infected attachments that are still in the mail (their deletion failed), parallel lists. unverified: other
// attachments of the mail have no verdict; the block then does not tell the reader that the system is safe either.
struct kept_infected {
  std::vector<std::wstring> names;
  std::vector<std::wstring> infections;
  bool unverified = false;
  bool empty() const { return names.empty(); }
};

class forehead_text {
 public:
  static forehead_text& instance();
  static void destroy_instance();

  // Fills empty texts with the fixed English ones and puts the product name in.
  static void complete(forehead_text_set& set, const std::wstring& product_name);

  std::wstring marker;
  forehead_text_set local;
  forehead_text_set english;
  replay::log::dispatcher log;

 private:
  forehead_text() = default;
};

// The block for one part of the content type; throws "unsupported Content-Type: %s" for another.
std::wstring forehead_part_text(const std::string& content_type, const std::wstring& body, const forehead_text_set& set,
                                const std::wstring& marker, const std::vector<std::wstring>& names,
                                const std::vector<std::wstring>& infections, const kept_infected& kept = {});

// One walk over the message with one text set: the new text, or empty (nothing inserted, not to be changed, or
// not readable). no_text (when given) is set when the message was read and has no text part of its own to take
// the block (every text part is an attached file).
std::string forehead_walk(const std::string& message, const forehead_text_set& set, const std::wstring& marker,
                          const std::vector<std::wstring>& names, const std::vector<std::wstring>& infections,
                          replay::log::dispatcher& log, const kept_infected& kept = {}, bool* no_text = nullptr);

// local_used: whether the user's texts served (also when the message has no text part to take the block: the
// subject then still gets the prefix in the user's language).

std::string insert_forehead(const std::string& message, const std::vector<std::wstring>& names,
                            const std::vector<std::wstring>& infections, bool& local_used,
                            const kept_infected& kept = {});

// Throws replay::exception (or _com_error) on the failures of the round trip; the mail is then left unchanged.
// Answers false when the item had its block already (nothing was done), true otherwise. An item that has its
// block gets a further one when `kept` names an infected attachment still in it and no block of the item has
// named one before.
bool add_forehead(IDispatch* item, const std::vector<std::wstring>& names, const std::vector<std::wstring>& infections,
                  bool& local_used, const kept_infected& kept = {});
