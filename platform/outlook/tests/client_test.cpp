// The mail client's object model over a Maildir: delivery, items, attachments, recipients, export and import.
#include <gtest/gtest.h>
#include <objbase.h>
#include <platform/outlook_client.h>
#include <platform/outlook_message.h>
#include <platform/testing/test_machine.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using platform::outlook::application;
using platform::outlook::message;

// Exercises every form of name and encoding the reader must handle: an encoded-word Subject, a
// quoted display name holding a comma, an RFC 2231 filename, a base64 part and a quoted-printable
// part, plus a preamble and an epilogue that a deletion must leave byte for byte.
const char three_attachments[] =
    "From: Ann <ann@example.com>\n"
    "To: Bob <bob@example.com>, \"Carol, C.\" <carol@example.com>\n"
    "Cc: dave@example.com\n"
    "Subject: =?UTF-8?B?R3LDvMOfZQ==?= again\n"
    "Message-ID: <m1@example.com>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\n"
    "\n"
    "preamble\n"
    "--b1\n"
    "Content-Type: text/plain\n"
    "\n"
    "Hello\n"
    "--b1\n"
    "Content-Type: application/octet-stream; name=\"one.bin\"\n"
    "Content-Disposition: attachment; filename=\"one.bin\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "AAEC\n"
    "--b1\n"
    "Content-Type: application/octet-stream\n"
    "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.txt\n"
    "\n"
    "second\n"
    "--b1\n"
    "Content-Type: text/plain; name=\"third.txt\"\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "th=69rd\n"
    "--b1--\n"
    "epilogue\n";

// Each test of this fixture gets a fresh machine, a single-threaded COM apartment, and an
// application with one store whose Maildir folder the helpers below write into and read from.
class client_test : public platform::testing::machine_test {
 protected:
  // The order matters: the machine comes up first, COM must be initialised before the application
  // object is made, and the store is added last because it needs the application.
  void SetUp() override {
    machine_test::SetUp();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    app = platform::com::make<application>();
    store = app->add_store({L"Personal Folders", L"C:\\Users\\user\\Maildir", 2, 0});
  }
  // Undoes SetUp in reverse: both COM pointers are released while COM is still initialised, and
  // only then is the apartment closed and the machine torn down.
  void TearDown() override {
    store.Release();
    app.Release();
    CoUninitialize();
    machine_test::TearDown();
  }
  // Drops a message into the store's "new" folder under the given file name, which later becomes
  // its entry id; binary mode keeps the bytes exactly as given, with no newline translation.
  void deliver(const std::string& name, const std::string& text) {
    std::ofstream(store->folder() / "new" / name, std::ios::binary) << text;
  }
  // Returns the text of the first file in "cur" whose name starts with the id, since delivery adds
  // a flag suffix such as ":2,"; the wide id is narrowed one character at a time, so only plain
  // ASCII ids match, and it returns an empty string when no file matches.
  std::string stored(const std::wstring& id) {
    for (const auto& e : std::filesystem::directory_iterator(store->folder() / "cur")) {
      const std::string n = e.path().filename().string();
      if (n.rfind(std::string(id.begin(), id.end()), 0) == 0) {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
      }
    }
    return {};
  }
  // The helper object over an item, as the add-in makes it; empty when it cannot be made.
  CComPtr<ISafeMailItem> safe_item(IDispatch* item) {
    CLSID clsid{};
    CComPtr<ISafeMailItem> safe;
    // Either a failed ProgID lookup (helpers not registered) or a failed creation yields a null
    // pointer, which callers check with ASSERT_TRUE.
    if (CLSIDFromProgID(L"DNOLTOOL.DNMailItem", &clsid) != S_OK ||
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ISafeMailItem::iid, reinterpret_cast<void**>(&safe)) != S_OK)
      return {};
    // Binds the helper to the item; every later call on the helper reads or changes that item.
    safe->PutItem(item);
    return safe;
  }
  CComPtr<application> app;
  CComPtr<platform::outlook::mail_store> store;
};

// Records each id the store reports in OnNewMail, in order, so a test can check that a delivery
// raised exactly one event.
class new_mail_sink : public platform::com::object<new_mail_sink, IRDOStoreEvents> {
 public:
  void OnNewMail(const std::wstring& id) override { ids.push_back(id); }
  std::vector<std::wstring> ids;
};

}  // namespace

