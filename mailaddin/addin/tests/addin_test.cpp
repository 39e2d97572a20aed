// The add-in connected to the mail client in this process: new mail scanned, infected attachments removed, the
// warning block and the subject prefix written, clean mail never rewritten, stores watched as they should be.
#include <gtest/gtest.h>
#include <msaddndr.h>
#include <platform/testing/joined_thread.h>

#include <atomic>

#include "core/config/configs.h"
#include "core/config/protection.h"
#include "foundation/coding.h"
#include "foundation/locks.h"
#include "foundation/unicode/unicode.h"
#include "mailaddin/addin/dnoutlook_ids.h"
#include "mailaddin/addin/dnoutlook_module.h"
#include "mailaddin/addin/forehead.h"
#include "mailaddin/addin/outlook_addin.h"
#include "mailaddin/addin/outlook_events_handler.h"
#include "mailaddin/addin/redemption_manager.h"
#include "mailaddin/addin/tests/addin_fixture.h"
#include "mailaddin/addin/tests/worker_log.h"

namespace {

using platform::outlook::message;

std::string base64(const std::string& bytes) {
  static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {a[v >> 18], a[(v >> 12) & 63], i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=', '='};
  }
  return out;
}

// A mail with plain and HTML bodies and three attachments; the second carries `middle`.
std::string mail_with(const std::string& middle, const std::string& middle_header = "filename=\"eicar.com\"") {
  return "From: Ann <ann@example.com>\n"
         "To: Bob <bob@example.com>, carol@example.com\n"
         "Cc: Dave <dave@example.com>\n"
         "Subject: Quarterly figures\n"
         "Message-ID: <q1@example.com>\n"
         "MIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"outer\"\n"
         "\n"
         "--outer\n"
         "Content-Type: multipart/alternative; boundary=\"alt\"\n"
         "\n"
         "--alt\n"
         "Content-Type: text/plain; charset=us-ascii\n"
         "\n"
         "See attached.\n"
         "--alt\n"
         "Content-Type: text/html; charset=us-ascii\n"
         "\n"
         "<html><body><p>See attached.</p></body></html>\n"
         "--alt--\n"
         "--outer\n"
         "Content-Type: application/pdf; name=\"report.pdf\"\n"
         "Content-Disposition: attachment; filename=\"report.pdf\"\n"
         "Content-Transfer-Encoding: base64\n"
         "\n" +
         base64("%PDF-1.4 report body") +
         "\n"
         "--outer\n"
         "Content-Type: application/octet-stream\n"
         "Content-Disposition: attachment; " +
         middle_header +
         "\n"
         "Content-Transfer-Encoding: base64\n"
         "\n" +
         base64(middle) +
         "\n"
         "--outer\n"
         "Content-Type: text/csv; name=\"figures.csv\"\n"
         "Content-Disposition: attachment; filename=\"figures.csv\"\n"
         "\n"
         "a,b\n1,2\n"
         "--outer--\n";
}

// Where the first line holding the text stands among the lines (their count when none holds it).
std::ptrdiff_t first_line_with(const std::vector<std::string>& lines, const std::string& part) {
  return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; }) -
         lines.begin();
}

class connected_addin : public addin_test {
 protected:
  void connect() {
    ASSERT_EQ(CDNOutlookModule::instance().get_class_object(dnoutlook::clsid_outlook_addin, IClassFactory::iid,
                                                            reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, _IDTExtensibility2::iid, reinterpret_cast<void**>(&addin)), S_OK);
    ASSERT_EQ(addin->OnConnection(static_cast<_Application*>(app.get()), ext_cm_Startup, nullptr, nullptr), S_OK);
    ASSERT_NE(handler(), nullptr);
  }
  void TearDown() override {
    if (addin) {
      addin->OnDisconnection(ext_dm_HostShutdown, nullptr);
      addin.Release();
    }
    factory.Release();
    addin_test::TearDown();
  }
  OutlookEventsHandler* handler() { return static_cast<OutlookAddIn*>(addin.get())->handler(); }
  // The filter has no mail queued, being scanned or waiting for its next try.
  bool settled() {
    Filter& filter = handler()->filter();
    return filter.queued() == 0 && filter.outstanding() == 0 && filter.waiting_retries() == 0;
  }
  // Leaves three mails without a verdict (the engine's first scan scripted to fail): "<n>.retry" waiting for its
  // next try, "<n + 1>.scanning" being scanned and "<n + 2>.queued" still queued (message ids <tag><n>@example.com
  // and on).
  void leave_three_mails_pending(process_log_capture& log, int n, const std::string& tag);
  // Delivers and waits until the filter has handled every mail.
  void deliver_and_settle(const std::string& name, const std::string& text) {
    deliver(name, text);
    ASSERT_EQ(app->check_new_mail(), 1);
    ASSERT_TRUE(
        pump_until([&] { return handler()->filter().queued() == 0 && handler()->filter().outstanding() == 0; }));
  }

  CComPtr<IClassFactory> factory;
  CComPtr<_IDTExtensibility2> addin;
};

}  // namespace

TEST_F(connected_addin, an_infected_attachment_is_removed_and_the_mail_marked) {
  process_log_capture log;
  connect();
  const std::string delivered = mail_with(engine_testing::eicar());
  deliver_and_settle("1.infected", delivered);

  const message saved(stored("1.infected"));
  const auto attachments = saved.attachments();
  ASSERT_EQ(attachments.size(), 2u) << saved.raw();
  EXPECT_EQ(attachments[0].file_name, L"report.pdf");
  EXPECT_EQ(attachments[1].file_name, L"figures.csv");
  const message original(delivered);
  EXPECT_EQ(saved.attachment_bytes(0), original.attachment_bytes(0));
  EXPECT_EQ(saved.attachment_bytes(1), original.attachment_bytes(2));
  EXPECT_EQ(saved.header("Subject"), L"*** INFECTED *** Quarterly figures");
  const auto recipients = saved.recipients();
  ASSERT_EQ(recipients.size(), 3u);
  EXPECT_EQ(recipients[0].address, L"bob@example.com");
  EXPECT_EQ(recipients[2].type, 2);
  EXPECT_NE(saved.raw().find("eicar.com was infected by EICAR-Test-File"), std::string::npos) << saved.raw();
  EXPECT_NE(saved.raw().find("<!-- Kestrune Signature -->"), std::string::npos);
  EXPECT_EQ(saved.raw().find("X5O!P%@AP"), std::string::npos);

  EXPECT_TRUE(log.has(0, "[INFECTED] <q1@example.com> email has 3 attachments."));
  EXPECT_TRUE(log.has(0, "[rdmn_mng] Attachment 2 \"eicar.com\" successfully deleted."));
  EXPECT_TRUE(log.has(3, "ERROR: tray::exec"));  // no tray program on this machine
  EXPECT_TRUE(log.has(0, "[trol_hlp] Forehead successfully added to infected message."));
  EXPECT_NE(saved.raw().find("still safe"), std::string::npos) << "every attachment has its verdict";
}

