/*
 * Runs the client side of the TCP control channel: the handshake resolves the agent's name on a
 * detached helper thread, connects with retries, writes one auth JSON line, reads one reply line
 * and decodes the session keys. Each asynchronous handshake step goes through run_step, which
 * drives the io_context on the caller's thread under a deadline and polls keep_going between
 * slices. After the handshake, send posts messages onto the strand, where enqueue caps the queue
 * and write_next chains the writes one after another. close runs on that strand while I/O threads
 * run the context. The shared_ptr socket and the atomic flags are the state these paths share.
 */
#include "session/control_channel.h"

#include <nlohmann/json.hpp>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include "platform/socket_api.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace ov {
namespace {

// Outcome of one handshake step. aborted outranks timed_out, which outranks the plain error, in
// both verdict() and message(). A cancelled step is therefore reported as cancelled whatever error
// code the cancellation itself produced.
struct StepResult {
  asio::error_code ec;
  bool timed_out = false;
  bool aborted = false;
  const char* verdict() const { return aborted ? "cancelled" : timed_out ? "timed out" : "failed"; }
  std::string message() const {
    if (aborted) return asio::error_code(asio::error::operation_aborted).message();
    return timed_out ? asio::error_code(asio::error::timed_out).message() : ec.message();
  }
};

// An empty keep_going means never stop, so a default budget always runs each step to its own end.
bool keeps_going(const HandshakeBudget& budget) { return !budget.keep_going || budget.keep_going(); }

// Runs one asynchronous step on the calling thread with a deadline; when the
// deadline passes first the operation is cancelled and counts as timed out.
// Between slices of kPollInterval the budget's keep_going is asked; false
// cancels the step too.
StepResult run_step(asio::io_context& io, const HandshakeBudget& budget,
                    const std::function<void(std::function<void(const asio::error_code&)>)>& start,
                    const std::function<void()>& cancel) {
  // r and done live in this frame while the handlers take them by reference. This works because
  // the loop below returns only once io has no work left, which is after both handlers have run;
  // no other thread may run io meanwhile.
  StepResult r;
  bool done = false;
  asio::steady_timer timer(io, budget.step_deadline);
  // A finished operation cancels the timer so that its wait completes with operation_aborted and
  // io can run out of work.
  start([&](const asio::error_code& ec) {
    done = true;
    r.ec = ec;
    timer.cancel();
  });
  timer.async_wait([&](const asio::error_code& ec) {
    // !ec skips a cancelled timer. !done covers a timer that expired in the same slice as the
    // operation finished: its handler was already queued, so cancel could not turn it into an
    // error.
    if (!ec && !done) {
      r.timed_out = true;
      cancel();
    }
  });
  // io is stopped after the previous step ran out of work; restart lets run_for process the
  // handlers queued above.
  io.restart();
  while (!io.stopped()) {
    io.run_for(HandshakeBudget::kPollInterval);
    // Checked after each 50 ms slice. The aborted flag keeps cancel from running twice, and
    // cancelling both the operation and the timer lets io drain so the loop can end.
    if (!io.stopped() && !r.aborted && !keeps_going(budget)) {
      r.aborted = true;
      cancel();
      timer.cancel();
    }
  }
  // An abort overrides the error the cancellation produced. A timed-out step whose operation still
  // reported success is forced to an error, so callers treat it as failed.
  if (r.aborted) r.ec = asio::error::operation_aborted;
  if (r.timed_out && !r.ec) r.ec = asio::error::timed_out;
  return r;
}

// getaddrinfo for IPv4 and IPv6 stream sockets.
std::vector<asio::ip::tcp::endpoint> system_resolve(const std::string& host, std::uint16_t port,
                                                    std::error_code& ec) {
  addrinfo hints{};
  // AF_UNSPEC returns both IPv4 and IPv6 addresses in getaddrinfo's order, which async_connect
  // later tries in turn.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  std::vector<asio::ip::tcp::endpoint> out;
  if (rc != 0) {
    // Only the two no-such-name codes become host_not_found; every other getaddrinfo failure
    // becomes host_not_found_try_again.
    ec = rc == EAI_NONAME || rc == EAI_NODATA ? asio::error::host_not_found : asio::error::host_not_found_try_again;
    return out;
  }
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    asio::ip::tcp::endpoint ep;
    // The raw sockaddr is copied straight into the endpoint; an address longer than the endpoint
    // can hold is skipped, not truncated.
    if (a->ai_addrlen <= ep.capacity()) {
      std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
      ep.resize(a->ai_addrlen);
      out.push_back(ep);
    }
  }
  ::freeaddrinfo(list);
  return out;
}