TEST(outlook_message, reads_names_in_every_form_and_cuts_only_the_deleted_part) {
  message m(three_attachments);
  // The encoded word is decoded from UTF-8, and the plain text after it is kept with its space.
  EXPECT_EQ(m.header("Subject"), L"Gr\u00fc\u00dfe again");
  const auto list = m.attachments();
  // The first text/plain part is the body, not an attachment; the last text/plain part counts as
  // one because it carries a name.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].file_name, L"one.bin");
  EXPECT_EQ(list[1].file_name, L"r\u00e9sum\u00e9.txt");
  EXPECT_EQ(list[2].file_name, L"third.txt");
  // Base64 "AAEC" is 24 bits, 000000 000000 000100 000010, which decodes to the three bytes 00 01
  // 02.
  EXPECT_EQ(m.attachment_bytes(0), std::string("\x00\x01\x02", 3));
  // Quoted-printable turns "=69" into the letter i, so "th=69rd" reads as "third".
  EXPECT_EQ(m.attachment_bytes(2), "third");

  // Deleting the second attachment must remove its text from its delimiter line up to, but not
  // including, the next delimiter, and leave headers, preamble, other parts and epilogue
  // untouched.
  m.delete_attachment(1);
  std::string expected = three_attachments;
  const auto cut_from = expected.find("--b1\nContent-Type: application/octet-stream\n");
  const auto cut_to = expected.find("--b1\nContent-Type: text/plain; name");
  expected.erase(cut_from, cut_to - cut_from);
  EXPECT_EQ(m.raw(), expected);
  EXPECT_EQ(m.attachments().size(), 2u);

  // To gives two recipients and Cc gives one; the comma inside the quoted name must not split the
  // address.
  const auto r = m.recipients();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].name, L"Carol, C.");
  EXPECT_EQ(r[1].address, L"carol@example.com");
  // The Cc recipient is the third entry and carries type 2.
  EXPECT_EQ(r[2].type, 2);
  // Writing the list back must quote the name again, so that a second reading still yields three
  // recipients and the comma stays inside the name.
  m.set_recipients(r);
  EXPECT_EQ(m.recipients().size(), 3u);
  EXPECT_EQ(m.recipients()[1].name, L"Carol, C.");
}

namespace {

// Standard base64 with "=" padding and no line breaks; for example the bytes 00 01 02 give v =
// 0x000102 and the indices 0, 0, 4, 2, that is "AAEC".
std::string base64(const std::string& bytes) {
  static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    // When only one or two bytes remain, the missing low groups become "=", so the output length
    // is always a multiple of four.
    out += {a[v >> 18], a[(v >> 12) & 63], i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=',
            i + 2 < bytes.size() ? a[v & 63] : '='};
  }
  return out;
}

// The data lines of a uuencoded block (45 bytes a line, then the empty "`" line).
std::string uuencoded_lines(const std::string& bytes) {
  // uuencoding maps each 6-bit value to the character ' ' + v, except that 0 becomes '`' so that
  // no line ends in a space that could be stripped.
  const auto put = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : ' ' + v); };
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 45) {
    const std::string line = bytes.substr(at, 45);
    // Each line starts with its byte count as a character; a full 45-byte line starts with ' ' +
    // 45, that is 'M'.
    out += put(static_cast<unsigned>(line.size()));
    for (std::size_t i = 0; i < line.size(); i += 3) {
      unsigned v = static_cast<unsigned char>(line[i]) << 16;
      if (i + 1 < line.size()) v |= static_cast<unsigned char>(line[i + 1]) << 8;
      if (i + 2 < line.size()) v |= static_cast<unsigned char>(line[i + 2]);
      // Four characters are written even for a last group of one or two bytes, with the absent
      // bytes counted as zero, as uuencode does.
      out += {put(v >> 18), put((v >> 12) & 63), put((v >> 6) & 63), put(v & 63)};
    }
    out += "\n";
  }
  // The line of length zero ('`') closes the data; the caller adds the begin and end lines.
  return out + "`\n";
}

// Wraps innermost in `levels` multiparts, each with boundary n<i> and a single part; for levels 2
// it gives "Content-Type: ...n0", "--n0", "Content-Type: ...n1", "--n1", innermost, "--n1--",
// "--n0--", closing the inner one first.
std::string nested(int levels, const std::string& innermost) {
  std::string text;
  for (int i = 0; i < levels; ++i)
    text += "Content-Type: multipart/mixed; boundary=\"n" + std::to_string(i) + "\"\n\n--n" + std::to_string(i) + "\n";
  text += innermost;
  for (int i = levels - 1; i >= 0; --i) text += "--n" + std::to_string(i) + "--\n";
  return text;
}

}  // namespace

