// The RPC binding to the product family's local service, and its two clients.
//
//   service::endpoint  the binding: object 2002EB96-8393-42FD-849C-7AAF3591742D, "ncacn_np" on this machine,
//                      the endpoint suite.cfg names (m_service_end_point), cancel time-out 0
//   service::config    the configuration interface; its constructor asks whether the service is ready
//   service::update    the update interface
//
// Each operation throws service::rpc_error ("F: RPC failed, service is unreachable") when the RPC runtime
// fails the call (no service, a server that is not the machine's service, no answer within the runtime's
// call time-out) and service::bad_usage ("F: function call failed, invalid usage") when the service answers
// 0; otherwise it answers the service's value. Callers catch everything.
// A client is made, used and destroyed on one thread; bindings are not shared.
#pragma once

#include <rpc.h>

#include <string>

#include "core/service/errors.h"

namespace service {

class endpoint {
 public:
  // Reads the endpoint from suite.cfg (what reading it throws goes through); throws rpc_error
  // "service::endpoint::endpoint" when the binding cannot be made.
  endpoint();
  ~endpoint();
  endpoint(const endpoint&) = delete;
  endpoint& operator=(const endpoint&) = delete;

  RPC_BINDING_HANDLE handle() const { return binding_; }

 private:
  RPC_BINDING_HANDLE binding_ = nullptr;
};

class config {
 public:
  // Throws as rpcIsConfigServiceReady: a service that is not ready fails the construction.
  explicit config(const std::wstring& product_code);

  int rpcIsConfigServiceReady();
  int setLanguageImpl(const std::wstring& language_code);

 private:
  endpoint endpoint_;
  std::wstring product_code_;
};

class update {
 public:
  explicit update(const std::wstring& product_code);

  int start();
  int stop();
  int set_update_mode(const std::wstring& mode, int value);

 private:
  endpoint endpoint_;
  std::wstring product_code_;
};

}  // namespace service