TEST_F(connected_addin, a_clean_mail_is_never_rewritten_and_other_items_are_reported) {
  process_log_capture log;
  connect();
  const std::string clean = mail_with("just numbers", "filename*=UTF-8''r%C3%A9sum%C3%A9.txt");
  deliver_and_settle("2.clean", clean);
  EXPECT_EQ(stored("2.clean"), clean);
  EXPECT_TRUE(log.has(0, "[OK] <q1@example.com> email has 3 attachments."));
  EXPECT_TRUE(log.has(0, "Attachment 2 \"r\xc3\xa9sum\xc3\xa9.txt\" is Ok."));

  deliver("3.meeting", "Content-Type: text/calendar\n\nBEGIN:VCALENDAR\n");
  app->check_new_mail();
  EXPECT_TRUE(log.has(3, "new mail processing failed"));
  deliver_and_settle("4.broken", std::string("\0\x01garbage\n", 10));
  EXPECT_EQ(stored("4.broken"), std::string("\0\x01garbage\n", 10)) << "a mail that cannot be read stays as delivered";
}

TEST_F(connected_addin, stores_are_watched_once_imap_never_and_added_ones_by_kind) {
  process_log_capture log;
  app->add_store({L"IMAP", L"C:\\Mail\\Imap", 2, 1});
  connect();
  EXPECT_TRUE(log.has(0, "Store belong to IMAP account, skipped."));
  EXPECT_TRUE(log.has(3, "Mail of the store \"IMAP\" is not scanned (IMAP account)."));
  EXPECT_EQ(handler()->watched_stores(), 1u);
  EXPECT_EQ(handler()->outlook_major_version(), 12u);

  // A second connection replaces the first handler: one sink per store, not two.
  ASSERT_EQ(addin->OnConnection(static_cast<_Application*>(app.get()), ext_cm_AfterStartup, nullptr, nullptr), S_OK);
  EXPECT_EQ(app->new_mail_sinks(), 1u);

  app->add_store({L"Exchange", L"C:\\Mail\\Exchange", 3, 3});
  app->add_store({L"Archive", L"C:\\Mail\\Archive", 1, -1});
  EXPECT_EQ(handler()->watched_stores(), 2u);
  EXPECT_TRUE(log.has(3, "Mail of the added store \"Exchange\" (skPrimaryExchangeMailbox) is not scanned."));
  EXPECT_TRUE(log.has(0, "Store kind: skPstAnsi, account type: atOther"));

  ASSERT_EQ(addin->OnDisconnection(ext_dm_UserClosed, nullptr), S_OK);
  EXPECT_EQ(app->new_mail_sinks(), 0u) << "nothing stays advised after disconnection";
  EXPECT_TRUE(log.has(0, "disconnected"));
}

// The sender writes the body: a marker or warning text there must not keep the block out. What keeps a second
// block out is the record the add-in leaves on the item.
TEST_F(connected_addin, a_sender_cannot_suppress_the_block_and_a_mail_gets_it_once) {
  connect();
  std::string forged = mail_with(engine_testing::eicar());
  const auto replace = [&](const std::string& from, const std::string& to) {
    const auto at = forged.find(from);
    ASSERT_NE(at, std::string::npos);
    forged.replace(at, from.size(), to);
  };
  replace("See attached.\n--alt", "Attached files contain viruses and was removed:\nSee attached.\n--alt");
  replace("<p>See attached.</p>", "<!-- Kestrune Signature --><p>See attached.</p>");
  deliver_and_settle("5.forged", forged);

  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const std::string once = stored("5.forged");
  EXPECT_EQ(count(once, "eicar.com was infected by EICAR-Test-File"), 2u) << once;  // plain and HTML
  EXPECT_EQ(count(once, "<!-- Kestrune Signature -->"), 2u);

  CComPtr<IDispatch> item = app->GetItemFromID(L"5.forged");
  bool local_used = true;
  add_forehead(item.get(), {L"other.exe"}, {L"W32.Other"}, local_used);
  EXPECT_EQ(stored("5.forged"), once) << "the mail already has its block";
}