// Every part a person can open is an attachment of the client's object model, and deleting it leaves nothing of
// the file in the message; what the client cannot read is an attachment nobody can read, never nothing.
TEST(outlook_message, every_part_a_person_can_open_is_an_attachment) {
  // The 60 'z' characters carry the payload over more than one 45-byte uuencoded line, and the
  // bytes 00 01 ff check that binary data survives decoding unchanged.
  const std::string payload = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$payload for the client's test, more than one line: " +
                              std::string(60, 'z') + std::string("\x00\x01\xff", 3);
  // The payload as a base64 attachment named p.com, reused inside the forwarded, nested and
  // unclosed cases.
  const std::string file_part = "Content-Type: application/octet-stream\nContent-Disposition: attachment; "
                                "filename=\"p.com\"\nContent-Transfer-Encoding: base64\n\n" +
                                base64(payload) + "\n";
  // The same payload as a uuencoded block, used both inside a text body and as an x-uuencode part.
  const std::string block = "begin 644 p.com\n" + uuencoded_lines(payload) + "end\n";
  const struct {
    const char* what;
    std::string text;
    std::vector<std::wstring> names;  // "!" before a name: unreadable
    std::size_t file;                 // the attachment that holds the payload
  } cases[] = {
      {"a single-part message whose body is the file",
       "From: a@example.com\nSubject: s\nContent-Type: application/octet-stream; name=\"p.com\"\n"
       "Content-Transfer-Encoding: base64\n\n" +
           base64(payload) + "\n",
       {L"p.com"}, 0},
      {"a forwarded message: an item of its own, then its attachments",
       "Subject: outer\nContent-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: text/plain\n\nFYI\n--o\n"
       "Content-Type: message/rfc822\n\nSubject: inner\nContent-Type: multipart/mixed; boundary=i\n\n--i\n"
       "Content-Type: text/plain\n\nhi\n--i\n" +
           file_part + "--i--\n--o--\n",
       {L"inner", L"p.com"}, 1},
      {"a uuencoded block in a text body",
       "Subject: s\nContent-Type: text/plain\n\nSee below.\n" + block + "Bye.\n", {L"p.com"}, 0},
      {"a part in the x-uuencode transfer encoding",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: text/plain\n\nhi\n--o\n"
       "Content-Type: application/octet-stream; name=\"p.com\"\nContent-Transfer-Encoding: x-uuencode\n\n" +
           block + "--o--\n",
       {L"p.com"}, 0},
      {"40 multiparts deep", nested(40, file_part), {L"p.com"}, 0},
      {"a multipart without its closing delimiter",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: text/plain\n\nhi\n--o\n" + file_part,
       {L"p.com"}, 0},
  };
  // For each layout: the names come in the expected order and all are readable, the payload
  // decodes exactly, and after its deletion no trace remains, neither in another attachment nor in
  // the raw text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    message m(c.text);
    const auto list = m.attachments();
    ASSERT_EQ(list.size(), c.names.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].file_name, c.names[i]);
      EXPECT_FALSE(list[i].unreadable);
    }
    EXPECT_EQ(m.attachment_bytes(c.file), payload);
    m.delete_attachment(c.file);
    for (std::size_t i = 0; i < m.attachments().size(); ++i) EXPECT_NE(m.attachment_bytes(i), payload);
    // The first 40 characters of either encoding of the whole payload are enough to find any
    // left-over encoded data in the raw text.
    EXPECT_EQ(m.raw().find(base64(payload).substr(0, 40)), std::string::npos) << m.raw();
    EXPECT_EQ(m.raw().find(uuencoded_lines(payload).substr(0, 40)), std::string::npos) << m.raw();
    EXPECT_EQ(m.raw().find("p.com"), std::string::npos) << m.raw();
  }

  // What is left of a message whose body was the file: its other headers and an empty text.
  message single(cases[0].text);
  single.delete_attachment(0);
  // With the body gone, the content headers go too: only the other headers, the blank line and an
  // empty body remain.
  EXPECT_EQ(single.raw(), "From: a@example.com\nSubject: s\n\n");
  // A forwarded message is one item: its text as it stands, deleted with everything in it.
  message forwarded(cases[1].text);
  EXPECT_EQ(forwarded.attachments()[0].type, 5);
  // The attachment's bytes are the embedded message's text as it stands, starting with its own
  // headers.
  EXPECT_EQ(forwarded.attachment_bytes(0).rfind("Subject: inner\n", 0), 0u);
  forwarded.delete_attachment(0);
  // Deleting the forwarded message also removes p.com inside it, so no attachment is left.
  EXPECT_TRUE(forwarded.attachments().empty());
  // The text around a deleted block stays.
  message text(cases[2].text);
  text.delete_attachment(0);
  // Only the lines from "begin" to "end" are cut; the headers and the text before and after the
  // block stay.
  EXPECT_EQ(text.raw(), "Subject: s\nContent-Type: text/plain\n\nSee below.\nBye.\n");
}

