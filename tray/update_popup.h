// The update state holder: the status key the icon's tip shows while a definitions update runs, and the two
// things the user can do about an update from the tray: start one (through the product's user interface, which
// the suite launcher opens with "/update") and cancel one (on the engine and on the local service).
//
// Window thread only. The engine and translator are the controller's and outlive this object.
#pragma once

#include <cstdint>
#include <string>

#include "core/engine/engine.h"
#include "core/engine/messages.h"
#include "ui/html/translator.h"

namespace tray {

class update_popup : public av::message_handler {
 public:
  update_popup(av::engine* engine, translator& texts) : engine_(engine), texts_(texts) {}

  // Records the flag and runs the suite launcher with "<product code> /update". A launcher that cannot be
  // started is logged by the launch and not reported further.
  void start(std::uint32_t scan_requested);
  // Cancels the update on the engine and, whatever the engine answered, on the local service; each failure
  // is logged under "update_popup::cancel". Never throws.
  void cancel();
  // "DOWNLOADING" with the percent as its "%1".
  void set_progress(std::uint32_t percent);

  const std::wstring& status_key() const { return status_key_; }
  void set_status_key(const std::wstring& key) { status_key_ = key; }
  std::uint32_t scan_requested() const { return scan_requested_; }

 private:
  av::engine* engine_;
  translator& texts_;
  std::uint32_t scan_requested_ = 0;
  std::wstring status_key_;
};

}  // namespace tray
