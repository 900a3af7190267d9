#pragma once

// The system's own socket headers: sockaddr_in, socklen_t, pollfd and the address calls, with
// Winsock on Windows and POSIX sockets elsewhere.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif
