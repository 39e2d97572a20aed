#include "mailaddin/addin/forehead.h"

#include <atlbase.h>
#include <objidl.h>
#include <outlook.h>
#include <redemption.h>

#include <mutex>
#include <set>

#include "core/config/folders.h"
#include "foundation/exception.h"
#include "foundation/log/global_log.h"
#include "foundation/log/proxy.h"
#include "foundation/strings.h"
#include "mailaddin/addin/localization.h"
#include "mailaddin/addin/redemption_manager.h"
#include "mailaddin/mime/entity.h"

namespace {

std::mutex texts_lock;
forehead_text* texts = nullptr;

constexpr wchar_t offer_url[] = L"https://www.corvanel.com/mobile";

std::wstring one_line(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) out += (c == L'\r' || c == L'\n') ? L' ' : c;
  return out;
}

forehead_text_set read_set(Product::Localization& l) {
  forehead_text_set set;
  set.warning = l.text(L"MAIL_FOREHEAD_WARNING");
  set.warning2_plain = l.text(L"MAIL_FOREHEAD_WARNING_2_PLAIN_TEXT");
  set.warning2_html = l.text(L"MAIL_FOREHEAD_WARNING_2_HTML");
  set.infected_by = l.text(L"MAIL_FOREHEAD_INFECTED_BY");
  return set;
}

}  // namespace

void forehead_text::complete(forehead_text_set& set, const std::wstring& product_name) {
  if (set.warning.empty()) set.warning = L"Attached files contain viruses and was removed:\n";
  if (set.infected_by.empty()) set.infected_by = L"was infected by";
  if (set.kept_warning.empty())
    set.kept_warning = L"Attached files contain viruses and could not be removed. Do not open them:\n";
  set.bold_warning = L"<span style=\"font-weight: bold\"> " + set.warning + L"</span>\n";
  if (set.warning2_plain.empty())
    set.warning2_plain =
        L"Your system is still safe because you use |ProductName|. Did you know that |ProductName| "
        L"also protects your phone and tablet?\n" +
        std::wstring(offer_url);
  if (set.warning2_html.empty())
    set.warning2_html =
        L"<strong>Your system is still safe because you use |ProductName|.</strong><br>Did you know "
        L"that |ProductName| also protects <a href=\"" +
        std::wstring(offer_url) + L"\">your phone and tablet</a>?";
  for (std::wstring* t : {&set.warning, &set.bold_warning, &set.warning2_plain, &set.warning2_html})
    replay::replace_all(*t, L"|ProductName|", product_name);
}

forehead_text& forehead_text::instance() {
  std::lock_guard guard(texts_lock);
  if (texts != nullptr) return *texts;
  auto* t = new forehead_text;
  t->marker = L"<!-- Kestrune Signature -->";
  t->log.add_listener(new replay::log::proxy(global_log::instance(), "[forehead]"));
  const std::wstring product = config::product_name();
  try {
    localization& l = localization::instance();
    t->local = read_set(l);
    const std::wstring remembered = l.current_code();
    try {
      if (l.set_language(L"EN")) t->english = read_set(l);
    } catch (...) {
      // No English either: the fixed texts stand in for it.
    }
    try {
      l.set_language(remembered);
    } catch (...) {
    }
  } catch (...) {
    global_log::report_exception("forehead texts: no language texts, the fixed English texts are used", t->log);
  }
  complete(t->local, product);
  complete(t->english, product);
  texts = t;
  return *texts;
}

void forehead_text::destroy_instance() {
  std::lock_guard guard(texts_lock);
  delete texts;
  texts = nullptr;
}

