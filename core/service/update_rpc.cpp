/*
 * Client stubs of the update interface, version 1.0: procedures 2, 3 and 4 go through
 * platform::rpc::call with the product code, and set_update_mode also sends the mode and the value
 * as a 32-bit integer.
 */
#include "core/service/update_rpc.h"

namespace service::stubs {

const platform::rpc::interface_spec update_v1_0{"2002eb96-8393-42fd-849c-7aaf3591742d", 1, 0};

int start(handle_t binding, const wchar_t* product) { return platform::rpc::call(binding, update_v1_0, 2, {product}); }

int stop(handle_t binding, const wchar_t* product) { return platform::rpc::call(binding, update_v1_0, 3, {product}); }

int set_update_mode(handle_t binding, const wchar_t* product, const wchar_t* mode, int value) {
  return platform::rpc::call(binding, update_v1_0, 4, {product, mode, static_cast<std::int32_t>(value)});
}

}  // namespace service::stubs
