// The mail filter: new mail items are taken one per timer tick on the mail client's thread, their attachments
// copied out and handed to the background worker, which scans them through the add-in's engine connection and
// posts the result back (FILTER_RESULT_MSG). For an infected mail the filter then deletes the infected
// attachments, writes the warning block into the mail's text and marks its subject.
//
// Every attachment keeps its number through the scan, also one that could not be read (it is reported as not
// scanned, never as clean). Each attachment is scanned under a name unique within its mail. The subject is
// marked even when the warning block could not be written; an attachment that could not be deleted leaves the
// mail without the block (it would claim a removal that did not happen) but still marked.
//
// MailItemsProcessor and Filter live on the mail client's thread; Filter::Task::run runs on the worker thread and
// touches only its copies and the engine connection.
#pragma once

#include <atlbase.h>
#include <oaidl.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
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
    // On the mail client's thread: saves the item and copies its attachments and message id.
    Task(HWND window, std::int32_t id, IDispatch* item, bool classify, av::sync_engine& engine);
    std::string name() const override { return classify_ ? "classify" : "rescan"; }
    void run(replay::log::dispatcher& log, background_worker_win_msg& worker) override;

   private:
    HWND window_;
    bool classify_;
    std::int32_t id_;
    std::wstring mail_name_;
    std::vector<attachment_copy> attachments_;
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

  // The infection name of a record: its name, or its detail names joined.
  static std::wstring infection_name(const av::infection& record);

 private:
  void cure(IDispatch* item, const score_result& result);

  replay::log::dispatcher own_log_;
  background_worker_win_msg& worker_;
  bool classify_;
  std::map<std::int32_t, CComPtr<IDispatch>> tasks_;
  std::int32_t counter_ = 0;
  std::unique_ptr<mapi_session> mapi_;
  std::unique_ptr<av::sync_engine> engine_;
};
