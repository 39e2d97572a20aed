// Worker messages: what work done away from the main window's thread hands back to it, and the handler side
// of the main window they are dispatched to there.
//
// A message is counted (strong_ptr) and immutable once made; it is made on whichever thread produced it and
// dispatched on the main window's thread, through bw_message_queue.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/message_consumer.h"
#include "foundation/reference_counting.h"

class bw_message_handler {
 public:
  virtual ~bw_message_handler() = default;
  virtual void on_product_config_changed() {}
  virtual void on_start_scan(std::int32_t /*type*/, bool /*seek_all_threats*/, bool /*show_progress*/) {}
  virtual void on_language_changed(const std::wstring& /*code*/) {}
  virtual void on_start_update_definitions(bool /*seek_all_threats*/, bool /*scan_after_update*/) {}
};

class bw_message : public replay::reference_counting::base<bw_message> {
 public:
  ~bw_message() override = default;
  virtual void dispatch(bw_message_handler& handler) const = 0;
};

using bw_message_ptr = replay::reference_counting::strong_ptr<bw_message>;
using bw_message_consumer = Toolkit::MessageConsumer<bw_message_ptr>;

namespace messages {

class product_config_changed : public bw_message {
 public:
  void dispatch(bw_message_handler& h) const override { h.on_product_config_changed(); }
};

class start_scan : public bw_message {
 public:
  start_scan(std::int32_t type, bool seek_all_threats, bool show_progress)
      : type(type), seek_all_threats(seek_all_threats), show_progress(show_progress) {}
  void dispatch(bw_message_handler& h) const override { h.on_start_scan(type, seek_all_threats, show_progress); }
  const std::int32_t type;
  const bool seek_all_threats;
  const bool show_progress;
};

class language_changed : public bw_message {
 public:
  explicit language_changed(std::wstring code) : code(std::move(code)) {}
  void dispatch(bw_message_handler& h) const override { h.on_language_changed(code); }
  const std::wstring code;
};

class start_update_definitions : public bw_message {
 public:
  start_update_definitions(bool seek_all_threats, bool scan_after_update)
      : seek_all_threats(seek_all_threats), scan_after_update(scan_after_update) {}
  void dispatch(bw_message_handler& h) const override {
    h.on_start_update_definitions(seek_all_threats, scan_after_update);
  }
  const bool seek_all_threats;
  const bool scan_after_update;
};

}  // namespace messages
