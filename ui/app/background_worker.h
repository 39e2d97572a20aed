// The main window's background worker: one thread that runs commands in the order they were posted, for work
// that must not run on the window's thread (service calls, slow preparations). A command that needs the window
// answers with a bw_message through the consumer it was given.
//
// Collapsing: a command whose is_unique answers true is dropped when an earlier command of the same name is
// still waiting, so at most one unique command of each name waits at a time (the earliest posted); one that is
// already running does not count, so a command posted while its twin runs runs again afterwards. Commands that
// are not unique all run, in order.
//
// A command that throws is reported ("background_worker: failed on <name>: ...") and the next one runs. The
// worker thread enters COM's multithreaded apartment for its whole life.
//
// post: any thread; never blocks beyond the queue's lock. Destruction (the owner's thread): waits for a running
// command to finish, starts no further one, and drops the commands still waiting.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "foundation/notification_queue.h"
#include "foundation/reference_counting.h"
#include "foundation/thread.h"

class background_worker : public Toolkit::ThreadWorker {
 public:
  class command : public replay::reference_counting::base<command> {
   public:
    ~command() override = default;
    // The work, on the worker's thread.
    virtual void execute() = 0;
    // For the log, the timing line and collapsing.
    virtual std::wstring name() const = 0;
    virtual bool is_unique() const { return true; }
  };
  using command_ptr = replay::reference_counting::strong_ptr<command>;

  // Starts the thread (stack 409600 bytes). Throws what starting a thread throws.
  background_worker();
  ~background_worker() override;

  void post(const command_ptr& c);

  // The thread's body.
  std::uint32_t run() override;

 private:
  bool stopping();
  void run_commands();
  void take_commands();

  Toolkit::BaseNotificationQueue<command_ptr> queue_;
  std::list<command_ptr> run_list_;  // the worker thread's alone
  std::unique_ptr<Toolkit::Thread> thread_;
};
