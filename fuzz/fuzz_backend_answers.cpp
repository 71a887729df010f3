// Backend answers: the first two bytes are the HTTP status, the rest the body.
// Every reader must return a record (never throw, crash or hang).
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/backend_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  ov::ui::HttpResponse answer;
  answer.status = (data[0] << 8 | data[1]) % 1000;
  answer.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  (void)ov::ui::read_login_answer(answer);
  (void)ov::ui::read_register_answer(answer);
  (void)ov::ui::read_me_answer(answer);
  (void)ov::ui::read_server_list_answer(answer);
  (void)ov::ui::read_create_session_answer(answer);
  (void)ov::ui::read_active_session_answer(answer);
  auto info = ov::ui::read_connect_info_answer(answer);
  if (info.ok && (info.port < 1 || info.control_port < 1 || info.fps < 1 || info.fps > 240 ||
                  info.bitrate < 1 || info.bitrate > 1000000))
    __builtin_trap();
  (void)ov::ui::read_ice_candidate_answer(answer);
  return 0;
}
