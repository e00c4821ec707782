// Start-up: the operator's two answers and the one connection.
#pragma once

// The answers taken when the operator's answer is empty. The address is chosen at build time.
extern const char* const kDefaultAddress;
extern const char* const kDefaultPort;

// Asks for the board's address and port, creates tcp with the status handler attached and
// makes one connection attempt. Returns whatever its outcome; ends the process (status 0)
// only when something other than a socket failure escapes the attempt.
void InitializeComm();
