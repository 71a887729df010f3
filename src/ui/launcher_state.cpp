#include "ui/launcher_state.h"

namespace ov::ui {

void LauncherState::set_host(std::string_view text) {
  if (text.size() <= kHostMaxLength) {
    host.assign(text);
    return;
  }
  // When the byte after the cut continues a UTF-8 sequence, cut before that
  // sequence's lead byte instead.
  size_t len = kHostMaxLength;
  while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
  host.assign(text.substr(0, len));
}

}  // namespace ov::ui
