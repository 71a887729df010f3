/*
 * Linux forms of the differing socket calls, each one direct setsockopt or getsockopt on the
 * descriptor.
 */
#include "platform/socket_options.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

namespace ov {

bool force_receive_buffer(NativeSocket socket, int bytes) {
  return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0;
}

int granted_receive_buffer(NativeSocket socket) {
  int got = 0;
  socklen_t len = sizeof got;
  if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVBUF, &got, &len) != 0) return 0;
  // Halved because Linux reports double the size it set; e.g. a granted 4 MiB reads back as 8 MiB
  // and 4 MiB is returned.
  return got / 2;
}

void set_type_of_service(NativeSocket socket, int tos) {
  (void)::setsockopt(static_cast<int>(socket), IPPROTO_IP, IP_TOS, &tos, sizeof(tos));
}

bool ignore_udp_connection_reset(NativeSocket) { return true; }

const int kReceiveFullLengthFlag = MSG_TRUNC;

}  // namespace ov
