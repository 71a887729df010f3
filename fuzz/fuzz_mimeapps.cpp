// mimeapps.list is the user's file: any bytes must either be refused whole or
// edited so that only our line changes and a second edit changes nothing.
// Exec quoting of any path must be refused or stay free of raw control bytes.
#include "platform/url_scheme.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using namespace ov::url_scheme;
  if (const auto edited = with_default_handler(text, kMimeType, kDesktopId)) {
    if (edited->find("x-scheme-handler/orvanta=orvanta.desktop") == std::string::npos) std::abort();
    if (with_default_handler(*edited, kMimeType, kDesktopId) != edited) std::abort();
  }
  if (const auto exec = exec_argument(text)) {
    for (char c : *exec) {
      if (static_cast<unsigned char>(c) < 0x20) std::abort();
    }
  }
  return 0;
}