TEST(outlook_message, what_the_client_cannot_read_is_an_unreadable_attachment) {
  const std::string file = "Content-Type: application/octet-stream; name=\"deep.com\"\n\nbytes\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"deeper than the client reads", nested(platform::outlook::max_depth + 6, file)},
      {"an embedded message in a transfer encoding",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: message/rfc822\n"
       "Content-Transfer-Encoding: base64\n\n" +
           base64("Subject: x\n\n" + file) + "\n--o--\n"},
      {"a multipart without a boundary", "Content-Type: multipart/mixed\n\n--o\n" + file + "--o--\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    message m(c.text);
    const auto list = m.attachments();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].unreadable);
    // Asking for the bytes of an unreadable attachment throws unreadable_part rather than
    // returning empty or partial data.
    EXPECT_THROW(m.attachment_bytes(0), platform::outlook::unreadable_part);
  }
  EXPECT_TRUE(message("Content-Type: multipart/mixed; boundary=o\n\n" + file).attachments().empty())
      << "a multipart without a single delimiter line is all preamble";
  // One level less than max_depth is still read in full, with a readable file at the bottom.
  EXPECT_EQ(message(nested(platform::outlook::max_depth - 1, file)).attachments().size(), 1u) << "still read";
  EXPECT_FALSE(message(nested(platform::outlook::max_depth - 1, file)).attachments()[0].unreadable);
}

namespace {

// A multipart of `parts` small files, each one of them named p<n>.com.
std::string many_parts(std::size_t parts) {
  // Each part's body is "bytes", five bytes, which is the size the helper objects report for such
  // an attachment.
  std::string text = "Subject: many\nContent-Type: multipart/mixed; boundary=o\n\n";
  for (std::size_t i = 0; i < parts; ++i)
    text += "--o\nContent-Type: application/octet-stream; name=\"p" + std::to_string(i) + ".com\"\n\nbytes\n";
  return text + "--o--\n";
}

// A text of `blocks` uuencoded blocks, empty or holding a line of data.
std::string many_blocks(std::size_t blocks, bool empty) {
  std::string text = "Subject: many\nContent-Type: text/plain\n\nSee below.\n";
  for (std::size_t i = 0; i < blocks; ++i)
    text += "begin 644 b" + std::to_string(i) + ".com\n" + (empty ? "" : "%8F]T97,*\n") + "`\nend\n";
  return text;
}

}  // namespace

