/*
 * Binds to the local service over a named pipe and runs each stub call of the config and update
 * clients. endpoint composes a string binding from the fixed object UUID, the protocol sequence
 * and the endpoint that suite.cfg names, turns it into a binding handle and frees that handle when
 * it is destroyed. Each client method passes this handle and its product code to one stub through
 * checked_call. checked_call turns a failure of the runtime into rpc_error and an answer of 0 into
 * bad_usage.
 */
#include "core/service/endpoint.h"

#include "core/config/configs.h"
#include "core/config/folders.h"
#include "core/service/config_rpc.h"
#include "core/service/update_rpc.h"

namespace service {

namespace {

const wchar_t kObjectUuid[] = L"2002EB96-8393-42FD-849C-7AAF3591742D";
const wchar_t kProtocolSequence[] = L"ncacn_np";

// Runs one stub call: the runtime's failures become rpc_error, a result of 0 bad_usage (outside the guard).
template <class Call>
int checked_call(const char* operation, Call&& call) {
  int result = 0;
  bool failed = false;
  // clang-format off
  RpcTryExcept { result = call(); }
  // The filter value 1 handles every exception raised inside the guarded call, including the
  // stubs' platform::rpc::runtime_exception.
  RpcExcept(1) { failed = true; }
  RpcEndExcept
      // clang-format on
      if (failed) throw rpc_error("%s: RPC failed, service is unreachable", operation);
  // Any nonzero answer goes back to the caller unchanged; a scripted answer of 42 to start returns
  // 42.
  if (result == 0) throw bad_usage("%s: function call failed, invalid usage", operation);
  return result;
}

}  // namespace

endpoint::endpoint() {
  std::wstring object = kObjectUuid, protocol = kProtocolSequence;
  std::wstring pipe = ::config::suite(::config::suite_cfg_path()).service_end_point();
  RPC_WSTR string_binding = nullptr;
  RPC_STATUS status =
      RpcStringBindingComposeW(object.data(), protocol.data(), nullptr, pipe.data(), nullptr, &string_binding);
  if (status != RPC_S_OK) throw rpc_error("service::endpoint::endpoint");
  status = RpcBindingFromStringBindingW(string_binding, &binding_);
  // Freed before the status is checked, so the composed string is released whether or not the
  // binding was made.
  RpcStringFreeW(&string_binding);
  if (status != RPC_S_OK) throw rpc_error("service::endpoint::endpoint");
  RpcMgmtSetCancelTimeout(0);
}

endpoint::~endpoint() {
  if (binding_) {
    RpcBindingFree(&binding_);
    binding_ = nullptr;
  }
}

config::config(const std::wstring& product_code) : product_code_(product_code) { rpcIsConfigServiceReady(); }

int config::rpcIsConfigServiceReady() {
  return checked_call("service::config::rpcIsConfigServiceReady",
                      [&] { return stubs::rpcIsConfigServiceReady(endpoint_.handle()); });
}

int config::setLanguageImpl(const std::wstring& language_code) {
  return checked_call("service::config::setLanguageImpl", [&] {
    return stubs::setLanguageImpl(endpoint_.handle(), product_code_.c_str(), language_code.c_str());
  });
}

update::update(const std::wstring& product_code) : product_code_(product_code) {}

int update::start() {
  return checked_call("service::update::start",
                      [&] { return stubs::start(endpoint_.handle(), product_code_.c_str()); });
}

int update::stop() {
  return checked_call("service::update::stop", [&] { return stubs::stop(endpoint_.handle(), product_code_.c_str()); });
}

int update::set_update_mode(const std::wstring& mode, int value) {
  return checked_call("service::update::set_update_mode", [&] {
    return stubs::set_update_mode(endpoint_.handle(), product_code_.c_str(), mode.c_str(), value);
  });
}

}  // namespace service