// What the lookup thread and the waiting handshake share; the thread keeps
// it alive past an abandoned wait.
struct Lookup {
  std::mutex mutex;
  std::condition_variable cv;
  // The thread writes ec and endpoints before setting done, all under the mutex, so a waiter that
  // sees done reads a complete result.
  bool done = false;
  std::error_code ec;
  std::vector<asio::ip::tcp::endpoint> endpoints;
};

}  // namespace

// Unparsable or out-of-range values keep the defaults. atoi gives 0 for text, so
// OV_CONNECT_ATTEMPTS=abc keeps 15 attempts, while OV_CONNECT_RETRY_MS=abc sets a 0 ms pause
// because 0 is in range.
HandshakeBudget HandshakeBudget::from_environment() {
  HandshakeBudget b;
  if (const char* v = std::getenv("OV_CONNECT_ATTEMPTS")) {
    const int n = std::atoi(v);
    if (n >= 1 && n <= 15) b.attempts = n;
  }
  if (const char* v = std::getenv("OV_CONNECT_RETRY_MS")) {
    const int ms = std::atoi(v);
    if (ms >= 0 && ms <= 2000) b.retry_pause = std::chrono::milliseconds(ms);
  }
  return b;
}

// The output is sized to the text length, which bounds the decoded length because 4 characters
// decode to at most 3 bytes. For example, a 44-character key ending in one '=' decodes to 32
// bytes.
std::vector<std::uint8_t> decode_key_base64(const std::string& text) {
  if (text.empty()) return {};
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(len);
  return out;
}

// The socket exists from construction, so socket() returns a usable object even before any
// handshake.
ControlChannel::ControlChannel(asio::io_context& io)
    : io_(io), socket_(std::make_shared<asio::ip::tcp::socket>(io)), strand_(asio::make_strand(io)) {}

// Sleeps in slices of at most kPollInterval and asks keep_going before each one. Returns false as
// soon as it says stop, and true once the whole pause has passed; a 2000 ms pause is 40 slices of
// 50 ms, and a 0 ms pause asks keep_going once.
bool ControlChannel::pause(const HandshakeBudget& budget, std::chrono::milliseconds how_long) {
  const auto end = std::chrono::steady_clock::now() + how_long;
  for (;;) {
    if (!keeps_going(budget)) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, HandshakeBudget::kPollInterval));
  }
}

bool ControlChannel::resolve(const ConnectionParams& params, const HandshakeBudget& budget,
                             std::vector<asio::ip::tcp::endpoint>& out) {
  auto lookup = std::make_shared<Lookup>();
  HandshakeBudget::Resolve fn = budget.resolve ? budget.resolve : HandshakeBudget::Resolve(system_resolve);
  // Detached so that a lookup that never returns cannot hold this method. The lambda copies host,
  // port and fn, so it touches nothing in this frame after the wait is given up.
  std::thread([lookup, fn, host = params.host, port = params.port] {
    std::error_code ec;
    std::vector<asio::ip::tcp::endpoint> eps;
    try {
      eps = fn(host, port, ec);
    } catch (const std::exception&) {
      ec = asio::error::host_not_found;
    }
    std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->ec = ec;
    lookup->endpoints = std::move(eps);
    lookup->done = true;
    lookup->cv.notify_all();
  }).detach();

  // The whole lookup, including thread start-up, shares one step_deadline measured from here.
  const auto deadline = std::chrono::steady_clock::now() + budget.step_deadline;
  StepResult r;
  std::unique_lock<std::mutex> lock(lookup->mutex);
  while (!lookup->done) {
    if (!keeps_going(budget)) {
      r.aborted = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      r.timed_out = true;
      break;
    }
    // Waits until the deadline or the next 50 ms poll, whichever is sooner. The loop re-checks
    // done, so spurious wakeups are harmless.
    lookup->cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, HandshakeBudget::kPollInterval));
  }
  // The lock is held from the last check of done to here, so done is false whenever aborted or
  // timed_out was set; the result is taken only after a normal finish.
  if (lookup->done) {
    r.ec = lookup->ec;
    out = lookup->endpoints;
  }
  lock.unlock();
  if (r.aborted) aborted_ = true;
  // A lookup that succeeds with no addresses is also a failure. It is logged with the
  // host_not_found text because it carries no error code of its own.
  if (r.aborted || r.timed_out || r.ec || out.empty()) {
    spdlog::error("Launcher: DNS resolve {}:{} {} ({})", params.host, params.port, r.verdict(),
                  r.ec || r.aborted || r.timed_out ? r.message()
                                                   : asio::error_code(asio::error::host_not_found).message());
    return false;
  }
  return true;
}