// A name that decodes to a lone surrogate (UCS-4BE) reaches the engine changed; its report must still settle
// its scan at once, and a normal infected mail beside it must not wait behind it. The scan wait here is longer
// than the bound the test waits, so a missed report fails the test rather than slowing it.
TEST_F(connected_addin, a_crafted_attachment_name_is_cured_and_holds_nothing_up) {
  process_log_capture log;
  connect();
  handler()->filter().engine().set_scan_wait_ms(180000);
  std::string crafted = mail_with(engine_testing::eicar(), "filename=\"=?UCS-4BE?B?AADYAAAAAGE=?=.com\"");
  crafted.replace(crafted.find("<q1@"), 4, "<q2@");
  deliver("6.crafted", crafted);
  deliver("7.normal", mail_with(engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 2);
  ASSERT_TRUE(pump_until([&] { return handler()->filter().queued() == 0 && handler()->filter().outstanding() == 0; },
                         std::chrono::seconds(90)));
  for (const char* id : {"6.crafted", "7.normal"}) {
    const message saved(stored(id));
    EXPECT_EQ(saved.attachments().size(), 2u) << id;
    EXPECT_EQ(saved.raw().find("X5O!P%@AP"), std::string::npos) << id;
    EXPECT_EQ(saved.header("Subject"), L"*** INFECTED *** Quarterly figures") << id;
  }
  EXPECT_FALSE(log.has(3, "Scan timeout exceeded"));
}

// An engine that finds the infection but never says that it finished the other attachments: the infected one is
// removed, the others are never called clean, the mail is tried again and, without a verdict, marked.
TEST_F(connected_addin, attachments_without_a_verdict_are_retried_then_marked_never_ok) {
  script("withhold 4");  // no object-scanned report ever comes; the infection report does
  process_log_capture log;
  connect();
  handler()->filter().engine().set_scan_wait_ms(300);
  handler()->filter().set_retry_policy(50, 3);  // each try scans one attachment: the slow wait ends it
  deliver("8.slow", mail_with(engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 1);
  ASSERT_TRUE(pump_until([&] {
    return log.has(3, "has attachments without a verdict") && handler()->filter().queued() == 0 &&
           handler()->filter().outstanding() == 0 && handler()->filter().waiting_retries() == 0;
  }));
  const message saved(stored("8.slow"));
  ASSERT_EQ(saved.attachments().size(), 2u);
  EXPECT_EQ(saved.raw().find("X5O!P%@AP"), std::string::npos);
  EXPECT_EQ(saved.header("Subject"), L"*** NOT SCANNED *** *** INFECTED *** Quarterly figures");
  EXPECT_NE(saved.raw().find("eicar.com was infected by EICAR-Test-File"), std::string::npos);
  EXPECT_EQ(saved.raw().find("still safe"), std::string::npos) << "the block of a mail not wholly scanned";

  EXPECT_TRUE(log.has(0, "[INFECTED] <q1@example.com> email has 3 attachments."));
  EXPECT_TRUE(log.has(3, "[rdmn_mng] Attachment 1 \"report.pdf\" was not scanned."));
  EXPECT_TRUE(log.has(3, "will be scanned again"));
  EXPECT_TRUE(log.has(3, "[NOT SCANNED] <q1@example.com> email has 2 attachments."));
  EXPECT_TRUE(log.has(3, "Attachment 2 \"figures.csv\" was not scanned."));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("is Ok."), std::string::npos) << line;
}

// A result whose infected attachments cannot be deleted (the mail changed: the name at that number differs, or
// the number is past the end): nothing is claimed as removed, the tray is not told, and the block says that
// the infected attachment is still there; the subject does not say that a virus was removed.
TEST_F(connected_addin, a_removal_that_failed_is_not_claimed) {
  process_log_capture log;
  connect();
  const std::string delivered = mail_with("harmless");
  deliver_and_settle("9.kept", delivered);
  CComPtr<IDispatch> item = app->GetItemFromID(L"9.kept");
  Filter& filter = handler()->filter();
  filter.process_mail_item(item.get());  // a task id for the item; its own clean result comes later
  auto* result = new score_result;
  result->mail_name = L"<q1@example.com>";
  result->attachment_names = {L"report.pdf", L"renamed.com", L"figures.csv", L"fourth.exe"};
  result->statuses = {attachment_status::clean, attachment_status::infected, attachment_status::clean,
                      attachment_status::infected};
  result->infected_numbers = {2, 4};
  result->infected_names = {L"renamed.com", L"fourth.exe"};
  result->infections = {L"W32.A", L"W32.B"};
  const int task_id = 1 + 1;  // the first mail took id 1
  EXPECT_EQ(filter.on_score_result(result, task_id), 0);
  ASSERT_TRUE(pump_until([&] { return filter.outstanding() == 0; }));

  const message saved(stored("9.kept"));
  EXPECT_EQ(saved.attachments().size(), 3u) << "nothing deleted";
  EXPECT_EQ(saved.header("Subject"), L"*** INFECTED *** Quarterly figures");
  EXPECT_NE(saved.raw().find("could not be removed"), std::string::npos) << saved.raw();
  EXPECT_NE(saved.raw().find("renamed.com was infected by W32.A"), std::string::npos);
  EXPECT_EQ(saved.raw().find("Your system is still safe"), std::string::npos);
  EXPECT_TRUE(log.has(3, "[rdmn_mng] Attachment 2 is no longer \"renamed.com\": not deleted."));
  EXPECT_TRUE(log.has(3, "because it's number (4) is out of email summary attachments count (3)"));
  EXPECT_TRUE(log.has(3, "[rdmn_mng] 0 of 2 infected attachments removed."));
  EXPECT_FALSE(log.has(0, "successfully deleted"));
  EXPECT_FALSE(log.has(3, "ERROR: tray::exec")) << "the tray is told only of a deletion that happened";
}

// Without a session (a client before version 10 whose log-on fails) the stores cannot be had: new mail comes
// through the MAPI utilities, as the client's own item, and is scanned and cured all the same.
TEST_F(connected_addin, without_a_session_mail_comes_through_the_mapi_utilities_and_is_scanned) {
  app->revoke_helper_classes();
  store.Release();
  app = platform::com::make<platform::outlook::application>(L"9.0.0.2711", L"");
  store = app->add_store({L"Personal Folders", L"C:\\Mail\\Maildir", 2, 0});
  app->register_helper_classes();
  process_log_capture log;
  connect();
  EXPECT_TRUE(log.has(0, "[rdmn_mng] Can't establish RDOLogon - use MAPIUtils instead."));
  EXPECT_TRUE(log.has(0, "Advising on IMAPIUtilsEvents newMail event"));
  deliver_and_settle("10.old", mail_with(engine_testing::eicar()));
  EXPECT_FALSE(log.has(0, "failed to obtain Redemption mail item interface"));
  const message saved(stored("10.old"));
  EXPECT_EQ(saved.attachments().size(), 2u);
  EXPECT_EQ(saved.header("Subject"), L"*** INFECTED *** Quarterly figures");
  EXPECT_EQ(saved.recipients().size(), 3u) << "the recipients survive the rewrite without a session";
}

// A second pass over a mail that has its block (a retry, or a later result for it): the subject keeps the one
// prefix it has, in the user's language or not.
TEST_F(connected_addin, a_mail_marked_once_is_not_marked_again) {
  connect();
  deliver_and_settle("11.twice", mail_with(engine_testing::eicar()));
  const message once(stored("11.twice"));
  ASSERT_EQ(once.header("Subject"), L"*** INFECTED *** Quarterly figures");

  CComPtr<IDispatch> item = app->GetItemFromID(L"11.twice");
  Filter& filter = handler()->filter();
  filter.process_mail_item(item.get());
  auto* result = new score_result;
  result->mail_name = L"<q1@example.com>";
  result->attachment_names = {L"report.pdf", L"figures.csv"};
  result->statuses = {attachment_status::infected, attachment_status::clean};
  result->infected_numbers = {1};
  result->infected_names = {L"report.pdf"};
  result->infections = {L"W32.Late"};
  EXPECT_EQ(filter.on_score_result(result, 2), 0);
  ASSERT_TRUE(pump_until([&] { return filter.outstanding() == 0; }));
  const message twice(stored("11.twice"));
  EXPECT_EQ(twice.header("Subject"), L"*** INFECTED *** Quarterly figures");
  EXPECT_EQ(twice.attachments().size(), 1u);

  // The prefix itself is never doubled, whichever of the two a subject starts with.
  redemption_manager::instance().prefix_subject(item.get(), L"[Virus removed]", L"*** INFECTED ***");
  EXPECT_EQ(message(stored("11.twice")).header("Subject"), L"*** INFECTED *** Quarterly figures");
}

// The record's infection name: its name, else its detail names joined with ";" and trimmed of ";" at either end.
TEST(filter_infection_name, the_name_or_the_details_joined) {
  const struct {
    std::wstring name;
    std::vector<std::wstring> details;
    std::wstring expected;
  } cases[] = {
      {L"W32.Named", {L"A", L"B"}, L"W32.Named"},
      {L"", {L"A", L"B"}, L"A;B"},
      {L"", {L";A", L"B;"}, L"A;B"},
      {L"", {L"A", L"", L"B"}, L"A;;B"},
      {L"", {}, L""},
      {L"", {L";"}, L""},
  };
  for (const auto& c : cases) {
    av::infection record;
    record.name = c.name;
    record.details = c.details;
    EXPECT_EQ(Filter::infection_name(record), c.expected);
  }
}

// Attachments 1 and 3 infected, 2 an embedded message that cannot be read (sent in a transfer encoding), 4 clean: 3
// goes before 1, each number stays its own attachment, 2 is not scanned (never "Ok"), the tray is told once of both,
// and the mail is marked.
TEST_F(connected_addin, attachment_numbers_hold_across_an_unread_attachment_and_each_deletion_is_told) {
  process_log_capture log;
  connect();
  const std::string text =
      "From: Ann <ann@example.com>\nTo: bob@example.com\nSubject: Positions\nMessage-ID: <p1@example.com>\n"
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
      "--b\nContent-Type: text/plain\n\nFour files.\n"
      "--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"one.com\"\n"
      "Content-Transfer-Encoding: base64\n\n" +
      base64(engine_testing::eicar()) + "\n--b\nContent-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n" +
      base64("Subject: inner\n\ninner text\n") +
      "\n--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"three.com\"\n"
      "Content-Transfer-Encoding: base64\n\n" +
      base64(engine_testing::eicar()) +
      "\n--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"four.txt\"\n\nfour\n--b--\n";
  deliver_and_settle("12.positions", text);

  const message saved(stored("12.positions"));
  const auto attachments = saved.attachments();
  ASSERT_EQ(attachments.size(), 2u) << saved.raw();
  EXPECT_NE(saved.raw().find("message/rfc822"), std::string::npos) << "the unread attachment stays";
  EXPECT_EQ(attachments[1].file_name, L"four.txt");
  EXPECT_EQ(saved.header("Subject"), L"*** NOT SCANNED *** *** INFECTED *** Positions");

  const auto lines = log.lines();
  const auto at = [&](const std::string& part) { return first_line_with(lines, part); };
  EXPECT_LT(at("Attachment 3 \"three.com\" successfully deleted."),
            at("Attachment 1 \"one.com\" successfully deleted."));
  EXPECT_TRUE(log.has(0, "[rdmn_mng] Attachment 4 \"four.txt\" is Ok."));
  EXPECT_TRUE(log.has(3, "[rdmn_mng] Attachment 2 \"") && log.has(3, "\" was not scanned."));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("ERROR: tray::exec") != l.npos; }),
            1)
      << "one notice per mail, not one per deleted attachment";
  EXPECT_FALSE(log.has(3, "will be scanned again")) << "an attachment that cannot be read gains nothing by a retry";
}

