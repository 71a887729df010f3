#pragma once
#include "app/connection_params.h"

#include <string>

namespace ov {

// Backend context of a stream started from the launcher (empty on the
// direct-connect road); used by the session-information poller.
struct BackendContext {
  std::string saas_url;
  std::string saas_token;
  bool use_https = false;
};

enum class SessionOutcome { Ended, Failed };

// The text of the box shown when a session cannot start; P is the control port.
std::string connection_failure_text(std::uint16_t port);

// Runs one streaming session in its own SDL window on the calling (main)
// thread, from window creation to teardown.
SessionOutcome run_stream_session(const ConnectionParams& params, const BackendContext& backend);

}  // namespace ov