bool ControlChannel::connect_with_retries(const ConnectionParams& params,
                                          const std::vector<asio::ip::tcp::endpoint>& addrs,
                                          const HandshakeBudget& budget) {
  std::string last_error;
  for (int attempt = 1; attempt <= budget.attempts; ++attempt) {
    // Each attempt gets a fresh socket because the cancel lambda closes the old one. socket_ is
    // replaced so that socket() and close() see the current socket, while sock keeps this
    // attempt's socket alive for the lambdas.
    socket_ = std::make_shared<asio::ip::tcp::socket>(io_);
    auto sock = socket_;
    const StepResult r = run_step(
        io_, budget,
        [&](auto done) {
          // async_connect tries each resolved address in order and reports the last error if none
          // accepts.
          asio::async_connect(*sock, addrs,
                              [done](const asio::error_code& ec, const asio::ip::tcp::endpoint&) { done(ec); });
        },
        [sock] {
          asio::error_code ignored;
          sock->close(ignored);
        });
    if (!r.ec) {
      open_.store(true);
      return true;
    }
    last_error = r.message();
    // A cancelled attempt ends the loop at once, and the last attempt breaks before pausing. For
    // example, attempts=3 runs connect, pause, connect, pause, connect.
    if (r.aborted) break;
    if (attempt == budget.attempts) break;
    spdlog::warn("Launcher: TCP connect attempt {}/{} failed: {} — retrying in {}ms", attempt, budget.attempts,
                 last_error, budget.retry_pause.count());
    if (!pause(budget, budget.retry_pause)) break;
  }
  // keep_going is asked again here because an interrupted pause and an aborted step both leave
  // through break. Its answer decides whether the failure is logged as a cancellation or as an
  // unreachable agent.
  if (!keeps_going(budget)) {
    aborted_ = true;
    spdlog::info("Launcher: connection attempt to {}:{} cancelled", params.host, params.port);
    return false;
  }
  spdlog::error("Launcher: cannot reach the agent at {}:{} ({}) — the control port is closed or filtered",
                params.host, params.port, last_error);
  return false;
}

