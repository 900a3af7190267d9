#pragma once

// The account of a Windows process, which the services for sockets, the program's instance and
// the data folder share.

#include <vector>
#include <windows.h>

/// The TOKEN_USER of a process (its SID at TOKEN_USER::User.Sid); empty when it cannot be read.
std::vector<char> ProcessUser(HANDLE process);
