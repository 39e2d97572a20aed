// The commands the main window and its pages post to the background worker.
//
//   start_scan           hands messages::start_scan to the target (not unique)
//   update_definitions   hands messages::start_update_definitions to the target (not unique)
//   load_tip_command     asks the local service to start an update of the product, then holds the worker for
//                        about two seconds (unique: "load_tip")
//
// The target consumer is not owned and must outlive the command (the main window outlives its worker).
// start_scan and update_definitions report their own failures and never throw.
#pragma once

#include <cstdint>

#include "ui/app/background_worker.h"
#include "ui/app/bw_message.h"

namespace commands {

class start_scan : public background_worker::command {
 public:
  start_scan(bw_message_consumer& target, bool show_progress, bool seek_all_threats, std::int32_t type);
  void execute() override;
  std::wstring name() const override { return L"start_scan"; }
  bool is_unique() const override { return false; }

 private:
  bw_message_consumer& target_;
  bool show_progress_;
  bool seek_all_threats_;
  std::int32_t type_;
};

class update_definitions : public background_worker::command {
 public:
  update_definitions(bw_message_consumer& target, bool seek_all_threats, bool scan_after_update);
  void execute() override;
  std::wstring name() const override { return L"update_definitions"; }
  bool is_unique() const override { return false; }

 private:
  bw_message_consumer& target_;
  bool seek_all_threats_;
  bool scan_after_update_;
};

class load_tip_command : public background_worker::command {
 public:
  // Throws the local service's failures (service::rpc_error, service::bad_usage) and those of suite.cfg.
  void execute() override;
  std::wstring name() const override { return L"load_tip"; }
};

}  // namespace commands
