#pragma once

namespace ov {

// The client's view of the stream, measured by the stats reporter and sent
// to the agent on the control channel and as a stats input event.
struct ClientStats {
  float rtt_ms = 0.0f;
  float packet_loss_pct = 0.0f;
  float decoded_fps = 0.0f;
  float jitter_ms = 0.0f;
};

}  // namespace ov