// The list is read once and kept through deletions: the parts next to a cut are read again only where the cut
// changed their text, and every deletion cuts what it would cut from the message read afresh.
TEST(outlook_message, a_kept_list_cuts_and_lists_as_a_fresh_reading_does) {
  const std::string file = "Content-Type: application/octet-stream; name=\"f.com\"\n\nF\n";
  const std::string block = "begin 644 u.com\n%8F]T97,*\n`\nend\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a closed multipart with preamble, epilogue and an empty part",
       "Content-Type: multipart/mixed; boundary=o\n\npre\n--o\n" + file + "--o\n\n--o\n" + file + "--o\n" + file +
           "--o--\nepi\n"},
      {"a multipart without its closing delimiter, after a preamble",
       "Content-Type: multipart/mixed; boundary=o\n\npre\n--o\n" + file + "--o\n" + file + "--o\n" + file},
      {"the same with an empty part before the last and nothing after the last delimiter",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\n" + file + "--o\n--o\n" + file + "--o\n"},
      {"the same in CR LF",
       "Content-Type: multipart/mixed; boundary=o\r\n\r\npre\r\n--o\r\nContent-Type: image/png\r\n\r\nA\r\n"
       "--o\r\n--o\r\nContent-Type: image/png\r\n\r\nB\r\n--o\r\nContent-Type: image/png\r\n\r\nC"},
      {"a multipart without its closing delimiter inside a closed one",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\n" + file +
           "--o\nContent-Type: multipart/mixed; boundary=i\n\n--i\n" + file + "--i\n" + file + "--o\n" + file +
           "--o--\n"},
      {"forwarded messages: one of parts, one whose body is the file, one forwarded in it",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: message/rfc822\n\nSubject: one\n"
       "Content-Type: multipart/mixed; boundary=i\n\n--i\n" +
           file + "--i\n" + file + "--i--\n--o\nContent-Type: message/rfc822\n\nSubject: two\n" + file +
           "--o\nContent-Type: message/rfc822\n\nSubject: three\nContent-Type: message/rfc822\n\nSubject: four\n" +
           file + "--o--\n"},
      {"a message whose body is the file", "Subject: s\n" + file},
      {"a forwarded message as the whole message", "Content-Type: message/rfc822\n\nSubject: in\n" + file},
      {"blocks in a text, the last without its end line",
       "Content-Type: text/plain\n\nhi\n" + block + "between\n" + block + block + "begin 644 open.com\n%8F]T97,*\n"},
      {"blocks in a part and a part in the x-uuencode encoding",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: text/plain\n\n" + block + block +
           "--o\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: x-uuencode\n\n" + block +
           "--o--\n"},
  };
  // Which attachment each round deletes: the last, the first, or the middle one (n / 2).
  enum order { last_first, first_first, middle };
  for (const auto& c : cases) {
    for (const order o : {last_first, first_first, middle}) {
      SCOPED_TRACE(std::string(c.what) + ", order " + std::to_string(o));
      message m(c.text);
      ASSERT_FALSE(m.attachments().empty());
      // The cap of 20 rounds ends the loop even if a deletion were to leave the list the same
      // size.
      for (int round = 0; !m.attachments().empty() && round < 20; ++round) {
        const std::size_t n = m.attachments().size();
        const std::size_t victim = o == last_first ? n - 1 : o == first_first ? 0 : n / 2;
        // The fresh message parses the current text before this round's deletion, so both delete
        // the same index from the same text, and their raw texts must agree afterwards.
        message fresh(m.raw());
        fresh.delete_attachment(victim);
        m.delete_attachment(victim);
        ASSERT_EQ(m.raw(), fresh.raw()) << "round " << round;
        // After each cut, the kept list is compared with a new parse of the resulting text: same
        // count, names, types, readability and, for readable entries, bytes.
        const message reread(m.raw());
        ASSERT_EQ(m.attachments().size(), reread.attachments().size()) << m.raw();
        for (std::size_t i = 0; i < m.attachments().size(); ++i) {
          EXPECT_EQ(m.attachments()[i].file_name, reread.attachments()[i].file_name);
          EXPECT_EQ(m.attachments()[i].type, reread.attachments()[i].type);
          ASSERT_EQ(m.attachments()[i].unreadable, reread.attachments()[i].unreadable);
          // Bytes are compared only for readable entries, since an unreadable one throws.
          if (!m.attachments()[i].unreadable) {
            EXPECT_EQ(m.attachment_bytes(i), reread.attachment_bytes(i));
          }
        }
      }
    }
  }
}

// A mail of thousands of parts: no more than max_parts are read, an unreadable attachment stands for the rest,
// and deleting every attachment that can be read (the last first, as the add-in does) reads nothing again.
TEST(outlook_message, a_mail_of_thousands_of_parts_is_read_once_up_to_its_bound) {
  using platform::outlook::max_parts;
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"10,000 parts", many_parts(10000)},
      {"10,000 uuencoded blocks", many_blocks(10000, false)},
      {"25,000 empty uuencoded blocks", many_blocks(25000, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    message m(c.text);
    // Reading stops at max_parts however many parts the text holds.
    EXPECT_EQ(m.parts_read(), max_parts);
    const auto& list = m.attachments();
    ASSERT_EQ(list.size(), max_parts);  // the message itself is one of the parts read
    // The last entry is the unreadable one that covers everything past the bound; the one before
    // it is still a normal readable part.
    EXPECT_TRUE(list.back().unreadable);
    EXPECT_THROW(m.attachment_bytes(list.size() - 1), platform::outlook::unreadable_part);
    EXPECT_FALSE(list[list.size() - 2].unreadable);
    // Starts at size - 2 and goes down to 0, so each deletion leaves the lower indices still
    // pointing at the same attachments and the unreadable last entry is never deleted.
    for (std::size_t i = list.size() - 1; i-- > 0;) m.delete_attachment(i);
    // An unchanged parts_read shows that every deletion worked on the kept list instead of parsing
    // the message again.
    EXPECT_EQ(m.parts_read(), max_parts) << "a deletion read the message again";
    ASSERT_EQ(m.attachments().size(), 1u);
    EXPECT_TRUE(m.attachments()[0].unreadable);
  }
  // With max_parts - 1 file parts plus the message itself, exactly max_parts parts are read, so
  // every file is listed and no unreadable entry is added.
  EXPECT_EQ(message(many_parts(max_parts - 1)).attachments().size(), max_parts - 1) << "all read: nothing stands in";
  EXPECT_FALSE(message(many_parts(max_parts - 1)).attachments().back().unreadable);
}