std::wstring forehead_part_text(const std::string& content_type, const std::wstring& body, const forehead_text_set& set,
                                const std::wstring& marker, const std::vector<std::wstring>& names,
                                const std::vector<std::wstring>& infections, const kept_infected& kept) {
  const auto infection_at = [](const std::vector<std::wstring>& list, std::size_t i) {
    return i < list.size() ? list[i] : std::wstring();
  };
  if (content_type == "text/html") {
    // Whether the mail already has the block is the item's own property (add_forehead): a marker in the body
    // may have been written by the sender.
    if (set.bold_warning.empty()) return {};
    // The names come from outside and are escaped; the language's texts are the product's own markup.
    const auto lines = [&](const std::vector<std::wstring>& list, const std::vector<std::wstring>& found) {
      std::wstring out;
      for (std::size_t i = 0; i < list.size(); ++i)
        out += L"<span style=\"font-weight: bold\">" + replay::escape_html(list[i]) + L" " + set.infected_by + L" " +
               replay::escape_html(infection_at(found, i)) + L"</span><br>\n";
      return out;
    };
    std::wstring block = L"\n" + marker + L"\n";
    if (!names.empty() || kept.empty()) block += set.bold_warning + L"<br>" + lines(names, infections);
    if (!kept.empty())
      block += L"<span style=\"font-weight: bold\"> " + replay::escape_html(set.kept_warning) + L"</span><br>\n" +
               lines(kept.names, kept.infections);
    return kept.empty() && !kept.unverified ? block + set.warning2_html + L"<br>\n" : block + L"<br>\n";
  }
  if (content_type == "text/plain") {
    if (set.warning.empty()) return {};
    const auto lines = [&](const std::vector<std::wstring>& list, const std::vector<std::wstring>& found) {
      std::wstring out;
      for (std::size_t i = 0; i < list.size(); ++i)
        out += one_line(list[i]) + L" " + set.infected_by + L" " + one_line(infection_at(found, i)) + L"\n";
      return out;
    };
    std::wstring block;
    if (!names.empty() || kept.empty()) block += set.warning + lines(names, infections);
    if (!kept.empty()) block += set.kept_warning + lines(kept.names, kept.infections);
    return kept.empty() && !kept.unverified ? block + set.warning2_plain + L"\n\n" : block + L"\n";
  }
  throw replay::exception("unsupported Content-Type: %s", content_type.c_str());
}

namespace {

namespace mime = replay::internet::message2;

// The parts that make the message's own text: a single part, every alternative of a multipart/alternative, and
// the first part of any other multipart, followed down (never into an embedded message).
void main_text(mime::entity* e, std::set<const mime::entity*>& out) {
  if (e->content_type == "message/rfc822") return;
  if (e->content_type.rfind("multipart/", 0) == 0) {
    if (e->content_type == "multipart/alternative")
      for (const auto& child : e->children) main_text(child.get(), out);
    else if (!e->children.empty())
      main_text(e->children.front().get(), out);
    return;
  }
  out.insert(e);
}

// A text part that is an attached file: its disposition says so or names a file, or it is not the message's own
// text and has a name (a mail's own text may carry a name of its content type; it stays the text).
bool attached_file(mime::entity& part, const std::set<const mime::entity*>& main) {
  const auto [is_attachment, file_name] = part.attachment_info();
  if (is_attachment) return true;
  if (file_name.empty()) return false;
  mime::header_type::parametized_value_type disposition;
  if (part.get_header("Content-Disposition", disposition) && disposition.parameter("filename")) return true;
  return main.count(&part) == 0;
}

}  // namespace

std::string forehead_walk(const std::string& text, const forehead_text_set& set, const std::wstring& marker,
                          const std::vector<std::wstring>& names, const std::vector<std::wstring>& infections,
                          replay::log::dispatcher& log, const kept_infected& kept, bool* no_text) {
  if (no_text != nullptr) *no_text = false;
  try {
    auto root = mime::entity::parse(text);
    if (root->has_header("Newsgroups")) return {};
    if (root->content_type == "multipart/signed") return {};
    std::set<const mime::entity*> main;
    main_text(root.get(), main);
    bool inserted = false;
    for (mime::entity* part : root->find_parts("", true)) {
      if (attached_file(*part, main)) continue;  // never changed, even when shown inline
      if (part->content_type != "text/plain" && part->content_type != "text/html") continue;
      const std::wstring body = part->get_text();
      const std::wstring block = forehead_part_text(part->content_type, body, set, marker, names, infections, kept);
      if (block.empty()) continue;
      std::wstring changed;
      if (part->content_type == "text/plain") {
        changed = block + body;
      } else {
        changed = body;
        const auto tag = changed.find(L"<body");
        const auto close = tag == std::wstring::npos ? tag : changed.find(L'>', tag);
        changed.insert(close == std::wstring::npos ? 0 : close + 1, block);
      }
      try {
        part->set_text(changed);
      } catch (const std::exception&) {
        // The part's charset cannot hold the block (or a name in it): the part becomes UTF-8.
        part->charset = "utf-8";
        part->set_text(changed);
      }
      inserted = true;
    }
    if (!inserted) {
      if (no_text != nullptr) *no_text = true;
      return {};
    }
    std::string out;
    for (const std::string& line : root->serialise()) out += line + "\r\n";
    return out;
  } catch (const std::exception& e) {
    log.print(3, "Error in forehead insertion %s", e.what());
    return {};
  }
}

std::string insert_forehead(const std::string& message, const std::vector<std::wstring>& names,
                            const std::vector<std::wstring>& infections, bool& local_used, const kept_infected& kept) {
  forehead_text& t = forehead_text::instance();
  local_used = true;
  bool no_text = false;
  std::string out = forehead_walk(message, t.local, t.marker, names, infections, t.log, kept, &no_text);
  // A message without a text part of its own gets no block in either language; that is no failure of the
  // user's texts, which still give the subject its prefix.
  if (out.empty() && !no_text) {
    t.log.write("Try to insert default forehead", 1);
    local_used = false;
    out = forehead_walk(message, t.english, t.marker, names, infections, t.log, kept);
  }
  return out;
}

