/*
 * Client stubs of the configuration interface, version 1.0: each sends its arguments through
 * platform::rpc::call as procedure 0 or 1 and returns that call's result.
 */
#include "core/service/config_rpc.h"

namespace service::stubs {

const platform::rpc::interface_spec configuration_v1_0{"ddb014fe-cfe7-44b8-abf6-b0a27445a5f2", 1, 0};

int rpcIsConfigServiceReady(handle_t binding) { return platform::rpc::call(binding, configuration_v1_0, 0, {}); }

int setLanguageImpl(handle_t binding, const wchar_t* product, const wchar_t* language) {
  return platform::rpc::call(binding, configuration_v1_0, 1, {product, language});
}

}  // namespace service::stubs
