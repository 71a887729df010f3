#pragma once
// What every form of the HTTP client (libcurl on Linux, WinHTTP on Windows)
// checks and builds the same way before a request leaves.
#include <string>

namespace ov::ui {

enum class HttpVerb { Get, Post, Delete };

const char* verb_name(HttpVerb verb);

// The host is pasted into a URL: text that would change the URL's meaning
// (user info, a path, spaces, control bytes) is refused.
bool usable_host(const std::string& host);

// A token with line breaks would smuggle extra header lines.
bool header_safe(const std::string& value);

// URL host part: IPv6 literals need brackets.
std::string url_host(const std::string& host);

}  // namespace ov::ui