namespace {

CComPtr<IStream> new_stream() {
  CComPtr<IStream> stream;
  const HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (FAILED(hr)) throw replay::exception("failed to create stream (0x%08X)", static_cast<unsigned>(hr));
  return stream;
}

void rewind(IStream* stream) {
  LARGE_INTEGER zero{};
  const HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) throw replay::exception("failed to seek stream (0x%08X)", static_cast<unsigned>(hr));
}

void import_bytes(IMessageImportExport& io, const std::string& bytes) {
  CComPtr<IStream> stream = new_stream();
  ULONG written = 0;
  HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr) || written != bytes.size())
    throw replay::exception("failed to write stream (0x%08X)", static_cast<unsigned>(hr));
  rewind(stream);  // the import reads from the stream's position
  hr = io.Import(stream, olRFC822);
  if (FAILED(hr)) throw replay::exception("failed to import message (0x%08X)", static_cast<unsigned>(hr));
}

}  // namespace

bool add_forehead(IDispatch* item, const std::vector<std::wstring>& names, const std::vector<std::wstring>& infections,
                  bool& local_used, const kept_infected& kept) {
  auto& log = global_log::instance();
  log.write("[trol_hlp] Add forehead to infected message.", 0);
  CComPtr<_MailItem> mail;
  com_check(item->QueryInterface(_MailItem::iid, reinterpret_cast<void**>(&mail)));
  mail->Save();

  auto& manager = redemption_manager::instance();
  redemption_manager::address_entries entries;
  redemption_manager::safe_recipients records;
  if (!manager.store_recipients(item, entries, records))
    throw replay::exception("failed to store recipients or distribution list in OL2000 - skip forehead addition");

  CComPtr<ISafeMailItem> safe = manager.safe_item(item);
  CComPtr<IMessageImportExport> io;
  com_check(safe.QueryInterface(&io));

  // A mail gets the block once. That it has it is recorded in a property of the item, which no sender can set:
  // a marker or warning text in the body may come from the sender and proves nothing. A later pass that leaves an
  // infected attachment in the mail adds a further block naming it (once: a second record says one was named).
  const auto recorded = [&](long property) {
    VARIANT v = safe->GetFields(property);
    const bool set = v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE;
    VariantClear(&v);
    return set;
  };
  if (recorded(forehead_added_property) && (kept.empty() || recorded(forehead_kept_property))) {
    log.write("[trol_hlp] The message already has the forehead: not added again.", 1);
    return false;
  }

  CComPtr<IStream> exported = new_stream();
  HRESULT hr = io->Export(exported, olRFC822);
  if (FAILED(hr)) throw replay::exception("failed to export message (0x%08X)", static_cast<unsigned>(hr));
  STATSTG stat{};
  hr = exported->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) throw replay::exception("failed to get stream stats (0x%08X)", static_cast<unsigned>(hr));
  const auto size = static_cast<ULONG>(stat.cbSize.QuadPart);
  std::string original(size, '\0');
  rewind(exported);  // the export leaves the position at its end
  ULONG read = 0;
  hr = exported->Read(original.data(), size, &read);
  if (FAILED(hr) || read != size)
    throw replay::exception("failed to read the exported message (0x%08X, %u of %u bytes)", static_cast<unsigned>(hr),
                            static_cast<unsigned>(read), static_cast<unsigned>(size));

  const std::string changed = insert_forehead(original, names, infections, local_used, kept);
  if (changed.empty()) {
    log.write("[trol_hlp] Forehead not added: the message was left as it was.", 3);
    return true;
  }
  import_bytes(*io, changed);
  if (!manager.renew_recipients(item, entries, records)) {
    // Put the message back as it was before failing, so that the recipients are not lost with it.
    try {
      import_bytes(*io, original);
      manager.renew_recipients(item, entries, records);
    } catch (...) {
      global_log::report_exception("[trol_hlp] restoring the message failed", log);
    }
    throw replay::exception("failed to renew recipients");
  }
  VARIANT yes;
  VariantInit(&yes);
  yes.vt = VT_BOOL;
  yes.boolVal = VARIANT_TRUE;
  try {
    safe->PutFields(forehead_added_property, yes);
    if (!kept.empty()) safe->PutFields(forehead_kept_property, yes);
  } catch (...) {
    // The block is in; without the record a later pass could add a second one, which loses nothing.
    global_log::report_exception("[trol_hlp] recording the forehead on the message failed", log);
  }
  mail->Save();
  log.write("[trol_hlp] Forehead successfully added to infected message.", 0);
  return true;
}
