#pragma once

// The OS's declarations of the socket calls that have one form on both
// (getaddrinfo, freeaddrinfo, addrinfo): Winsock on Windows, POSIX elsewhere.
// Calls whose form differs sit behind platform/socket_options.h instead.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif
