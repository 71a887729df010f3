#pragma once
// What the server browser, detail and session screens do apart from drawing:
// the list, rental, poll, launch and terminate requests on their ops, and the
// completions that apply the answers to the Impl. The ImGui screens call
// these; tests drive them without a window.
#include <cstdint>
#include <string>

#include "ui/browse_format.h"
#include "ui/launcher_impl.h"

namespace ov::ui {

// Shown when a deep link handed to the launcher does not parse (same text in
// both languages).
inline constexpr const char* kInvalidLinkText = "Invalid orvanta:// link";

// ---- Server browser

// The sort key sent for the sort index: "price" for 1, else "rating".
const char* sort_key(int32_t sort_index);
// Negative numbers typed into the two integer filters are set back to 0.
void clamp_filters(LauncherImpl& impl);
// Launches the list call on the browse op when the list is not loaded and the
// op is idle; true when launched.
bool start_server_fetch(LauncherImpl& impl);
void complete_server_fetch(LauncherImpl& impl, ServerList answer);
// "Refresh": clears the list and its loaded flag; the next frame fetches.
void refresh_servers(LauncherImpl& impl);
// A card's "Details": the record copied into the selection, Detail screen.
void open_server_detail(LauncherImpl& impl, const ServerInfo& server);
// After drawing a non-empty grid: a status line set 5 s ago or more is cleared.
void expire_browser_status(LauncherImpl& impl, int64_t now_ns);

// ---- Detail

// Only an "online" PC can be rented.
bool can_rent(const ServerInfo& server);
// "Rent this PC": status Info "Loading...", the create-session call on the
// session op. False when nothing was launched (op busy, PC not online).
bool start_rental(LauncherImpl& impl);
void complete_rental(LauncherImpl& impl, const CreateSessionResult& answer);

// ---- Session screen

// A pending deep link, taken and parsed into the Result: true when one was
// pending (the screen draws nothing else in that frame).
bool take_pending_link_in_session(LauncherImpl& impl);
// The 3-second poll of the active session on the UI clock; true when launched.
bool start_session_poll(LauncherImpl& impl, double now_seconds);
void complete_session_poll(LauncherImpl& impl, const ActiveSession& answer);
// Whether the ended banner shows now; clears its flag once 6 s have passed.
bool ended_banner_shown(LauncherImpl& impl, int64_t now_ns);

// Which of the four session cards is drawn, and its height.
enum class SessionCard { Streaming, Waiting, NoSessionBusy, NoSession };
SessionCard session_card(const LauncherImpl& impl);
float session_card_height(SessionCard card);
// The duration and cost pills appear once there is something to show.
bool show_session_pills(const LauncherImpl& impl);

// "Launch stream": the connection-details call and, when it succeeds, the
// ICE-candidate lookup right after it, both on the session op's worker.
bool start_stream_launch(LauncherImpl& impl);
// The worker's part, given the calls and copies of what they need.
LaunchLookup look_up_launch(const BackendCalls& calls, const BackendAddress& address, const std::string& token);
// UI thread: fills the Result and sets `launch`, or sets the Error status.
void complete_stream_launch(LauncherImpl& impl, const LaunchLookup& lookup);

// "Terminate session": the terminate call; only when not already terminating.
bool start_terminate(LauncherImpl& impl);
void complete_terminate(LauncherImpl& impl);

}  // namespace ov::ui