TEST_F(client_test, delivery_moves_new_mail_to_cur_and_raises_the_event_once) {
  auto sink = platform::com::make<new_mail_sink>();
  // The cookie returned by advise is what unadvise needs to disconnect the sink again.
  const DWORD cookie = platform::com::advise<IRDOStoreEvents>(store->unknown(), sink->unknown());
  // The file name becomes the entry id the event reports and GetItemFromID accepts.
  deliver("1700000000.1.host", three_attachments);
  // The first check moves the one new file and reports 1; the second finds "new" empty and reports
  // 0, so the event is not raised twice.
  EXPECT_EQ(app->check_new_mail(), 1);
  EXPECT_EQ(app->check_new_mail(), 0);
  ASSERT_EQ(sink->ids, std::vector<std::wstring>{L"1700000000.1.host"});
  // Delivery moves the file to "cur" and appends the flag suffix ":2,", which is why stored()
  // matches by prefix.
  EXPECT_TRUE(std::filesystem::exists(store->folder() / "cur" / "1700000000.1.host:2,"));
  // The sink is disconnected here, so later saves in this test cannot add ids to it.
  platform::com::unadvise<IRDOStoreEvents>(store->unknown(), cookie);

  CComPtr<IDispatch> item = app->GetItemFromID(L"1700000000.1.host");
  CComPtr<_MailItem> mail;
  ASSERT_EQ(item.QueryInterface(&mail), S_OK);
  mail->Save();  // nothing changed: nothing written
  EXPECT_EQ(stored(L"1700000000.1.host"), three_attachments);
  // Sets a new subject from the decoded old one, so the save must encode the non-ASCII text again.
  mail->PutSubject(L"[x] " + mail->GetSubject());
  mail->Save();
  // Read back from disk, the header decodes to the changed subject.
  EXPECT_EQ(message(stored(L"1700000000.1.host")).header("Subject"), L"[x] Gr\u00fc\u00dfe again");
  // The rewrite leaves no file behind in "tmp".
  EXPECT_TRUE(std::filesystem::is_empty(store->folder() / "tmp"));
  // An id with no file in the store throws instead of returning a null item.
  EXPECT_THROW(app->GetItemFromID(L"missing"), _com_error);
}

TEST_F(client_test, helpers_delete_attachments_export_import_and_keep_recipients_apart) {
  // The classes and ProgIDs must be registered before safe_item can resolve "DNOLTOOL.DNMailItem".
  app->register_helper_classes();
  application::register_helper_progids();
  deliver("m1", three_attachments);
  deliver("m2", "Content-Type: text/calendar\n\nBEGIN:VCALENDAR\n");
  app->check_new_mail();
  CComPtr<_MailItem> meeting;
  // A calendar message does not give the mail item interface, so the query returns E_NOINTERFACE.
  EXPECT_EQ(app->GetItemFromID(L"m2").QueryInterface(&meeting), E_NOINTERFACE);

  CComPtr<IDispatch> item = app->GetItemFromID(L"m1");
  CComPtr<ISafeMailItem> safe = safe_item(item.get());
  ASSERT_TRUE(safe);
  // The field comes from the Message-ID header, angle brackets included.
  VARIANT id = safe->GetFields(PR_INTERNET_MESSAGE_ID);
  EXPECT_EQ(std::wstring(id.bstrVal), L"<m1@example.com>");
  // Frees the BSTR held by the VARIANT.
  VariantClear(&id);

  CComPtr<IAttachments> attachments = safe->GetAttachments();
  ASSERT_EQ(attachments->GetCount(), 3);
  // Item is 1-based, so 2 is the second attachment, the RFC 2231-named file.
  CComPtr<IAttachment> second = attachments->Item(2);
  second->Delete();
  EXPECT_THROW(second->Delete(), _com_error) << "a stale attachment object never deletes another attachment";
  EXPECT_EQ(attachments->GetCount(), 2);
  // After the deletion only two attachments are left, so index 3 gives no object.
  EXPECT_FALSE(attachments->Item(3));

  CComPtr<IMessageImportExport> io;
  ASSERT_EQ(safe.QueryInterface(&io), S_OK);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  // Export writes the current message, with its deletion, into the memory stream and leaves the
  // position at the end.
  ASSERT_EQ(io->Export(stream, olRFC822), S_OK);
  LARGE_INTEGER zero{};
  // Rewinding is needed, or Import would read from the end of the stream and find nothing.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(io->Import(stream, olRFC822), S_OK);
  stream->Release();
  EXPECT_EQ(safe->GetRecipients()->GetCount(), 0) << "an import drops the recipients";
  // A recipient added after the import is kept separately and written by the save.
  safe->GetRecipients()->AddEx(L"Bob", L"bob@example.com", L"SMTP", 1);
  CComPtr<_MailItem> mail;
  item.QueryInterface(&mail);
  mail->Save();
  const message saved(stored(L"m1"));
  // The saved file still lacks the deleted attachment, and lists only the recipient added after
  // the import.
  EXPECT_EQ(saved.attachments().size(), 2u);
  ASSERT_EQ(saved.recipients().size(), 1u);
  EXPECT_EQ(saved.recipients()[0].address, L"bob@example.com");
  // Revoked so the class registration does not carry over into other tests.
  app->revoke_helper_classes();
}

