#pragma once
// The agent's audio stream: a sine tone encoded with Opus (48 kHz stereo,
// 10 ms frames, in-band FEC), one encrypted datagram per frame, sent to
// whoever sent a valid audio probe to the audio probe port.
#include <asio.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

struct OpusEncoder;

namespace sim {

struct AudioConfig {
  double tone_hz = 440.0;
  double loss_pct = 0.0;     // share of frames not sent, 0..100
  std::uint32_t seed = 1;    // of the loss pattern
  int bitrate = 64000;
};

class AudioSender {
 public:
  using Report = std::function<void(const nlohmann::json&)>;

  // Binds the UDP socket on `listen` at once; throws on failure.
  AudioSender(asio::io_context& io, const asio::ip::udp::endpoint& listen, AudioConfig config,
              Report report);
  ~AudioSender();
  AudioSender(const AudioSender&) = delete;
  AudioSender& operator=(const AudioSender&) = delete;

  // A session begins: probes must carry the first 8 bytes of this key, and
  // frames are encrypted with it. Sending starts at the first valid probe.
  void start(const std::array<std::uint8_t, 32>& key);
  // The session ended: sending stops, probes are no longer accepted.
  void stop();
  std::uint16_t port() const;

  // The datagram for one Opus packet (exposed for the emulator's own use).
  static std::vector<std::uint8_t> seal(const std::array<std::uint8_t, 32>& key,
                                        std::uint32_t word0, std::uint32_t frame_id,
                                        std::uint64_t extra, const std::uint8_t* payload,
                                        std::size_t len);

 private:
  void receive();
  void on_probe(std::size_t n);
  void tick();
  bool encode_frame(std::vector<std::uint8_t>& out);

  asio::io_context& io_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::udp::socket socket_;
  asio::steady_timer timer_;
  AudioConfig config_;
  Report report_;

  // Strand-only state.
  std::array<std::uint8_t, 32> key_{};
  bool active_ = false;
  bool sending_ = false;
  asio::ip::udp::endpoint peer_;
  asio::ip::udp::endpoint from_;
  std::array<std::uint8_t, 64> probe_{};
  OpusEncoder* encoder_ = nullptr;
  std::uint32_t frame_id_ = 0;
  std::uint32_t session_ = 0;
  std::uint64_t phase_ = 0;
  std::uint64_t sent_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t probes_rejected_ = 0;
  std::mt19937 rng_;
  asio::steady_timer::time_point next_{};
};

}  // namespace sim
