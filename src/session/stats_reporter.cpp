/*
 * Runs two timer chains on the reporter's own strand: stats every kStatsIntervalMs and pings every
 * kPingIntervalMs. A read chain on the socket's strand turns pongs into a smoothed round-trip
 * time. start posts the first tick, ping and read; stop cancels the timers, and the started_ flag
 * ends each chain at its next step. Loss and jitter are fed from packet threads under their own
 * mutexes and drained once per tick.
 */
#include "session/stats_reporter.h"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <chrono>

#include "platform/clock.h"
#include "session/control_channel.h"

namespace ov {

namespace {

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

StatsReporter::StatsReporter(asio::io_context& io)
    : strand_(asio::make_strand(io)), stats_timer_(strand_), ping_timer_(strand_) {}

void StatsReporter::start() {
  // The exchange makes a repeated start a no-op, and stop clears the flag so a later start can run
  // again.
  if (started_.exchange(true)) return;
  // Open before the first ping is posted: the ping checks it.
  if (socket_ && socket_strand_) socket_open_.store(true);
  auto self = shared_from_this();
  asio::post(strand_, [self] {
    // Resetting the tick time and frame count on the strand makes the first rate cover only the
    // time since start.
    self->last_tick_ns_ = steady_ns();
    self->frames_decoded_.store(0);
    self->arm_stats();
    self->send_ping();
  });
  if (socket_ && socket_strand_) asio::post(*socket_strand_, [self] { self->read_next(); });
  spdlog::info("StatsReporter: started (interval={}ms)", kStatsIntervalMs);
}

void StatsReporter::stop() {
  // Only a started reporter stops. Cancellation is posted to the strand that owns the timers;
  // cancelled waits complete with an error and do not rearm.
  if (!started_.exchange(false)) return;
  auto self = shared_from_this();
  asio::post(strand_, [self] {
    self->stats_timer_.cancel();
    self->ping_timer_.cancel();
  });
  spdlog::info("StatsReporter: stopped");
}

void StatsReporter::send_ping() {
  // Once stopped, or once the reader has seen the socket end, the ping chain ends here and does
  // not restart on its own.
  if (!started_ || !socket_open_.load()) return;
  const std::uint64_t now = now_us();
  // Only the latest send time is kept. A pong that answers an earlier ping is measured from this
  // one and reads shorter.
  last_ping_us_.store(now);
  nlohmann::json ping = {{"type", "ping"}, {"ts", now}};
  if (send_) send_(ping.dump());
  arm_ping();
}

void StatsReporter::arm_ping() {
  ping_timer_.expires_after(std::chrono::milliseconds(kPingIntervalMs));
  auto self = shared_from_this();
  ping_timer_.async_wait([self](const std::error_code& ec) {
    // A cancelled wait or a stopped reporter ends the chain.
    if (ec || !self->started_) return;
    self->send_ping();
  });
}

void StatsReporter::arm_stats() {
  stats_timer_.expires_after(std::chrono::milliseconds(kStatsIntervalMs));
  auto self = shared_from_this();
  stats_timer_.async_wait([self](const std::error_code& ec) {
    if (ec || !self->started_) return;
    self->tick();
  });
}

void StatsReporter::tick() {
  const std::int64_t now = steady_ns();
  // dt is the measured time since the last tick, not the nominal 100 ms. Example: 6 frames over
  // 0.1 s reach decoded_fps as (6, 0.1).
  const double dt = static_cast<double>(now - last_tick_ns_) / 1e9;
  // The exchange reads and zeroes the count in one step, so frames added during the tick count
  // toward the next one.
  const std::uint32_t frames = frames_decoded_.exchange(0);
  const float fps = decoded_fps(frames, dt);
  latest_fps_.store(fps);
  last_tick_ns_ = now;

  float loss = 0.0f;
  {
    std::lock_guard lock(loss_mutex_);
    // take drains the window under the same mutex that on_video_packet uses.
    loss = loss_.take();
  }
  float jitter = 0.0f;
  {
    std::lock_guard lock(jitter_mutex_);
    jitter = jitter_.take();
  }
  latest_loss_pct_.store(loss);
  latest_jitter_ms_.store(jitter);
  // The RTT is the reader's latest smoothed value, which stays 0 until the first pong.
  const ClientStats stats{smoothed_rtt_ms_.load(), loss, fps, jitter};

  if (send_) {
    nlohmann::json msg = {{"type", "stats"},
                          {"rtt_ms", static_cast<double>(stats.rtt_ms)},
                          {"packet_loss_pct", static_cast<double>(stats.packet_loss_pct)},
                          {"decoded_fps", static_cast<double>(stats.decoded_fps)},
                          {"jitter_ms", static_cast<double>(stats.jitter_ms)}};
    send_(msg.dump());
  }
  if (on_stats_) on_stats_(stats);
  // Rearming after the work spaces ticks by the interval plus the tick's own duration.
  arm_stats();
}

void StatsReporter::on_video_packet(std::uint32_t frame_id, std::uint16_t packet_count) {
  {
    std::lock_guard lock(loss_mutex_);
    loss_.on_packet(frame_id, packet_count);
  }
  const std::int64_t now = steady_ns();
  std::lock_guard lock(jitter_mutex_);
  jitter_.on_arrival(now);
}

// Runs on the socket's strand.
void StatsReporter::read_next() {
  // The chain ends once the reporter is stopped or has no socket.
  if (!socket_ || !started_) return;
  auto self = shared_from_this();
  // The dynamic buffer is capped at kMaxControlLineBytes; if no newline arrives within that, the
  // read completes with not_found.
  asio::async_read_until(
      *socket_, asio::dynamic_buffer(read_buffer_, kMaxControlLineBytes), '\n',
      asio::bind_executor(*socket_strand_, [self](const std::error_code& ec, std::size_t n) {
        if (ec == asio::error::not_found) {
          // A line that does not fit: the agent (or the path) is broken.
          const std::uint64_t total = self->oversized_lines_.fetch_add(1) + 1;
          spdlog::error("StatsReporter: control line longer than {} bytes dropped (total={})", kMaxControlLineBytes,
                        total);
          // The reader is not rearmed and pings stop, so on_failure_ fires at most once per chain.
          self->read_buffer_.clear();
          self->socket_open_.store(false);
          if (self->on_failure_) self->on_failure_("control line too long");
          return;
        }
        if (ec) {
          self->socket_open_.store(false);
          return;  // closed or failed: the reader ends here
        }
        // n includes the '\n', which substr drops. erase keeps any bytes already read past the
        // line, and the next read_until examines those first.
        std::string line = self->read_buffer_.substr(0, n - 1);
        self->read_buffer_.erase(0, n);
        self->on_line(line);
        self->read_next();
      }));
}

void StatsReporter::on_line(const std::string& line) {
  // Empty lines, such as a lone "\n", are skipped.
  if (line.empty()) return;
  std::string type;
  try {
    const auto msg = nlohmann::json::parse(line);
    if (msg.is_object()) type = msg.value("type", std::string());
  } catch (const std::exception&) {
    return;  // the agent's malformed lines are ignored
  }
  const std::uint64_t sent = last_ping_us_.load();
  // Anything other than a pong, or a pong before any ping was sent, leaves the RTT unchanged.
  if (type != "pong" || sent == 0) return;
  // The signed subtraction lets a negative result be rejected below. Example: sent 1 000 000 µs
  // and now 1 023 500 µs give 23.5 ms.
  const auto elapsed = static_cast<std::int64_t>(now_us()) - static_cast<std::int64_t>(sent);
  const float rtt = static_cast<float>(static_cast<double>(elapsed) / 1000.0);
  if (rtt >= 0.0f) {
    smoothed_rtt_ms_.store(rtt_.add(rtt));
    spdlog::trace("StatsReporter: pong rtt={:.1f}ms", rtt);
  }
}

}  // namespace ov