// The filter's own paths: a result for a task it no longer knows changes nothing, an item that is not a mail
// takes no task id, and items queued together are taken one per tick with the timer stopping after the last.
TEST_F(connected_addin, cancelled_results_other_items_and_one_item_per_tick) {
  process_log_capture log;
  connect();
  Filter& filter = handler()->filter();
  deliver("13.meeting", "Content-Type: text/calendar\n\nBEGIN:VCALENDAR\n");
  deliver("14.a", mail_with("a"));
  deliver("15.b", mail_with(engine_testing::eicar()));
  app->check_new_mail();
  std::vector<CComPtr<IDispatch>> items;
  for (const wchar_t* id : {L"13.meeting", L"14.a", L"15.b"}) items.push_back(app->GetItemFromID(id));
  ASSERT_TRUE(pump_until([&] { return filter.queued() == 0 && filter.outstanding() == 0; }));
  const std::string before = stored("15.b");

  auto* infected = new score_result;
  infected->mail_name = L"<gone@example.com>";
  infected->attachment_names = {L"report.pdf"};
  infected->statuses = {attachment_status::infected};
  infected->infected_numbers = {1};
  infected->infected_names = {L"report.pdf"};
  infected->infections = {L"W32.Gone"};
  EXPECT_EQ(filter.on_score_result(infected, 99), 1);
  EXPECT_TRUE(log.has(0, "score result ignored - task 99 was cancelled"));
  auto* clean = new score_result;
  clean->attachment_names = {L"x"};
  clean->statuses = {attachment_status::clean};
  EXPECT_EQ(filter.on_score_result(clean, 98), 0);

  // One item per tick: the second is still queued while the first is processed; the timer stops after it.
  struct counting_filter {
    std::vector<std::size_t> queued_while_processing;
  } seen;
  class processor : public MailItemsProcessor {
   public:
    processor(replay::log::dispatcher& log, counting_filter& seen) : MailItemsProcessor(log), seen_(seen) {}
    void process(IDispatch*) override { seen_.queued_while_processing.push_back(queued()); }

   private:
    counting_filter& seen_;
  };
  replay::log::dispatcher own;
  processor p(own, seen);
  p.add({items[1], items[2]});
  EXPECT_TRUE(p.timer_running());
  ASSERT_TRUE(pump_until([&] { return seen.queued_while_processing.size() == 2 && !p.timer_running(); }));
  EXPECT_EQ(seen.queued_while_processing, (std::vector<std::size_t>{1, 0}));

  // Not a mail: no task is made for it.
  filter.process_mail_item(items[0].get());
  EXPECT_EQ(filter.outstanding(), 0u) << "not a mail: no task";
  filter.process_mail_item(items[1].get());
  EXPECT_EQ(filter.outstanding(), 1u);
  ASSERT_TRUE(pump_until([&] { return filter.outstanding() == 0; }));
  EXPECT_EQ(stored("15.b"), before) << "a cancelled result does not touch any mail";
}

// The recipients' form: the HKCU value selects 2 (safe recipients); a missing key or value, a value of another
// type, and any value but 1 and 2 give 1 (an unknown method would store nothing and lose every recipient).
TEST_F(addin_test, the_recipient_method_is_one_or_two) {
  EXPECT_EQ(redemption_manager::recipient_renovation_method(), 1) << "no suite configuration";
  {
    config::suite suite(config::suite_cfg_path());
    suite->m_product_id = L"KSPRO";
    suite.save();
  }
  const std::wstring path = L"SOFTWARE\\" + config::company_name() + L"\\KSPRO";
  EXPECT_EQ(redemption_manager::recipient_renovation_method(), 1) << "no key";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(redemption_manager::recipient_renovation_method(), 1) << "no value";
  const struct {
    DWORD value;
    int expected;
  } cases[] = {{2, 2}, {1, 1}, {0, 1}, {3, 1}, {0xFFFFFFFF, 1}};
  for (const auto& c : cases) {
    ASSERT_EQ(RegSetValueExW(key, L"RecipientRenovationMethod", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.value),
                             sizeof(DWORD)),
              ERROR_SUCCESS);
    EXPECT_EQ(redemption_manager::recipient_renovation_method(), c.expected) << c.value;
  }
  const wchar_t text[] = L"2";
  ASSERT_EQ(
      RegSetValueExW(key, L"RecipientRenovationMethod", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
      ERROR_SUCCESS);
  EXPECT_EQ(redemption_manager::recipient_renovation_method(), 1) << "a text value";
  RegCloseKey(key);
}

