// The mail filter: new mail items are taken one per timer tick on the mail client's thread, their attachments
// copied out and handed to the background worker, which scans them through the add-in's engine connection and
// posts the result back (FILTER_RESULT_MSG). For an infected mail the filter then deletes the infected
// attachments, writes the warning block into the mail's text and marks its subject.
//
// Every attachment keeps its number through the scan and gets one verdict: clean, infected or not scanned (its
// bytes could not be had, or the engine failed or did not answer within the scan wait). Not scanned is never
// logged or treated as clean. Each attachment is scanned under a name unique within its mail.
//
// A mail with attachments the engine could not judge (it failed or was slow) is kept as it is, apart from the
// infected attachments already found, and is scanned again after the retry delay (2 minutes), up to the
// attempts allowed (5 in all). A mail that never gets a verdict for every attachment (also one whose bytes or
// whose list of attachments cannot be read, or whose scan task cannot be made) has its subject marked
// "*** NOT SCANNED ***" and is logged at level 3.
//
// A pass over one mail spends at most one scan wait: the first scan that takes the whole wait ends the pass, and
// the attachments not yet scanned wait for the mail's next try, which scans the slow ones after the others. So one
// mail never holds the mail behind it for more than about one scan wait, whatever its number of attachments.
//
// The warning block names only the attachments really deleted; an infected attachment that stays in the mail is
// named under a warning that says so, and the subject then gets "*** INFECTED ***" (the translated prefix says
// that the virus was removed). A later pass that finds an infected attachment it cannot delete in a mail that has
// its block already adds a further block naming it, and the subject's translated prefix gives way to
// "*** INFECTED ***". The subject is marked even when the warning block could not be written, and a mail is never
// marked twice with the same prefix.
//
// Mail not yet settled when the filter goes (queued, being scanned, or waiting for its next try) is written to
// the pending list in the user's data folder (pending_list_path) by store and entry id with its try; the next
// filter takes it up again (resume_pending), so that a close of the mail client loses no mail's verdict or mark.
// Mail the list cannot keep (it cannot be written, it is full, or the mail's entry id cannot be read) is marked
// "*** NOT SCANNED ***" instead, before the client lets it go. The list is read, merged and written under its
// named mutex (two mail clients may close at once). Taking it up holds no new mail: the list is read at once
// (bounded: at most max_pending entries, repeated ones left out, the unreadable lines counted; a list that cannot
// be read is left for the next start), and its mail is looked up one per tick only while no new mail waits and
// the worker is idle. An entry of a store that is not open yet waits for that store (store_opened), and is kept
// for the next start when the store never comes. Entries without a store (the list of an earlier version) are
// looked up in every open store. Only "no such mail" makes an entry gone: a look-up that fails otherwise is tried
// again after the retry delay, and after max_pending_lookups the entry is kept for the next start.
//
// MailItemsProcessor and Filter live on the mail client's thread; Filter::Task::run runs on the worker thread and
// touches only its copies and the engine connection.
#pragma once

#include <atlbase.h>
#include <oaidl.h>
#include <outlook.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/gui/window.h"
#include "foundation/log/dispatcher.h"
#include "mailaddin/addin/background_worker_win_msg.h"
#include "mailaddin/addin/mapi_loader.h"
#include "mailaddin/addin/score_result.h"
#include "mailaddin/addin/sync_engine.h"

#define FILTER_RESULT_MSG (WM_USER + 100)

class MailItemsProcessor : public replay::gui::window {
 public:
  explicit MailItemsProcessor(replay::log::dispatcher& log);
  ~MailItemsProcessor() override;

  // Queues the items (one reference each) and starts timer 1 (10 ms) when it is not running; throws
  // "failed to create timer (0x%08X)".
  void add(const std::vector<CComPtr<IDispatch>>& items);

  LRESULT handle_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override;
  virtual LRESULT message_handler(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  virtual void process(IDispatch* item) = 0;
  virtual void done() {}

  std::size_t queued() const { return queue_.size(); }
  bool timer_running() const { return timer_; }

 protected:
  const std::deque<CComPtr<IDispatch>>& queued_items() const { return queue_; }

  replay::log::dispatcher& log_;

 private:
  void on_timer();
  void stop_timer();

  std::deque<CComPtr<IDispatch>> queue_;
  bool timer_ = false;
};

class Filter : public MailItemsProcessor {
 public:
  class Task : public background_worker_win_msg::task {
   public:
    // On the mail client's thread: saves the item and copies its attachments and message id. slow: names of the
    // attachments that were slow in an earlier pass (scanned last).
    Task(HWND window, std::int32_t id, IDispatch* item, bool classify, av::sync_engine& engine,
         std::set<std::wstring> slow = {});
    std::string name() const override { return classify_ ? "classify" : "rescan"; }
    void run(replay::log::dispatcher& log, background_worker_win_msg& worker) override;

   private:
    HWND window_;
    bool classify_;
    std::int32_t id_;
    std::wstring mail_name_;
    std::vector<attachment_copy> attachments_;
    bool attachments_listed_ = false;
    std::set<std::wstring> slow_;
    av::sync_engine& engine_;
  };

  // Throws what loading MAPI and connecting the engine throw.
  Filter(background_worker_win_msg& worker, replay::log::dispatcher& caller_log, bool classify);
  ~Filter() override;

