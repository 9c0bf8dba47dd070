// Small helpers shared by the network core's sources (not a public interface).
//
// Every log line about a socket or a protocol handler starts with "#<fd>: "; these macros add
// that prefix for the object whose `getFD()` is in scope. Nothing is evaluated when the level
// is off (they expand to the LOG_* macros of common/Log.hpp).
#pragma once

#include "common/Log.hpp"

#include <poll.h>

#define LOG_TRC_S(X) LOG_TRC('#' << getFD() << ": " << X)
#define LOG_DBG_S(X) LOG_DBG('#' << getFD() << ": " << X)
#define LOG_INF_S(X) LOG_INF('#' << getFD() << ": " << X)
#define LOG_WRN_S(X) LOG_WRN('#' << getFD() << ": " << X)
#define LOG_ERR_S(X) LOG_ERR('#' << getFD() << ": " << X)
#define LOG_TRC_S_LOC(CALLER, X) LOG_TRC_LOC(CALLER, '#' << getFD() << ": " << X)

namespace net
{
/// The poll bits that ask for, or report, readable input. The host's POLLIN alone is what
/// readiness is reported as; the band bits are accepted as the same request.
constexpr int PollInMask = POLLIN | POLLRDNORM | POLLRDBAND;

/// The poll bits that say the connection is gone.
constexpr int PollHangupMask = POLLERR | POLLHUP | POLLNVAL;
} // namespace net