bool ControlChannel::handshake(const ConnectionParams& params, SessionKeys& keys, const HandshakeBudget& budget) {
  // Reset so that aborted() describes only this handshake.
  aborted_ = false;
  try {
    // 1. Resolve, within the step deadline.
    std::vector<asio::ip::tcp::endpoint> addrs;
    if (!resolve(params, budget, addrs)) return false;

    // 2. Connect with retries.
    if (!connect_with_retries(params, addrs, budget)) return false;
    // The local copy keeps this socket alive through the remaining steps.
    auto sock = socket_;

    // 3-4. No delay; the local address the agent should send to.
    sock->set_option(asio::ip::tcp::no_delay(true));
    std::string udp_ip;
    asio::error_code ec;
    // The local address is the one the connection to the agent actually uses. If it cannot be
    // read, udp_ip stays empty and is sent as an empty string.
    const auto local = sock->local_endpoint(ec);
    if (!ec) {
      udp_ip = local.address().to_string();
      spdlog::info("Launcher: local UDP IP = {} (will be sent to agent)", udp_ip);
    }

    // 5. auth: compact JSON, keys in ascending order, one line feed.
    nlohmann::json auth = {{"type", "auth"},
                           {"token", params.token},
                           {"codec", static_cast<int>(params.codec)},
                           {"width", static_cast<std::uint32_t>(params.width)},
                           {"height", static_cast<std::uint32_t>(params.height)},
                           {"fps", static_cast<std::uint32_t>(params.fps)},
                           {"bitrate", static_cast<std::uint32_t>(params.bitrate)},
                           {"udp_ip", udp_ip}};
    // nlohmann::json objects keep their keys sorted, and dump() without an indent adds no spaces,
    // which gives the compact, ascending form.
    const std::string auth_line = auth.dump() + "\n";
    // Cancelling, rather than closing, ends a pending write or read with operation_aborted but
    // leaves the socket open.
    auto cancel_socket = [sock] {
      asio::error_code ignored;
      sock->cancel(ignored);
    };
    const StepResult wrote = run_step(
        io_, budget,
        [&](auto done) {
          asio::async_write(*sock, asio::buffer(auth_line),
                            [done](const asio::error_code& e, std::size_t) { done(e); });
        },
        cancel_socket);
    if (wrote.aborted) aborted_ = true;
    // run_step also sets ec on abort and timeout, so this one check rejects cancelled and
    // timed-out writes too.
    if (wrote.ec) {
      spdlog::error("Launcher: auth write {} ({})", wrote.verdict(), wrote.message());
      return false;
    }
    spdlog::debug("Launcher: sent auth message");

    // 6. The first line of the reply, at most kMaxControlLineBytes.
    std::string buffer;
    // Set by the handler to the byte count up to and including the first '\n'. buffer may hold
    // more bytes that arrived in the same read.
    std::size_t line_len = 0;
    const StepResult read = run_step(
        io_, budget,
        [&](auto done) {
          // The dynamic_buffer limit stops growth at kMaxControlLineBytes; if no '\n' appears
          // within that many bytes, the read completes with not_found.
          asio::async_read_until(*sock, asio::dynamic_buffer(buffer, kMaxControlLineBytes), '\n',
                                 [&line_len, done](const asio::error_code& e, std::size_t n) {
                                   line_len = n;
                                   done(e);
                                 });
        },
        cancel_socket);
    if (read.aborted) aborted_ = true;
    // Checked before the generic error branch, so an overlong line is counted and not just logged
    // as a failed read.
    if (read.ec == asio::error::not_found) {
      const std::uint64_t n = oversized_lines_.fetch_add(1) + 1;
      spdlog::error("Launcher: control line longer than {} bytes dropped (total={})", kMaxControlLineBytes, n);
      return false;
    }
    if (read.ec) {
      spdlog::error("Launcher: handshake read {} ({})", read.verdict(), read.message());
      return false;
    }

    // 7-9. Parse and check the reply; bytes after the first line are discarded.
    const nlohmann::json reply = nlohmann::json::parse(buffer.substr(0, line_len - 1));
    // value() returns the default for a missing key, but throws if the key holds a non-string;
    // that also ends up in the catch.
    const std::string type = reply.value("type", std::string());
    if (type == "session_ready") {
      SessionKeys k;
      k.video = decode_key_base64(reply.value("video_key", std::string()));
      k.audio = decode_key_base64(reply.value("audio_key", std::string()));
      k.input = decode_key_base64(reply.value("input_key", std::string()));
      // Only the video key must be exactly 32 bytes. A wrong audio key just warns and the input
      // key is not checked, so keys may hold short or empty audio and input vectors.
      if (k.video.size() != 32) {
        spdlog::error("Launcher: invalid video key size {}", k.video.size());
        return false;
      }
      if (k.audio.size() != 32) {
        spdlog::warn("Launcher: invalid audio key size {} (expected {})", k.audio.size(), 32);
      }
      spdlog::info("Launcher: TCP handshake complete, session ready (keys: video={}, audio={}, input={})",
                   k.video.size(), k.audio.size(), k.input.size());
      // The caller's keys change only here, on success; every failure path leaves them untouched.
      keys = std::move(k);
      return true;
    }
    spdlog::error("Launcher: handshake rejected: {}", reply.value("error", std::string("unknown")));
    return false;
  } catch (const std::exception& e) {
    spdlog::error("Launcher: TCP handshake exception: {}", e.what());
    return false;
  }
}

