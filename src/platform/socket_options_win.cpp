/*
 * Windows forms of the differing socket calls, made through Winsock on the SOCKET handle, with
 * option values passed as char pointers as Winsock declares them.
 */
#include "platform/socket_options.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

namespace ov {

// Windows has no way past the receive buffer cap: SO_RCVBUF is granted as asked.
bool force_receive_buffer(NativeSocket, int) { return false; }

int granted_receive_buffer(NativeSocket socket) {
  int got = 0;
  int len = sizeof got;
  if (::getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&got), &len) != 0) {
    return 0;
  }
  // Returned as reported, with no halving as on Linux.
  return got;
}

void set_type_of_service(NativeSocket socket, int tos) {
  const DWORD value = static_cast<DWORD>(tos);
  (void)::setsockopt(static_cast<SOCKET>(socket), IPPROTO_IP, IP_TOS, reinterpret_cast<const char*>(&value),
                     sizeof value);
}

// FALSE as the input of SIO_UDP_CONNRESET turns the reset report off; the result is true only when
// WSAIoctl succeeds.
bool ignore_udp_connection_reset(NativeSocket socket) {
  BOOL report = FALSE;
  DWORD returned = 0;
  return ::WSAIoctl(static_cast<SOCKET>(socket), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned,
                    nullptr, nullptr) == 0;
}

const int kReceiveFullLengthFlag = 0;

}  // namespace ov
