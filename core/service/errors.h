// Failures of the local-service client. Both carry the operation's qualified name in their message and add
// nothing to the tag, so what() reads "[service::update::start: ...]".
//   rpc_error   the RPC runtime failed the call: the service is unreachable, not trusted, or did not answer
//               in time
//   bad_usage   the service answered 0: it refused the request
#pragma once

#include "foundation/exception.h"

namespace service {

REPLAY_EXCEPTION_CLASS(rpc_error, ::replay::exception, "");
REPLAY_EXCEPTION_CLASS(bad_usage, ::replay::exception, "");

}  // namespace service