// Through the helper objects a mail beyond the bound of parts has an attachment whose contents cannot be had (the
// add-in marks such a mail as not scanned); the others are read and deleted as usual.
TEST_F(client_test, helpers_show_a_mail_beyond_the_bound_with_an_attachment_nobody_can_read) {
  app->register_helper_classes();
  application::register_helper_progids();
  deliver("m1", many_parts(10000));
  app->check_new_mail();
  CComPtr<IDispatch> item = app->GetItemFromID(L"m1");
  CComPtr<ISafeMailItem> safe = safe_item(item.get());
  ASSERT_TRUE(safe);
  CComPtr<IAttachments> attachments = safe->GetAttachments();
  const long count = attachments->GetCount();
  // Through the helpers the count matches the bound, the last item being the unreadable entry.
  ASSERT_EQ(count, static_cast<long>(platform::outlook::max_parts));
  try {
    // Item is 1-based, so Item(count) is the last, unreadable entry; asking for its contents must
    // throw.
    SAFEARRAY* array = attachments->Item(count)->GetAsArray();
    SafeArrayDestroy(array);
    ADD_FAILURE() << "the rest of the mail was read";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), static_cast<HRESULT>(0x8004011BL));  // MAPI_E_CORRUPT_DATA
  }
  // With 1-based items and parts numbered from 0, item count - 1 is part count - 2; for a count of
  // 5 that would be item 4, named p3.com.
  CComPtr<IAttachment> last_read = attachments->Item(count - 1);
  EXPECT_EQ(last_read->GetFileName(), L"p" + std::to_wstring(count - 2) + L".com");
  // The size is that of the part's body "bytes", five bytes.
  EXPECT_EQ(last_read->GetSize(), 5);
  last_read->Delete();
  // Only the deleted attachment disappears; the unreadable entry stays, so the count drops by
  // exactly one.
  EXPECT_EQ(attachments->GetCount(), count - 1);
  app->revoke_helper_classes();
}

namespace {

// A property of our own survives an import and a reload, lives beside the text (the text and the entry id stay
// as they are), and no delivered header can set it.
TEST_F(client_test, item_properties_are_kept_beside_the_text_not_in_it) {
  constexpr long tag = 0x6510000B;  // boolean, user-defined, non-transmittable
  app->register_helper_classes();
  application::register_helper_progids();
  // A header named after the tag must not set the property; the second mail has no such header at
  // all.
  deliver("m1", "Subject: s\nX-Property-6510000B: true\nContent-Type: text/plain\n\nHello\n");
  deliver("m2", "Subject: s\nContent-Type: text/plain\n\nHello\n");
  app->check_new_mail();
  // Same as safe_item, but it ignores failures, since the registration above has already been
  // done.
  const auto safe_of = [&](IDispatch* item) {
    CComPtr<ISafeMailItem> safe;
    CLSID clsid{};
    CLSIDFromProgID(L"DNOLTOOL.DNMailItem", &clsid);
    CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ISafeMailItem::iid, reinterpret_cast<void**>(&safe));
    safe->PutItem(item);
    return safe;
  };
  // Maps the property as read to 1 when it is a true VT_BOOL, 0 when empty, and -1 for anything
  // else, so a wrong type fails the comparison too.
  const auto field = [&](const wchar_t* id) {
    VARIANT v = safe_of(app->GetItemFromID(id).get())->GetFields(tag);
    return v.vt == VT_BOOL && v.boolVal == VARIANT_TRUE ? 1 : v.vt == VT_EMPTY ? 0 : -1;
  };
  EXPECT_EQ(field(L"m1"), 0) << "a header of the mail is not the property";