  LRESULT message_handler(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override;
  void process(IDispatch* item) override { process_mail_item(item); }
  void process_mail_item(IDispatch* item);
  int on_score_result(score_result* result, std::int32_t task_id);

  std::size_t outstanding() const { return tasks_.size(); }
  // Mails waiting to be scanned again.
  std::size_t waiting_retries() const { return retries_.size(); }
  // How mails without a full verdict are tried again: the delay before each new try and the tries in all.
  void set_retry_policy(unsigned delay_ms, int attempts) {
    retry_delay_ms_ = delay_ms;
    max_attempts_ = attempts;
  }
  av::sync_engine& engine() { return *engine_; }

  // The file of the mail left pending by the last filter: one line per mail, its try, its entry id and its
  // store's entry id (hex UTF-8, blank-separated; a line without the store is one of an earlier version).
  static std::wstring pending_list_path();
  static constexpr std::size_t max_pending = 1000;  // entries taken from the list, and kept in it
  // Takes the pending list up and deletes it; its mail is then queued again, one per tick while the filter has
  // nothing else to do (through the namespace's GetItemFromID). open_stores: the entry ids of the stores open now,
  // or none when they are not known (every entry is then looked up at once). A mail that is gone is logged and
  // left out.
  void resume_pending(_NameSpace* name_space, std::optional<std::set<std::wstring>> open_stores);
  // A store opened: the pending mail of that store is taken up.
  void store_opened(const std::wstring& store_id);
  // An entry of the pending list.
  struct pending_mail {
    std::wstring store;  // empty: any open store (a list of an earlier version)
    std::wstring entry_id;
    int attempt = 1;
    // Look-ups of the entry that failed (other than "no such mail"), and when it is looked up again: this
    // session's only, not kept in the list.
    int failed_lookups = 0;
    DWORD due = 0;
  };
  // Look-ups of a pending mail in all: one that fails this often is kept for the next start.
  static constexpr int max_pending_lookups = 3;
  // Entries of the pending list not yet looked up (also those waiting for their store, or kept for the next start
  // because their look-ups failed).
  std::size_t pending() const { return pending_.size() + waiting_for_store_.size() + lookups_failed_.size(); }

  // The infection name of a record: its name, or its detail names joined.
  static std::wstring infection_name(const av::infection& record);

 private:
  // What a mail carries from one try to the next.
  struct pass_state {
    int attempt = 1;              // the number of the try
    std::set<std::wstring> slow;  // attachments that took the whole scan wait before
  };
  struct retry {
    CComPtr<IDispatch> item;
    pass_state next;  // the coming try
    DWORD due;        // GetTickCount
  };

  // False when it failed before removing anything (the mail is as it was: it goes the retry-then-mark way). Throws
  // when a later step failed; the mail then goes that way too, taken afresh from its store (stored_mail).
  bool cure(IDispatch* item, const score_result& result);
  // The item's mail as stored, read anew (without the unsaved changes a failed step may have left in the item);
  // the item itself when that cannot be had. entry_id: the item's, when already read.
  static CComPtr<IDispatch> stored_mail(const CComPtr<IDispatch>& item, std::wstring entry_id = {});
  // cure_failed: the result is infected but its cure failed before any removal.
  void retry_or_mark(const CComPtr<IDispatch>& item, const score_result& result, const pass_state& pass,
                     bool cure_failed = false);
  void on_retry_timer();
  void on_pending_timer();
  void look_up_pending(pending_mail entry);
  void start_pending_timer();
  void set_pending_timer(DWORD period_ms);
  // At the close: writes the mail without a verdict to the pending list; what cannot be kept there is marked
  // "*** NOT SCANNED ***" (mark_not_kept).
  void save_pending();
  // items: mail in hand; entries: mail not looked up yet. why: for the log.
  void mark_not_kept(const std::vector<CComPtr<IDispatch>>& items, const std::vector<pending_mail>& entries,
                     const char* why);

  std::deque<pending_mail> pending_;             // to be looked up, in the list's order
  std::vector<pending_mail> waiting_for_store_;  // of stores not open yet
  std::vector<pending_mail> lookups_failed_;     // whose look-ups kept failing: kept for the next start
  std::optional<std::set<std::wstring>> open_stores_;
  CComPtr<_NameSpace> pending_namespace_;
  bool pending_timer_ = false;
  DWORD pending_timer_ms_ = 0;           // the pending timer's period while it runs
  unsigned pending_gone_ = 0;            // pending mail found gone, for the count logged at the end
  unsigned pending_failed_lookups_ = 0;  // look-ups of pending mail that failed, the same

  replay::log::dispatcher own_log_;
  background_worker_win_msg& worker_;
  bool classify_;
  std::map<std::int32_t, CComPtr<IDispatch>> tasks_;
  std::map<std::int32_t, pass_state> task_passes_;  // the try each outstanding task is
  std::map<IDispatch*, pass_state> queued_passes_;  // the try of a retried item while it waits in the queue
  std::deque<retry> retries_;
  bool retry_timer_ = false;
  unsigned retry_delay_ms_ = 120000;
  int max_attempts_ = 5;
  std::int32_t counter_ = 0;
  std::unique_ptr<mapi_session> mapi_;
  std::unique_ptr<av::sync_engine> engine_;
};
