#pragma once
#include <cstdint>

namespace ov {

// Socket calls whose form differs between the OSes, made on a socket's native
// handle (a file descriptor on Linux, a SOCKET on Windows, both carried as
// NativeSocket). The OS's socket declarations for calls that are the same on
// both (getaddrinfo) come from platform/socket_api.h.
using NativeSocket = std::uintptr_t;

// Asks for `bytes` of receive buffer past the system's ordinary cap, where the
// process may (Linux: SO_RCVBUFFORCE). False when refused or not available:
// the caller then asks with the ordinary option.
bool force_receive_buffer(NativeSocket socket, int bytes);

// The receive buffer the system granted, in the caller's units (Linux reports
// twice what was asked for, to cover its bookkeeping); 0 when unknown.
int granted_receive_buffer(NativeSocket socket);

// Sets the IPv4 type-of-service byte of outgoing datagrams; best effort.
void set_type_of_service(NativeSocket socket, int tos);

// Stops an ICMP port-unreachable from failing the next receives of an
// unconnected UDP socket (Windows: SIO_UDP_CONNRESET off). True when done or
// when the system never does it (Linux).
bool ignore_udp_connection_reset(NativeSocket socket);

// Receive flag that makes a datagram longer than the buffer report its own
// length (Linux: MSG_TRUNC). 0 where the system reports such a datagram with
// the message_size error instead (Windows).
extern const int kReceiveFullLengthFlag;

}  // namespace ov