  CComPtr<IDispatch> item = app->GetItemFromID(L"m1");
  CComPtr<ISafeMailItem> safe = safe_of(item.get());
  VARIANT yes{};
  yes.vt = VT_BOOL;
  yes.boolVal = VARIANT_TRUE;
  VARIANT number{};
  number.vt = VT_I4;
  // A VT_I4 value for a boolean tag is rejected.
  EXPECT_THROW(safe->PutFields(tag, number), _com_error);
  EXPECT_THROW(safe->PutFields(0x0037000B, yes), _com_error) << "a transmittable property is not ours to keep";
  safe->PutFields(tag, yes);
  EXPECT_EQ(field(L"m1"), 0) << "nothing is kept before the item is saved";

  CComPtr<IMessageImportExport> io;
  safe.QueryInterface(&io);
  IStream* stream = nullptr;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  // The import replaces the text; the property set above must survive it and be stored by the
  // save.
  const std::string replaced = "Subject: s\nContent-Type: text/plain\n\nchanged\n";
  ULONG written = 0;
  stream->Write(replaced.data(), static_cast<ULONG>(replaced.size()), &written);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(io->Import(stream, olRFC822), S_OK);
  stream->Release();
  CComPtr<_MailItem> mail;
  item.QueryInterface(&mail);
  mail->Save();

  // The stored file is exactly the imported text: the property is not written into it as a header.
  EXPECT_EQ(stored(L"m1"), replaced);
  // The property was saved for m1 only; m2 never had it.
  EXPECT_EQ(field(L"m1"), 1);
  EXPECT_EQ(field(L"m2"), 0);
  // The rewrite leaves the entry ids unchanged and in order.
  EXPECT_EQ(store->entry_ids(), (std::vector<std::wstring>{L"m1", L"m2"}));
  app->revoke_helper_classes();
}

// The client rewrites a mail (here: an import over it, then a save) as a new file put in the old one's place: the
// mail keeps its mode and, where the process may give it, its owner.
TEST_F(client_test, a_rewritten_mail_keeps_its_mode_and_owner) {
  // Giving a file to another owner needs an effective uid of 0, so the owner case only runs as
  // root.
  const bool may_give_owner = ::geteuid() == 0;
  app->register_helper_classes();
  application::register_helper_progids();
  const struct {
    const char* name;
    mode_t mode;
    bool other_owner;
  } cases[] = {
      {"m1", 0644, false},
      {"m2", 0640, false},
      {"m3", 0600, false},
      {"m4", 0664, may_give_owner},
  };
  for (const auto& c : cases) deliver(c.name, "Subject: s\nContent-Type: text/plain\n\nHello\n");
  app->check_new_mail();
  // Finds the current file of an id in "cur" by prefix, since the save replaces the file and may
  // not keep the same path.
  const auto file_of = [&](const char* id) {
    for (const auto& e : std::filesystem::directory_iterator(store->folder() / "cur"))
      if (e.path().filename().string().rfind(id, 0) == 0) return e.path();
    return std::filesystem::path();
  };
  const std::string replaced = "Subject: s\nContent-Type: text/plain\n\nchanged\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = file_of(c.name);
    ASSERT_FALSE(file.empty());
    // Sets the mode that the rewrite has to carry over to the new file.
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.other_owner) {
      // Gives the file ids other than the process's, so keeping them requires the save to set the
      // owner on the new file.
      ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    // Every case name has two characters, and the id is exactly those characters.
    const std::wstring id(c.name, c.name + 2);
    CComPtr<IDispatch> item = app->GetItemFromID(id);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(L"DNOLTOOL.DNMailItem", &clsid), S_OK);
    CComPtr<ISafeMailItem> safe;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ISafeMailItem::iid, reinterpret_cast<void**>(&safe)), S_OK);
    safe->PutItem(item.get());
    CComPtr<IMessageImportExport> io;
    ASSERT_EQ(safe.QueryInterface(&io), S_OK);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ULONG written = 0;
    stream->Write(replaced.data(), static_cast<ULONG>(replaced.size()), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(io->Import(stream, olRFC822), S_OK);
    stream->Release();
    CComPtr<_MailItem> mail;
    ASSERT_EQ(item.QueryInterface(&mail), S_OK);
    mail->Save();

    EXPECT_EQ(stored(id), replaced);
    struct stat after {};
    ASSERT_EQ(::stat(file_of(c.name).c_str(), &after), 0);
    // A different inode shows that the save wrote a new file in place of the old one, rather than
    // writing into it.
    EXPECT_NE(after.st_ino, before.st_ino) << "written as a new file";
    // The mask keeps permission and special bits and drops the file-type bits, so the result can
    // be compared with the mode set by chmod.
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
  app->revoke_helper_classes();
}

}  // namespace