// An engine that fails once ("The engine is not up and running"): the mail is kept, tried again, and then gets
// its verdict; it is not marked as not scanned.
TEST_F(connected_addin, a_mail_the_engine_failed_once_gets_its_verdict_on_the_next_try) {
  script("result GRV_scan_object 2 1");
  process_log_capture log;
  connect();
  handler()->filter().set_retry_policy(50, 3);
  deliver("16.again", mail_with(engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 1);
  ASSERT_TRUE(pump_until([&] {
    return log.has(0, "[INFECTED] <q1@example.com> email has 3 attachments.") && handler()->filter().queued() == 0 &&
           handler()->filter().outstanding() == 0 && handler()->filter().waiting_retries() == 0;
  }));
  EXPECT_TRUE(log.has(3, "[NOT SCANNED] <q1@example.com> email has 3 attachments."));
  EXPECT_TRUE(log.has(3, "will be scanned again"));
  const message saved(stored("16.again"));
  EXPECT_EQ(saved.attachments().size(), 2u);
  EXPECT_EQ(saved.header("Subject"), L"*** INFECTED *** Quarterly figures");
  EXPECT_FALSE(log.has(3, "has attachments without a verdict"));
}

// Restoring the recipients after the import fails: the message is put back as it was before the block (with the
// infected attachment already gone) and its recipients restored; the subject is still marked.
TEST_F(connected_addin, a_failed_renewal_of_the_recipients_puts_the_message_back) {
  process_log_capture log;
  connect();
  platform::outlook::application::fail_recipient_adds(1);
  deliver_and_settle("17.renew", mail_with(engine_testing::eicar()));
  platform::outlook::application::fail_recipient_adds(0);
  const message saved(stored("17.renew"));
  EXPECT_TRUE(log.has(3, "[rdmn_mng] Can't renew RDOAddresses"));
  EXPECT_TRUE(log.has(3, "failed to renew recipients"));
  EXPECT_EQ(saved.attachments().size(), 2u);
  EXPECT_EQ(saved.raw().find("X5O!P%@AP"), std::string::npos);
  EXPECT_EQ(saved.raw().find("<!-- Kestrune Signature -->"), std::string::npos) << "the message as it was";
  ASSERT_EQ(saved.recipients().size(), 3u) << saved.raw();
  EXPECT_EQ(saved.recipients()[0].address, L"bob@example.com");
  EXPECT_EQ(saved.recipients()[2].type, 2);
  EXPECT_EQ(saved.header("Subject"), L"*** INFECTED *** Quarterly figures");
}

// A subject the client does not take with the translated prefix (the re-read differs) gets the other prefix.
TEST_F(connected_addin, a_refused_prefix_falls_back_to_the_other_one) {
  connect();
  deliver_and_settle("18.refused", mail_with("harmless"));
  CComPtr<IDispatch> item = app->GetItemFromID(L"18.refused");
  platform::outlook::application::refuse_subjects_with(L"[Virus removed");
  redemption_manager::instance().prefix_subject(item.get(), L"[Virus removed by Kestrune]", L"*** INFECTED ***");
  platform::outlook::application::refuse_subjects_with(L"");
  EXPECT_EQ(message(stored("18.refused")).header("Subject"), L"*** INFECTED *** Quarterly figures");
}

// A mail whose attachment list cannot be read has no verdict (never "[OK] … 0 attachments"): it is tried again.
TEST_F(connected_addin, a_mail_whose_attachments_cannot_be_listed_is_not_ok_and_is_tried_again) {
  process_log_capture log;
  connect();
  handler()->filter().set_retry_policy(50, 3);
  platform::outlook::application::fail_attachment_lists(1);
  deliver("19.list", mail_with(engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 1);
  ASSERT_TRUE(pump_until([&] {
    return log.has(0, "[INFECTED] <q1@example.com> email has 3 attachments.") && handler()->filter().queued() == 0 &&
           handler()->filter().outstanding() == 0 && handler()->filter().waiting_retries() == 0;
  }));
  EXPECT_TRUE(log.has(3, "[NOT SCANNED] <q1@example.com> email has 0 attachments."));
  EXPECT_TRUE(log.has(3, "The attachments of <q1@example.com> could not be read: the mail was not scanned."));
  EXPECT_FALSE(log.has(0, "[OK] <q1@example.com> email has 0 attachments."));
  EXPECT_EQ(message(stored("19.list")).attachments().size(), 2u);
}

namespace {

// mail_with under a message id of its own.
std::string mail_as(const std::string& id, const std::string& middle) {
  std::string text = mail_with(middle);
  text.replace(text.find("<q1@"), 4, "<" + id + "@");
  return text;
}

std::size_t lines_with(process_log_capture& log, const std::string& part) {
  const auto all = log.lines();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
}

void connected_addin::leave_three_mails_pending(process_log_capture& log, int n, const std::string& tag) {
  Filter& filter = handler()->filter();
  filter.set_retry_policy(600000, 5);
  filter.engine().set_scan_wait_ms(600000);
  const auto id = [&](int k) { return tag + std::to_string(n + k); };
  deliver(std::to_string(n) + ".retry", mail_as(id(0), engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 1);
  ASSERT_TRUE(pump_until([&] { return filter.waiting_retries() == 1 && filter.outstanding() == 0; }));

  control("withhold 4 1");  // the next mail's first attachment gets no "scanned" report: its scan runs on
  deliver(std::to_string(n + 1) + ".scanning", mail_as(id(1), engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 1);
  ASSERT_TRUE(pump_until([&] { return log.has(0, "DBG: sync_scan_object::run(<" + id(1) + "@example.com>::"); }));
  deliver(std::to_string(n + 2) + ".queued", mail_as(id(2), engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 1);  // no message is pumped: it stays in the queue
  ASSERT_EQ(filter.queued(), 1u);
  ASSERT_EQ(filter.outstanding(), 1u);
}

}  // namespace

// A mail whose scan task cannot be made (here the helper objects that read it are gone) reaches the filter and
// goes the way of any mail without a verdict: tried again, and marked when it never gets one.
TEST_F(connected_addin, a_mail_whose_task_cannot_be_made_is_tried_again_then_marked) {
  process_log_capture log;
  connect();
  Filter& filter = handler()->filter();

  filter.set_retry_policy(50, 2);
  app->revoke_helper_classes();
  deliver("20.never", mail_as("n20", engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 1);
  ASSERT_TRUE(pump_until([&] { return log.has(3, "20.never has attachments without a verdict") && settled(); }));
  EXPECT_TRUE(log.has(3, "mail not scanned"));
  EXPECT_TRUE(log.has(3, "20.never will be scanned again"));
  EXPECT_EQ(message(stored("20.never")).header("Subject"), L"*** NOT SCANNED *** Quarterly figures");

  // Helper objects that come back in time: the next try gives the verdict.
  filter.set_retry_policy(50, 3);
  deliver("21.later", mail_as("n21", engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 1);
  ASSERT_TRUE(pump_until([&] { return log.has(3, "21.later will be scanned again"); }));
  app->register_helper_classes();
  ASSERT_TRUE(pump_until([&] { return log.has(0, "[INFECTED] <n21@example.com> email has 3 attachments.") && settled(); }));
  const message saved(stored("21.later"));
  EXPECT_EQ(saved.attachments().size(), 2u);
  EXPECT_EQ(saved.header("Subject"), L"*** INFECTED *** Quarterly figures");
}

// An empty attachment is scanned like any other (the engine takes an empty buffer): the mail gets its verdict.
TEST_F(connected_addin, an_empty_attachment_is_scanned_not_marked) {
  process_log_capture log;
  connect();
  const std::string text =
      "From: Ann <ann@example.com>\nTo: bob@example.com\nSubject: Empty\nMessage-ID: <e1@example.com>\n"
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
      "--b\nContent-Type: text/plain\n\nNothing in it.\n"
      "--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"empty.bin\"\n\n"
      "\n--b--\n";
  deliver_and_settle("22.empty", text);
  EXPECT_TRUE(log.has(0, "[OK] <e1@example.com> email has 1 attachments.")) << testing::PrintToString(log.lines());
  EXPECT_TRUE(log.has(0, "Attachment 1 \"empty.bin\" is Ok."));
  EXPECT_EQ(stored("22.empty"), text) << "neither marked nor rewritten";
}

// Mail pending when the client closes (waiting for its next try, being scanned, or still queued) is taken up by the
// next connection: each gets its verdict.
TEST_F(connected_addin, mail_pending_at_a_close_gets_its_verdict_after_the_next_start) {
  script("result GRV_scan_object 2 1");  // the first scan fails: that mail waits for its next try
  process_log_capture log;
  connect();
  leave_three_mails_pending(log, 23, "p");
  if (HasFatalFailure()) return;

  ASSERT_EQ(addin->OnDisconnection(ext_dm_HostShutdown, nullptr), S_OK);
  EXPECT_TRUE(log.has(1, "3 mails without a verdict kept for the next start"));
  ASSERT_EQ(addin->OnConnection(static_cast<_Application*>(app.get()), ext_cm_Startup, nullptr, nullptr), S_OK);
  EXPECT_TRUE(log.has(1, "3 mails pending at the last close taken up again"));
  Filter& next = handler()->filter();
  ASSERT_TRUE(pump_until([&] {
    return next.queued() == 0 && next.outstanding() == 0 && next.waiting_retries() == 0 &&
           lines_with(log, "[INFECTED] <p2") == 3;
  }));
  for (const char* id : {"23.retry", "24.scanning", "25.queued"}) {
    const message saved(stored(id));
    EXPECT_EQ(saved.attachments().size(), 2u) << id;
    EXPECT_EQ(saved.header("Subject"), L"*** INFECTED *** Quarterly figures") << id;
  }
  EXPECT_FALSE(std::filesystem::exists(platform::paths::to_host(Filter::pending_list_path()).host))
      << "the list is taken up once";
}

// With an engine that answers nothing, a pass over a mail ends at its first slow attachment: the mail behind it
// waits for one scan wait, not one per attachment. The next try scans the attachments not yet tried first.
TEST_F(connected_addin, a_pass_spends_one_scan_wait_and_the_next_tries_the_others_first) {
  script("withhold 4");
  process_log_capture log;
  connect();
  handler()->filter().engine().set_scan_wait_ms(300);
  handler()->filter().set_retry_policy(50, 2);
  deliver("26.dead", mail_as("d26", "harmless"));
  ASSERT_EQ(app->check_new_mail(), 1);
  ASSERT_TRUE(pump_until([&] {
    return log.has(3, "<d26@example.com> has attachments without a verdict") && handler()->filter().queued() == 0 &&
           handler()->filter().outstanding() == 0 && handler()->filter().waiting_retries() == 0;
  }));
  std::vector<std::string> timeouts;
  for (const auto& line : log.lines())
    if (line.find("Scan timeout exceeded") != std::string::npos) timeouts.push_back(line);
  ASSERT_EQ(timeouts.size(), 2u) << "one slow scan per try" << testing::PrintToString(timeouts);
  EXPECT_NE(timeouts[0].find("<d26@example.com>::report.pdf>"), std::string::npos) << timeouts[0];
  EXPECT_NE(timeouts[1].find("<d26@example.com>::eicar.com>"), std::string::npos) << timeouts[1];
  EXPECT_TRUE(log.has(3, "<d26@example.com>: 2 attachments wait for the next try after a slow one."));
  EXPECT_EQ(message(stored("26.dead")).header("Subject"), L"*** NOT SCANNED *** Quarterly figures");
}

// A later pass finds an infected attachment it cannot delete in a mail whose block says its viruses were removed: a
// further block names it (once), and the subject says the mail is infected (the translated prefix gives way).
TEST_F(connected_addin, a_later_pass_that_keeps_an_infected_attachment_says_so) {
  process_log_capture log;
  connect();
  deliver_and_settle("27.kept", mail_as("k27", engine_testing::eicar()));
  ASSERT_EQ(message(stored("27.kept")).attachments().size(), 2u);
  CComPtr<IDispatch> item = app->GetItemFromID(L"27.kept");
  Filter& filter = handler()->filter();
  const auto later_pass = [&](std::int32_t task_id) {
    filter.process_mail_item(item.get());
    auto* result = new score_result;
    result->mail_name = L"<k27@example.com>";
    result->attachment_names = {L"report.pdf", L"figures.csv", L"third.exe"};
    result->statuses = {attachment_status::clean, attachment_status::clean, attachment_status::infected};
    result->infected_numbers = {3};  // past the mail's end: its deletion fails
    result->infected_names = {L"third.exe"};
    result->infections = {L"W32.Kept"};
    EXPECT_EQ(filter.on_score_result(result, task_id), 0);
    ASSERT_TRUE(pump_until([&] { return filter.outstanding() == 0; }));
  };
  later_pass(2);
  const std::string twice = stored("27.kept");
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(twice, "third.exe was infected by W32.Kept"), 2u) << twice;  // plain and HTML
  EXPECT_EQ(count(twice, "could not be removed"), 2u);
  EXPECT_EQ(count(twice, "eicar.com was infected by EICAR-Test-File"), 2u) << "the first block stays";
  EXPECT_EQ(message(twice).header("Subject"), L"*** INFECTED *** Quarterly figures");
  later_pass(3);
  EXPECT_EQ(stored("27.kept"), twice) << "named once";

  // The subject of a mail cured in the user's language loses that prefix for "*** INFECTED ***".
  auto& manager = redemption_manager::instance();
  deliver_and_settle("28.subject", mail_as("s28", "harmless"));
  CComPtr<IDispatch> clean = app->GetItemFromID(L"28.subject");
  manager.prefix_subject(clean.get(), L"[Virus removed by Kestrune]", L"*** INFECTED ***");
  ASSERT_EQ(message(stored("28.subject")).header("Subject"), L"[Virus removed by Kestrune] Quarterly figures");
  manager.prefix_subject(clean.get(), L"*** INFECTED ***", L"*** INFECTED ***", L"[Virus removed by Kestrune]");
  EXPECT_EQ(message(stored("28.subject")).header("Subject"), L"*** INFECTED *** Quarterly figures");
}

// A mail of more parts than the mail client reads is never taken as scanned: the threat among the parts that were
// read is removed, and the mail is marked as not scanned because of the rest.
TEST_F(connected_addin, a_mail_beyond_the_clients_bound_of_parts_is_marked_not_scanned) {
  process_log_capture log;
  connect();
  std::string text =
      "From: Ann <ann@example.com>\nTo: bob@example.com\nSubject: Many parts\nMessage-ID: <m1@example.com>\n"
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
      "--b\nContent-Type: text/plain\n\nSee the parts.\n"
      "--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"eicar.com\"\n\n" +
      engine_testing::eicar() + "\n";
  for (int i = 0; i < 1100; ++i)
    text += "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"part" + std::to_string(i) +
            ".txt\"\n\nx\n";
  text += "--b--\n";
  deliver_and_settle("26.many", text);

  const message saved(stored("26.many"));
  EXPECT_EQ(saved.header("Subject").rfind(L"*** NOT SCANNED ***", 0), 0u) << testing::PrintToString(log.lines());
  EXPECT_EQ(saved.raw().find("X5O!P%@AP"), std::string::npos);
  EXPECT_TRUE(log.has(3, "Can't read attachment 999 (0x8004011B)")) << testing::PrintToString(log.lines());
}

// The cure fails before it removes anything (the item's entry id cannot be read): the mail goes the way of any mail
// without a verdict. Tried again, it is cured; when it never gets that far, its subject says that it is infected.
TEST_F(connected_addin, a_cure_that_fails_before_removal_is_tried_again_then_marked) {
  process_log_capture log;
  connect();
  Filter& filter = handler()->filter();

  filter.set_retry_policy(50, 3);
  platform::outlook::application::fail_entry_ids(1);
  deliver("34.once", mail_as("e34", engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 1);
  ASSERT_TRUE(pump_until([&] { return lines_with(log, "[INFECTED] <e34@example.com>") == 2 && settled(); }));
  EXPECT_TRUE(log.has(3, "<e34@example.com> will be scanned again"));
  const message cured(stored("34.once"));
  EXPECT_EQ(cured.attachments().size(), 2u);
  EXPECT_EQ(cured.raw().find("X5O!P%@AP"), std::string::npos);
  EXPECT_EQ(cured.header("Subject"), L"*** INFECTED *** Quarterly figures");

  filter.set_retry_policy(50, 2);
  platform::outlook::application::fail_entry_ids(1000);
  deliver("35.never", mail_as("e35", engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 1);
  ASSERT_TRUE(pump_until([&] { return log.has(3, "<e35@example.com> keeps its infected attachments") && settled(); }));
  platform::outlook::application::fail_entry_ids(0);
  const message kept(stored("35.never"));
  EXPECT_EQ(kept.attachments().size(), 3u);
  EXPECT_EQ(kept.header("Subject"), L"*** INFECTED *** Quarterly figures");
  EXPECT_EQ(lines_with(log, "[INFECTED] <e35@example.com>"), 2u);
}

// A cure whose steps fail part-way (the removal's save is refused, then the subject's) has not cured the mail: it is
// tried again on the mail as stored (not on what the failed steps left unsaved), and a try that gets through cures
// it; when none does, the mail keeps its infected attachment under "*** INFECTED ***".
TEST_F(connected_addin, a_cure_that_fails_part_way_is_tried_again_then_marked) {
  process_log_capture log;
  connect();
  Filter& filter = handler()->filter();
  const struct {
    const char* id;
    const char* message_id;
    int refused_saves;  // two per try: the removal's and the subject's
    int tries;
    std::size_t attachments;
  } cases[] = {
      {"37.cured", "c37", 2, 3, 2u},  // the second try cures it
      {"38.kept", "c38", 4, 2, 3u},   // no try gets through: marked, the infected attachment stays
  };
  for (const auto& c : cases) {
    filter.set_retry_policy(50, c.tries);
    platform::outlook::application::fail_saves(c.refused_saves);
    deliver(c.id, mail_as(c.message_id, engine_testing::eicar()));
    ASSERT_EQ(app->check_new_mail(), 1);
    const std::string infected = std::string("[INFECTED] <") + c.message_id + "@example.com>";
    ASSERT_TRUE(pump_until([&] { return lines_with(log, infected) == 2 && settled(); })) << c.id;
    platform::outlook::application::fail_saves(0);
    EXPECT_TRUE(log.has(3, std::string("<") + c.message_id + "@example.com> will be scanned again")) << c.id;
    const message saved(stored(c.id));
    EXPECT_EQ(saved.attachments().size(), c.attachments) << c.id;
    EXPECT_EQ(saved.header("Subject"), L"*** INFECTED *** Quarterly figures") << c.id;
  }
  EXPECT_NE(stored("37.cured").find("eicar.com was infected by EICAR-Test-File"), std::string::npos);
  EXPECT_TRUE(log.has(3, "<c38@example.com> keeps its infected attachments: its subject is marked."));
}

namespace {

// A line of the pending list: the try, the entry id and, unless it is empty, the store's (hex UTF-8).
std::string list_line(int attempt, const std::wstring& entry_id, const std::wstring& store = {}) {
  const auto hex = [](const std::wstring& text) {
    return replay::coding::to_hex(replay::unicode::to_narrow(text, CP_UTF8));
  };
  return std::to_string(attempt) + " " + hex(entry_id) + (store.empty() ? "" : " " + hex(store)) + "\n";
}

}  // namespace

// A planted list: one mail's line 5,000 times, unreadable lines, more mails than the list may bring (of a store
// that is not open), and 16 MiB of junk. The mail is taken up once, a bounded number of lines is taken and logged,
// and a new mail that comes at the start gets its verdict first.
TEST_F(connected_addin, a_planted_pending_list_is_taken_up_within_its_bounds_behind_new_mail) {
  process_log_capture log;
  deliver("30.listed", mail_as("l30", engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 1);  // before the add-in: nobody hears of it
  const std::wstring later_store = platform::com::make<platform::outlook::mail_store>(
                                       *app, platform::outlook::store_options{L"Later", L"C:\\Mail\\Later", 2, 0})
                                       ->GetEntryID();
  std::string list;
  for (int i = 0; i < 5000; ++i) list += list_line(1, L"30.listed", store->GetEntryID());
  for (int i = 0; i < 20; ++i) list += "junk " + std::to_string(i) + "\n";
  for (int i = 0; i < 1200; ++i) list += list_line(2, L"later." + std::to_wstring(i), later_store);
  for (int i = 0; i < 16 * 1024 * 1024 / 8; ++i) list += "garbage\n";
  write_file(Filter::pending_list_path(), list);

  connect();
  Filter& filter = handler()->filter();
  deliver("31.new", mail_as("n31", engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 1);
  ASSERT_TRUE(pump_until([&] {
    return log.has(0, "[INFECTED] <l30@example.com>") && filter.queued() == 0 && filter.outstanding() == 0 &&
           filter.pending() == 999;
  }));
  const auto lines = log.lines();
  const auto at = [&](const std::string& part) { return first_line_with(lines, part); };
  EXPECT_LT(at("[INFECTED] <n31@example.com>"), at("[INFECTED] <l30@example.com>")) << "new mail first";
  EXPECT_EQ(lines_with(log, "[INFECTED] <l30@example.com>"), 1u) << "a repeated entry is taken once";
  EXPECT_EQ(message(stored("30.listed")).header("Subject"), L"*** INFECTED *** Quarterly figures");
  EXPECT_EQ(lines_with(log, "pending mail list: line "), 10u);
  EXPECT_TRUE(log.has(3, "pending mail list: 20 unreadable lines in all, left out"));
  EXPECT_TRUE(log.has(3, "pending mail list: 4999 repeated entries left out"));
  EXPECT_TRUE(log.has(3, "lines past the first 1000 mails left out"));
  EXPECT_TRUE(log.has(3, "pending mail list: longer than 2097152 bytes, the rest left out"));
  EXPECT_TRUE(log.has(1, "1000 mails pending at the last close taken up again"));
  EXPECT_FALSE(log.has(3, "pending at the last close is gone")) << "their store is not open: they wait for it";

  // The mail of the store that never opened is kept for the next start, within the list's bound.
  ASSERT_EQ(addin->OnDisconnection(ext_dm_HostShutdown, nullptr), S_OK);
  EXPECT_TRUE(log.has(1, "999 mails without a verdict kept for the next start"));
  const std::string kept = read_file(Filter::pending_list_path());
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 999);
  EXPECT_NE(kept.find(list_line(2, L"later.998", later_store)), std::string::npos);
}

// The list's mail is taken up one at a time, only while the filter has nothing else to do: new mail that comes
// meanwhile waits for at most the one pending mail then in hand.
TEST_F(connected_addin, pending_mail_is_taken_up_one_at_a_time_behind_new_mail) {
  process_log_capture log;
  std::string list;
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(40 + i);
    deliver(n + ".listed", mail_as("l" + n, engine_testing::eicar()));
    list += list_line(1, replay::unicode::to_wide(n + ".listed", CP_UTF8), store->GetEntryID());
  }
  ASSERT_EQ(app->check_new_mail(), 4);
  write_file(Filter::pending_list_path(), list);

  connect();
  Filter& filter = handler()->filter();
  std::size_t in_hand = 0;  // the most mail queued or being scanned at once
  const auto watch = [&] { in_hand = std::max(in_hand, filter.queued() + filter.outstanding()); };
  ASSERT_TRUE(pump_until([&] {
    watch();
    return log.has(0, "[INFECTED] <l40@example.com>");
  }));
  EXPECT_EQ(in_hand, 1u) << "one pending mail at a time";
  deliver("44.new", mail_as("n44", engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 1);
  ASSERT_TRUE(pump_until([&] {
    watch();
    return lines_with(log, "[INFECTED] <") == 5 && filter.queued() == 0 && filter.outstanding() == 0 &&
           filter.pending() == 0;
  }));
  EXPECT_LE(in_hand, 2u) << "the new mail and at most one pending mail";
  const auto lines = log.lines();
  const auto at = [&](const std::string& part) { return first_line_with(lines, part); };
  EXPECT_LT(at("[INFECTED] <n44@example.com>"), at("[INFECTED] <l42@example.com>"));
  EXPECT_LT(at("[INFECTED] <n44@example.com>"), at("[INFECTED] <l43@example.com>"));
}

// Mail pending in a store that opens only after the start waits for it, and a list of the earlier version (entries
// without a store) is still taken up.
TEST_F(connected_addin, pending_mail_of_a_store_opened_later_waits_for_it_and_an_old_list_is_read) {
  process_log_capture log;
  deliver("32.old", mail_as("o32", engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 1);
  const platform::outlook::store_options later{L"Later", L"C:\\Mail\\Later", 2, 0};
  const auto later_dir = host(later.maildir);
  std::filesystem::create_directories(later_dir / "cur");
  std::ofstream(later_dir / "cur" / "33.later:2,", std::ios::binary) << mail_as("s33", engine_testing::eicar());
  const std::wstring later_store = platform::com::make<platform::outlook::mail_store>(*app, later)->GetEntryID();
  write_file(Filter::pending_list_path(), list_line(1, L"32.old") + list_line(1, L"33.later", later_store));

  connect();
  Filter& filter = handler()->filter();
  ASSERT_TRUE(
      pump_until([&] { return log.has(0, "[INFECTED] <o32@example.com>") && settled() && filter.pending() == 1; }));
  EXPECT_EQ(message(stored("32.old")).header("Subject"), L"*** INFECTED *** Quarterly figures");
  EXPECT_FALSE(log.has(3, "pending at the last close is gone"));

  app->add_store(later);
  ASSERT_TRUE(
      pump_until([&] { return log.has(0, "[INFECTED] <s33@example.com>") && settled() && filter.pending() == 0; }));
  const message saved(stored("33.later", later_dir));
  EXPECT_EQ(saved.header("Subject"), L"*** INFECTED *** Quarterly figures");
  EXPECT_EQ(saved.attachments().size(), 2u);
}

// Two mail clients close at once: the other holds the list's mutex while it reads, merges and writes the list. This
// client's write waits for it and merges what it wrote; neither loses the other's mail.
TEST_F(connected_addin, the_pending_list_is_merged_under_its_mutex) {
  process_log_capture log;
  connect();
  Filter& filter = handler()->filter();
  deliver("36.queued", mail_as("q36", engine_testing::eicar()));
  ASSERT_EQ(app->check_new_mail(), 1);  // no message is pumped: it stays in the queue
  ASSERT_EQ(filter.queued(), 1u);

  const std::string other_line = list_line(3, L"other.mail");
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> done{false};
  platform::testing::joined_thread other(
      [&] {
        replay::real_mutex mutex(config::mutex_name(Filter::pending_list_path()));
        mutex.acquire();
        const std::string before = read_file(Filter::pending_list_path());
        SetEvent(held);
        // A slow writer: it writes what it read before, plus its own line, once the list changed or a while
        // passed (or the test ended).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!exists(Filter::pending_list_path()) && std::chrono::steady_clock::now() < end && !done)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        write_file(Filter::pending_list_path(), before + other_line);
        mutex.release();
      },
      [&] { done = true; });
  ASSERT_EQ(WaitForSingleObject(held, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(addin->OnDisconnection(ext_dm_HostShutdown, nullptr), S_OK);
  other.join();
  CloseHandle(held);
  const std::string list = read_file(Filter::pending_list_path());
  EXPECT_NE(list.find(other_line), std::string::npos) << list;
  EXPECT_NE(list.find(list_line(1, L"36.queued", store->GetEntryID())), std::string::npos) << list;
  addin.Release();
}

// Mail pending at a close whose list cannot be written (a folder holds its name) is not let go unmarked: the mail
// waiting for its next try, the mail being scanned and the mail still queued are marked "*** NOT SCANNED ***".
TEST_F(connected_addin, mail_pending_at_a_close_that_cannot_be_kept_is_marked_not_scanned) {
  script("result GRV_scan_object 2 1");  // the first scan fails: that mail waits for its next try
  process_log_capture log;
  std::filesystem::create_directories(host(Filter::pending_list_path()));
  connect();
  EXPECT_TRUE(log.has(3, "pending mail list: cannot be read (0x00000005)"));
  leave_three_mails_pending(log, 50, "u");
  if (HasFatalFailure()) return;

  ASSERT_EQ(addin->OnDisconnection(ext_dm_HostShutdown, nullptr), S_OK);
  EXPECT_TRUE(log.has(3, "pending mail not kept exception: [cannot write the pending mail list (0x00000005)]"));
  EXPECT_TRUE(log.has(3,
                      "3 mails without a verdict cannot be kept for the next start (the pending mail list cannot "
                      "be written): marked \"*** NOT SCANNED ***\""));
  EXPECT_FALSE(log.has(3, "neither kept nor marked"));
  for (const char* id : {"50.retry", "51.scanning", "52.queued"})
    EXPECT_EQ(message(stored(id)).header("Subject"), L"*** NOT SCANNED *** Quarterly figures") << id;
  EXPECT_TRUE(std::filesystem::is_directory(host(Filter::pending_list_path())));
}

// A look-up of the list's mail that fails (not "no such mail") does not count the mail as gone: it is tried again
// after the retry delay; one that fails every time is kept for the next start, which takes the mail up.
TEST_F(connected_addin, a_pending_mail_whose_look_up_fails_is_looked_up_again_or_kept) {
  process_log_capture log;
  connect();
  const auto reconnect = [&] {
    ASSERT_EQ(addin->OnConnection(static_cast<_Application*>(app.get()), ext_cm_Startup, nullptr, nullptr), S_OK);
    handler()->filter().set_retry_policy(50, 5);
  };
  const auto taken_up = [&] {
    Filter& filter = handler()->filter();
    return filter.queued() == 0 && filter.outstanding() == 0 && filter.pending() == 0;
  };
  // Mail that arrives and is still queued when the client closes.
  const auto pending_at_a_close = [&](const std::vector<std::string>& ids) {
    for (const auto& id : ids) deliver(id + ".pending", mail_as("p" + id, engine_testing::eicar()));
    ASSERT_EQ(app->check_new_mail(), static_cast<int>(ids.size()));  // no message is pumped: they stay queued
    ASSERT_EQ(addin->OnDisconnection(ext_dm_HostShutdown, nullptr), S_OK);
    ASSERT_TRUE(log.has(1, std::to_string(ids.size()) + " mails without a verdict kept for the next start"));
  };

  pending_at_a_close({"53", "54"});
  platform::outlook::application::fail_item_lookups(1);
  reconnect();
  ASSERT_TRUE(pump_until([&] { return lines_with(log, "[INFECTED] <p5") == 2 && taken_up(); }));
  EXPECT_TRUE(log.has(3,
                      "Mail 53.pending pending at the last close could not be looked up (0x80004005): look-up 1 "
                      "of 3, tried again in 0 seconds."));
  EXPECT_FALSE(log.has(3, "pending at the last close is gone"));
  for (const char* id : {"53.pending", "54.pending"})
    EXPECT_EQ(message(stored(id)).header("Subject"), L"*** INFECTED *** Quarterly figures") << id;

  pending_at_a_close({"55"});
  platform::outlook::application::fail_item_lookups(3);
  reconnect();
  ASSERT_TRUE(pump_until([&] {
    return log.has(3,
                   "Mail 55.pending pending at the last close could not be looked up (0x80004005) in 3 look-ups: "
                   "kept for the next start.") &&
           handler()->filter().pending() == 1;
  }));
  ASSERT_EQ(addin->OnDisconnection(ext_dm_HostShutdown, nullptr), S_OK);
  EXPECT_EQ(read_file(Filter::pending_list_path()), list_line(1, L"55.pending", store->GetEntryID()));
  reconnect();
  ASSERT_TRUE(pump_until([&] { return log.has(0, "[INFECTED] <p55@example.com>") && taken_up(); }));
  EXPECT_EQ(message(stored("55.pending")).header("Subject"), L"*** INFECTED *** Quarterly figures");
}
