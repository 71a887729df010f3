#pragma once
// The marketplace window: sign-in, registration, server browser, server
// detail, session and settings screens on one SDL2/OpenGL window drawn with
// Dear ImGui. Start-up constructs it once and calls show() in a loop; each
// call runs the window until the user launches a stream or closes it.
#include <memory>
#include <string>
#include <string_view>

#include "app/connection_params.h"

namespace ov::ui {

class NativeLauncher {
 public:
  // What one show() call ended with.
  struct Result {
    bool launch = false;  // start a stream with `params`
    bool closed = false;  // the window was closed or could not be created
    ConnectionParams params;
    std::string saas_url;    // backend address, for the in-stream session poller
    std::string saas_token;  // the signed-in user's bearer token, for the same poller
    bool use_https = false;
  };

  struct Impl;

  // Creates the state and loads the configuration (config.json).
  NativeLauncher();
  // Joins the worker threads still running.
  ~NativeLauncher();
  NativeLauncher(const NativeLauncher&) = delete;
  NativeLauncher& operator=(const NativeLauncher&) = delete;

  // Backend address (at most 255 bytes kept).
  void set_saas_url(std::string_view url);
  // A deep link to turn into a stream once a user is signed in.
  void set_pending_uri(std::string_view uri);
  // The ended banner after a stream ("Session ended").
  void set_status(std::string_view message);
  // Runs the window; see Result.
  Result show();

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ov::ui