void ControlChannel::send(const std::string& text) {
  // Messages sent before the handshake or after a send failure are dropped without a trace. The
  // text is copied into a shared immutable string because its write may run long after this call
  // returns.
  if (send_failed_.load() || !open_.load()) return;
  auto message = std::make_shared<const std::string>(text + "\n");
  // The queue is touched only on the strand; posting moves all queue work there, whatever thread
  // called send.
  asio::post(strand_, [this, message] { enqueue(message); });
}

void ControlChannel::enqueue(std::shared_ptr<const std::string> message) {
  // The queue never grows past kMaxQueued. With 64 queued and a write in flight, a new message
  // evicts the entry at index 1 while the front keeps being written, so the size stays 64.
  if (write_queue_.size() >= kMaxQueued) {
    // The message being written stays: it is already partly on the wire and
    // its completion removes it. The oldest waiting message goes instead.
    write_queue_.erase(writing_ ? write_queue_.begin() + 1 : write_queue_.begin());
    const std::uint64_t total = dropped_total_.fetch_add(1) + 1;
    // Logs the first drop and then every 64th, so a flood of drops cannot flood the log.
    if (total == 1 || total % 64 == 0) {
      spdlog::warn("Launcher: control write queue full — dropped oldest (total={})", total);
    }
  }
  write_queue_.push_back(std::move(message));
  // Starts a write only if none is in flight; otherwise the running write's completion handler
  // chains on to this message.
  if (!writing_) write_next();
}

// Must run on the strand with a non-empty queue. message and sock are captured by value, which
// keeps the buffer and socket alive until completion even if the queue is cleared or socket_ is
// replaced.
void ControlChannel::write_next() {
  writing_ = true;
  auto message = write_queue_.front();
  auto sock = socket_;
  asio::async_write(*sock, asio::buffer(*message),
                    asio::bind_executor(strand_, [this, message, sock](const asio::error_code& ec, std::size_t) {
                      if (ec) {
                        // exchange lets only the first failure log. send_failed_ is never cleared,
                        // so every later send() returns at once.
                        if (!send_failed_.exchange(true)) {
                          spdlog::warn("Launcher: control message send error: {}", ec.message());
                        }
                        write_queue_.clear();
                        writing_ = false;
                        open_.store(false);
                        asio::error_code ignored;
                        sock->close(ignored);
                        return;
                      }
                      // The front is popped only after its write completes; enqueue relies on it
                      // staying in the queue while it is being written.
                      write_queue_.pop_front();
                      if (!write_queue_.empty()) {
                        write_next();
                      } else {
                        writing_ = false;
                      }
                    }));
}

void ControlChannel::close() {
  // open_ is cleared first so that later send() calls stop queuing.
  open_.store(false);
  auto sock = socket_;
  if (!sock) return;
  auto close_now = [sock] {
    asio::error_code ignored;
    sock->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    sock->close(ignored);
  };
  // Closes directly when no I/O threads run, or when already on the strand, where waiting for a
  // posted handler would only block the strand that must run it.
  if (!io_threads_running_.load() || strand_.running_in_this_thread()) {
    close_now();  // nobody else touches the socket now
    return;
  }
  // The promise is shared so the posted handler can still set it after close() has stopped
  // waiting.
  auto done = std::make_shared<std::promise<void>>();
  auto closed = done->get_future();
  asio::post(strand_, [close_now, done] {
    close_now();
    done->set_value();
  });
  // Should the I/O threads be gone before it runs, the socket closes with
  // the channel, on the thread that destroys it.
  closed.wait_for(std::chrono::seconds(1));
}

}  // namespace ov
