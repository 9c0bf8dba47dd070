// The shell's logging callback for the emulated sockets.
//
// Installed once at start with fakeSocketSetLoggingCallback (net/FakeSocket.h). It runs with
// the emulated sockets' table lock held, so it never calls an emulated-socket function.
#pragma once

#include <string>

/// Writes one emulated-socket log line (no line feed) as one TRC log line, with no source location,
/// when trace logging is on; does nothing otherwise. Any thread; never throws.
void fakeSocketLogCallback(const std::string& line) noexcept;
