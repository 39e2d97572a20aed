/*
 * Turns the user's requests into work done on the background worker. start_scan and
 * update_definitions copy their flags at construction, then in execute wrap them in a new message
 * for the target consumer. Any exception is caught and reported under the command's name.
 * load_tip_command has no state: it asks the local service to start an update for the suite's
 * product, then blocks the worker for two seconds. Its exceptions reach the caller.
 */
#include "ui/app/worker_commands.h"

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "core/service/endpoint.h"
#include "ui/app/report_exception.h"

namespace commands {

start_scan::start_scan(bw_message_consumer& target, bool show_progress, bool seek_all_threats, std::int32_t type)
    : target_(target), show_progress_(show_progress), seek_all_threats_(seek_all_threats), type_(type) {}

void start_scan::execute() {
  try {
    // The message takes the values in a different order from the constructor (type,
    // seek_all_threats, show_progress), so keep each argument in its place when editing.
    target_.consume(bw_message_ptr(new messages::start_scan(type_, seek_all_threats_, show_progress_)));
  } catch (...) {
    report_exception(std::wstring(L"start_scan: "));
  }
}

update_definitions::update_definitions(bw_message_consumer& target, bool seek_all_threats, bool scan_after_update)
    : target_(target), seek_all_threats_(seek_all_threats), scan_after_update_(scan_after_update) {}

void update_definitions::execute() {
  try {
    target_.consume(bw_message_ptr(new messages::start_update_definitions(seek_all_threats_, scan_after_update_)));
  } catch (...) {
    report_exception(std::wstring(L"update_definitions: "));
  }
}

void load_tip_command::execute() {
  {
    // The client lives only in this block, so it is destroyed before the pause.
    service::update client(config::suite(config::suite_cfg_path()).product_id());
    client.start();
  }  // the binding is freed before the pause
  Sleep(2000);
}

}  // namespace commands
