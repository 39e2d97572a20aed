#include "mailaddin/addin/outlook_addin.h"

#include "core/config/folders.h"
#include "foundation/log/global_log.h"
#include "foundation/log/log_configuration.h"
#include "foundation/log/proxy.h"
#include "mailaddin/addin/dnoutlook_module.h"
#include "mailaddin/addin/localization.h"
#include "mailaddin/addin/outlook_events_handler.h"

namespace {

// The process's log configuration: one per process, replaced by each new add-in object.
std::unique_ptr<log_configuration> process_log_configuration;

}  // namespace

OutlookAddIn::OutlookAddIn() {
  CDNOutlookModule::instance().Lock();
  FinalConstruct();
}

OutlookAddIn::~OutlookAddIn() {
  FinalRelease();
  CDNOutlookModule::instance().Unlock();
}

void OutlookAddIn::FinalConstruct() {
  process_log_configuration.reset();
  try {
    process_log_configuration = std::make_unique<log_configuration>("Outlook", config::logs_folder(false));
  } catch (...) {
    // Without its file the add-in still works; the failure must not reach the mail client.
    global_log::report_exception("log file unavailable", global_log::instance());
  }
  log_.add_listener(new replay::log::proxy(global_log::instance(), ""));
  log_.write(dnoutlook_version_banner, 0);
  log_.write("library loaded", 0);
}

void OutlookAddIn::FinalRelease() {
  // The handler first: its teardown (worker, filter, engine) still writes to the log.
  try {
    handler_.reset();
  } catch (...) {
    global_log::report_exception("disconnecting failed", global_log::instance());
  }
  log_.write("library detached", 0);
  log_.clear();
  process_log_configuration.reset();
}

HRESULT OutlookAddIn::OnConnection(IDispatch* application, ext_ConnectMode, IDispatch*, VARIANT*) {
  try {
    // The old handler goes before the new one is built: two would mean two workers, two engine connections and
    // two MAPI sessions, and the old one's teardown would undo the new one's process-wide MAPI state.
    handler_.reset();
    handler_ = std::make_unique<OutlookEventsHandler>(application, this);
    localization::instance();
    log_.write("connected", 0);
  } catch (...) {
    global_log::report_exception("connecting failed", global_log::instance());
  }
  return S_OK;
}

HRESULT OutlookAddIn::OnDisconnection(ext_DisconnectMode, VARIANT*) {
  try {
    handler_.reset();
    localization::release();
    log_.write("disconnected", 0);
  } catch (...) {
    global_log::report_exception("disconnecting failed", global_log::instance());
  }
  return S_OK;
}
