/*
 * Runs the non-drawing logic of the browse, detail and session screens. Each start_ function
 * checks that its op is idle and that the state allows the request. It then copies the backend
 * call, address, token and ids into a worker lambda by value, and launches it with a completion
 * that captures the Impl by reference. The matching complete_ function applies the answer to the
 * shared LauncherState and Result. servers_loaded couples the screens: refresh and termination
 * clear it so the browser fetches again.
 */
#include "ui/marketplace_flow.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include "app/connection_params.h"
#include "ui/texts.h"

namespace ov::ui {

namespace {

// Gives the caller the backend address, token and scheme along with the connection params; both
// launch paths call it before setting launch.
void copy_user_to_result(LauncherImpl& impl) {
  impl.result.saas_url = impl.state.host;
  impl.result.saas_token = impl.state.token;
  impl.result.use_https = impl.state.use_https;
}

}  // namespace

// ---- Server browser

const char* sort_key(int32_t sort_index) { return sort_index == 1 ? "price" : "rating"; }

void clamp_filters(LauncherImpl& impl) {
  impl.min_fps = std::max<int32_t>(0, impl.min_fps);
  impl.max_price = std::max<int32_t>(0, impl.max_price);
}

// The worker lambda gets only copies, so it reads no Impl field; only the completion touches the
// Impl. A loaded list is never refetched until servers_loaded is cleared.
bool start_server_fetch(LauncherImpl& impl) {
  if (impl.state.servers_loaded || impl.browse_op.busy()) return false;
  clamp_filters(impl);
  auto call = impl.backend.list_servers;
  const BackendAddress address = backend_address(impl);
  // The filter buffer may be full without a terminator after a paste.
  const std::string gpu(impl.gpu_filter, strnlen(impl.gpu_filter, sizeof impl.gpu_filter));
  const int32_t min_fps = impl.min_fps;
  const int32_t max_price = impl.max_price;
  const std::string sort = sort_key(impl.sort_index);
  return impl.browse_op.launch([call, address, gpu, min_fps, max_price,
                                sort] { return call(address, gpu, min_fps, max_price, sort); },
                               [&impl](ServerList answer) { complete_server_fetch(impl, std::move(answer)); });
}

// The list is replaced and marked loaded even when ok is false, so a failed fetch shows an Error
// status but is not retried every frame; only refresh_servers or termination starts another.
void complete_server_fetch(LauncherImpl& impl, ServerList answer) {
  impl.state.servers = std::move(answer.servers);
  impl.state.servers_loaded = true;
  if (!answer.ok) set_status_line(impl, StatusKind::Error, answer.error);
}

// Clearing the flag is what lets the next start_server_fetch call launch.
void refresh_servers(LauncherImpl& impl) {
  impl.state.servers_loaded = false;
  impl.state.servers.clear();
}

void open_server_detail(LauncherImpl& impl, const ServerInfo& server) {
  impl.selected_server = server;
  impl.state.screen = Screen::Detail;
}

// An empty status is skipped; otherwise status_expired compares now_ns with status_time.
void expire_browser_status(LauncherImpl& impl, int64_t now_ns) {
  if (!impl.status_text.empty() && status_expired(now_ns, impl.status_time)) impl.status_text.clear();
}

// ---- Detail

bool can_rent(const ServerInfo& server) { return server_status(server.status) == ServerStatus::Online; }

// The Info "Loading..." status is set only when the launch went through.
bool start_rental(LauncherImpl& impl) {
  if (impl.session_op.busy() || !can_rent(impl.selected_server)) return false;
  auto call = impl.backend.create_session;
  const BackendAddress address = backend_address(impl);
  const std::string token = impl.state.token;
  const std::string server_id = impl.selected_server.id;
  const bool launched = impl.session_op.launch([call, address, token, server_id] { return call(address, token, server_id); },
                                               [&impl](CreateSessionResult answer) { complete_rental(impl, answer); });
  if (launched) set_status_line(impl, StatusKind::Info, tr(kTextLoading));
  return launched;
}

// On failure the screen is left as it was. On success the Session screen opens and the status line
// is reset to an empty Success.
void complete_rental(LauncherImpl& impl, const CreateSessionResult& answer) {
  if (!answer.ok) {
    set_status_line(impl, StatusKind::Error, answer.error);
    return;
  }
  impl.state.active_session_id = answer.session_id;
  impl.state.active_session_status = answer.status;
  impl.state.screen = Screen::Session;
  set_status_line(impl, StatusKind::Success, "");
}

// ---- Session screen

bool take_pending_link_in_session(LauncherImpl& impl) {
  if (impl.pending_uri.empty()) return false;
  // The moved-from string is cleared explicitly so its contents are certain and the link is taken
  // only once.
  const std::string uri = std::move(impl.pending_uri);
  impl.pending_uri.clear();
  if (parse_connection_uri(uri, impl.result.params)) {
    copy_user_to_result(impl);
    impl.result.launch = true;
    spdlog::info("NativeLauncher: deep-link connect to {}:{}", impl.result.params.host, impl.result.params.port);
  } else {
    impl.result.params = ConnectionParams{};  // no half-parsed link left behind
    set_status_line(impl, StatusKind::Error, kInvalidLinkText);
    impl.state.screen = Screen::Browse;
  }
  return true;
}

// last_poll_time moves only on a real launch, so a dropped launch is tried again on the next due
// check. A known session already streaming is not polled.
bool start_session_poll(LauncherImpl& impl, double now_seconds) {
  if (impl.session_op.busy()) return false;
  if (!impl.state.active_session_id.empty() && impl.state.active_session_status == "streaming") return false;
  if (!poll_due(now_seconds, impl.last_poll_time)) return false;
  auto call = impl.backend.get_active_session;
  const BackendAddress address = backend_address(impl);
  const std::string token = impl.state.token;
  const bool launched = impl.session_op.launch([call, address, token] { return call(address, token); },
                                               [&impl](ActiveSession answer) { complete_session_poll(impl, answer); });
  if (launched) impl.last_poll_time = now_seconds;
  return launched;
}

// Any other failure, such as a network error, keeps the last known session. Only an error
// containing "No active", while a session is known, clears it.
void complete_session_poll(LauncherImpl& impl, const ActiveSession& answer) {
  if (answer.found) {
    impl.state.active_session_id = answer.id;
    impl.state.active_session_status = answer.status;
    impl.session_cost_cents = answer.cost_cents;
    impl.session_duration_sec = answer.duration_sec;
    return;
  }
  // The rental has ended (terminated elsewhere or expired).
  if (!impl.state.active_session_id.empty() && answer.error.find("No active") != std::string::npos) {
    impl.state.active_session_id.clear();
    impl.state.active_session_status.clear();
  }
}

// Once banner_visible turns false the flag drops, and later calls return false without looking at
// the clock.
bool ended_banner_shown(LauncherImpl& impl, int64_t now_ns) {
  if (!impl.ended_banner) return false;
  if (banner_visible(now_ns, impl.ended_time)) return true;
  impl.ended_banner = false;
  return false;
}

// Example: id "s1" with status "starting" gives Waiting; no id while session_op is busy gives
// NoSessionBusy.
SessionCard session_card(const LauncherImpl& impl) {
  if (!impl.state.active_session_id.empty())
    return impl.state.active_session_status == "streaming" ? SessionCard::Streaming : SessionCard::Waiting;
  return impl.session_op.busy() ? SessionCard::NoSessionBusy : SessionCard::NoSession;
}

float session_card_height(SessionCard card) {
  switch (card) {
    case SessionCard::Streaming:
      return 300.0f;
    case SessionCard::Waiting:
    case SessionCard::NoSessionBusy:
      return 220.0f;
    case SessionCard::NoSession:
      break;
  }
  // NoSession breaks out of the switch and reaches this height.
  return 200.0f;
}

bool show_session_pills(const LauncherImpl& impl) {
  // Either a nonzero duration or a cost of at least one cent shows the pills.
  return impl.session_duration_sec > 0 || impl.session_cost_cents >= 1;
}

// Runs on the worker. The ICE lookup uses the session id from the connect answer, so it runs only
// after that answer succeeds; ice_tried records that it ran.
LaunchLookup look_up_launch(const BackendCalls& calls, const BackendAddress& address, const std::string& token) {
  LaunchLookup out;
  out.connect = calls.get_active_connect_info(address, token);
  if (out.connect.ok) {
    out.ice_tried = true;
    out.ice = calls.get_ice_candidate(address, token, out.connect.session_id);
  }
  return out;
}

// There is no busy check here; whether the op accepted the launch is returned.
bool start_stream_launch(LauncherImpl& impl) {
  const BackendCalls calls = impl.backend;
  const BackendAddress address = backend_address(impl);
  const std::string token = impl.state.token;
  return impl.session_op.launch([calls, address, token] { return look_up_launch(calls, address, token); },
                                [&impl](LaunchLookup lookup) { complete_stream_launch(impl, lookup); });
}

void complete_stream_launch(LauncherImpl& impl, const LaunchLookup& lookup) {
  if (!lookup.connect.ok) {
    set_status_line(impl, StatusKind::Error, lookup.connect.error);
    return;
  }
  impl.result.params = params_from_connect(lookup.connect, impl.state.host, impl.state.token);
  copy_user_to_result(impl);
  if (apply_ice_candidate(lookup.ice, impl.result.params)) {
    spdlog::info("NativeLauncher: ICE candidate {}:{}", impl.result.params.ice_host, impl.result.params.ice_port);
  } else {
    // The ICE error text wins. Otherwise ok with no usable candidate reads "unusable candidate",
    // and anything else reads "no answer". The launch goes ahead with the direct address either
    // way.
    const std::string why = !lookup.ice.error.empty() ? lookup.ice.error
                            : lookup.ice.ok          ? "unusable candidate"
                                                     : "no answer";
    spdlog::warn("NativeLauncher: no ICE candidate ({}) — using the direct address", why);
  }
  impl.result.launch = true;
}

// terminating blocks a second request until the completion runs.
bool start_terminate(LauncherImpl& impl) {
  if (impl.terminating) return false;
  auto call = impl.backend.delete_session;
  const BackendAddress address = backend_address(impl);
  const std::string token = impl.state.token;
  const std::string session_id = impl.state.active_session_id;
  // Only a request actually sent shows "Ending...": a dropped launch would
  // leave the button stuck.
  const bool launched = impl.session_op.launch([call, address, token, session_id] { return call(address, token, session_id); },
                                               [&impl](bool) { complete_terminate(impl); });
  if (launched) impl.terminating = true;
  return launched;
}

// Runs whatever the delete call answered. It clears the session, returns to Browse and marks the
// list unloaded so it is fetched again.
void complete_terminate(LauncherImpl& impl) {
  impl.state.active_session_id.clear();
  impl.state.active_session_status.clear();
  impl.terminating = false;
  impl.state.screen = Screen::Browse;
  impl.state.servers_loaded = false;
}

}  // namespace ov::ui
