/*
 * Emulated sockets: in-process, message-preserving connections with calls
 * shaped like the POSIX socket calls.
 *
 * Every connection inside the process (editor page to server, kit to server,
 * each poll's wake-up pipe) runs over these. A descriptor is a non-negative int;
 * descriptor d names side d % 2 of pair d / 2. Side 0 is the socket made by
 * fakeSocketSocket() (or the first end of a pipe), side 1 the end returned by
 * fakeSocketAccept4() (or the second end of a pipe), so an accepted descriptor is
 * always its connector's descriptor + 1. Descriptors are never reused for the
 * life of the process, also after both sides are closed.
 *
 * One write is one packet and one read returns one whole packet, so a protocol
 * message always travels as exactly one packet and needs no framing.
 *
 * Errors: -1 with errno set to the host's <errno.h> value. Poll bits are the
 * host's <poll.h> bits; POLLIN, POLLRDNORM and POLLRDBAND all ask for "readable"
 * and readability is reported as POLLIN.
 *
 * Threads: any thread may call any function. One process-wide lock serialises
 * every call; the blocking calls (connect, accept, poll, wait-any) release it
 * while they wait. No function throws.
 *
 * The descriptors are not kernel descriptors: never pass them to close(2),
 * poll(2) or read(2), and never pass kernel descriptors here.
 */

#ifndef TARVELDESK_NET_FAKESOCKET_H
#define TARVELDESK_NET_FAKESOCKET_H

#include <poll.h>
#include <stddef.h>
#include <sys/types.h>

/* The program exports this interface (default visibility) for the modules it loads. */
#define FAKESOCKET_API __attribute__((visibility("default")))

#ifdef __cplusplus
#include <string>

/*
 * The logging callback: receives one emulated-socket log line (no line feed).
 * It runs with the emulated sockets' lock held, so it must not call any function
 * of this interface; the line is only valid during the call. An exception it
 * throws is swallowed and the line dropped. (C++ only: the line is a std::string.)
 */
typedef void (*FakeSocketLogCallback)(const std::string& line);

extern "C"
{

    /*
     * Installs the logging callback; null removes it. Meant to be called once at
     * start, before other threads use the sockets (the pointer is stored without the
     * lock, atomically). Lines are only produced when the environment variable
     * FAKESOCKET_LOG is non-empty at the first socket creation; when
     * FAKESOCKET_LOG_ALWAYS_STDERR is present (any value) at the first line, every
     * line goes to standard error as "<thread id>:<line>" and the callback is never
     * called.
     */
    FAKESOCKET_API void fakeSocketSetLoggingCallback(FakeSocketLogCallback callback) noexcept;
#endif /* __cplusplus */

#ifdef __cplusplus
#define FAKESOCKET_NOEXCEPT noexcept
#else
#define FAKESOCKET_NOEXCEPT
#endif

    /*
     * Makes a new unconnected socket (side 0 of a new pair).
     * Returns its descriptor, or -1 with ENOMEM.
     */
    FAKESOCKET_API int fakeSocketSocket(void) FAKESOCKET_NOEXCEPT;

    /*
     * Makes a new, already connected pair and stores its descriptors (2i, 2i+1) in
     * pipefd[0] and pipefd[1] (caller-owned array of two ints).
     * Returns 0, or -1 with EFAULT (pipefd null) or ENOMEM; on failure pipefd is
     * untouched.
     */
    FAKESOCKET_API int fakeSocketPipe2(int pipefd[2]) FAKESOCKET_NOEXCEPT;

    /*
     * Makes an unconnected socket listen for connections.
     * Returns 0, or -1 with EBADF (unknown or closed descriptor), EISCONN (odd
     * descriptor, or a connected socket) or EIO (already listening).
     */
    FAKESOCKET_API int fakeSocketListen(int fd) FAKESOCKET_NOEXCEPT;

    /*
     * Connects socket fd to the listening socket listenFd. Blocks until an accept
     * has taken the connection (a listener holds one pending connection; further
     * connectors queue in no particular order).
     * Returns 0 once accepted; then fd + 1 is the accepting side's descriptor.
     * Fails with -1 and EBADF (either descriptor unknown, both in one pair, fd not
     * open, or fd closed while connecting), EISCONN (an odd descriptor, or fd already
     * connected or listening), EALREADY (fd is being connected by another thread) or
     * ECONNREFUSED (listenFd does not listen, or is closed before accepting fd).
     */
    FAKESOCKET_API int fakeSocketConnect(int fd, int listenFd) FAKESOCKET_NOEXCEPT;

    /*
     * Accepts a connection on the listening socket fd. Blocks until a connector is
     * pending, so accept only after a poll reported POLLIN on fd.
     * Returns the accepted descriptor (the connector's + 1), or -1 with EBADF
     * (unknown descriptor), EISCONN (odd descriptor) or EIO (not listening, or the
     * listener was closed while waiting).
     */
    FAKESOCKET_API int fakeSocketAccept4(int fd) FAKESOCKET_NOEXCEPT;

    /*
     * Returns the descriptor of the other side of fd's pair, -1 when that side is not
     * open (not accepted yet, or closed), or -1 with EBADF for an unknown descriptor.
     */
    FAKESOCKET_API int fakeSocketPeer(int fd) FAKESOCKET_NOEXCEPT;

    /*
     * Waits for events on the nfds entries of fds (caller-owned; only revents is
     * written). Per entry: POLLNVAL alone for an unknown or closed descriptor;
     * POLLIN when a read was asked for and a read would not fail with EAGAIN (or a
     * listener has a pending connector); POLLOUT when asked for and the peer is open
     * and not shut down; POLLHUP, asked for or not, when the peer has shut down.
     * timeout (ms): 0 checks once, negative waits without limit, positive waits until
     * the steady-clock deadline.
     * Returns the number of entries with non-zero revents (POLLNVAL entries
     * included), 0 on time-out, or -1 with EINVAL (nfds negative) or EFAULT (fds null
     * with nfds > 0).
     */
    FAKESOCKET_API int fakeSocketPoll(struct pollfd* fds, int nfds,
                                      int timeout) FAKESOCKET_NOEXCEPT;

    /*
     * Sleeps until any socket of the process has something for its owner: a queued
     * packet, a pending connector on a listener, or a peer that went away (reported
     * once per side, until data arrives). timeout (microseconds): 0 returns at once
     * without looking, negative waits without limit, positive until the deadline.
     */
    FAKESOCKET_API void fakeSocketWaitAny(int timeout) FAKESOCKET_NOEXCEPT;

    /*
     * Returns the length of the next packet on fd (0 when the socket is readable but
     * nothing is queued, e.g. at end of stream), or -1 with EBADF (unknown
     * descriptor) or EAGAIN (not readable). Size a buffer with it, then read.
     */
    FAKESOCKET_API ssize_t fakeSocketAvailableDataLength(int fd) FAKESOCKET_NOEXCEPT;

    /*
     * Reads the next packet of fd whole into buf (caller-owned, nbytes capacity).
     * Returns the packet's length (0 for an empty packet, and at end of stream: after
     * the peer closed or shut down and the queue is drained, or after fd's own
     * shutdown), or -1 with EBADF (unknown or closed descriptor), EFAULT (buf null
     * with nbytes > 0) or EAGAIN (nothing to read, or nbytes smaller than the next
     * packet, which then stays queued).
     */
    FAKESOCKET_API ssize_t fakeSocketRead(int fd, void* buf, size_t nbytes) FAKESOCKET_NOEXCEPT;

    /*
     * Sends the nbytes at buf (caller-owned, copied before return) as one packet;
     * zero bytes make an empty packet.
     * Returns nbytes, or -1 with EBADF (unknown or closed descriptor), EPIPE (fd shut
     * down, or its peer closed), EFAULT (buf null with nbytes > 0), EINVAL (nbytes
     * above SSIZE_MAX) or ENOMEM.
     */
    FAKESOCKET_API ssize_t fakeSocketWrite(int fd, const void* buf,
                                           size_t nbytes) FAKESOCKET_NOEXCEPT;

    /*
     * Shuts fd down in both directions: its reads return 0 and its writes fail with
     * EPIPE; its peer reads what is queued, then end of stream, and polls POLLHUP.
     * Returns 0, or -1 with EBADF (unknown or closed descriptor) or ENOTCONN (the
     * peer is not open).
     */
    FAKESOCKET_API int fakeSocketShutdown(int fd) FAKESOCKET_NOEXCEPT;

    /*
     * Closes fd for good: packets queued for it are discarded, its peer reads what is
     * queued, then end of stream. Closing a listener refuses its pending and queued
     * connectors (ECONNREFUSED) and fails its blocked accepts (EIO).
     * Returns 0, or -1 with EBADF (unknown or already closed descriptor).
     */
    FAKESOCKET_API int fakeSocketClose(int fd) FAKESOCKET_NOEXCEPT;

    /* Writes the table of open sockets to the log (nothing when logging is off). */
    FAKESOCKET_API void fakeSocketDumpState(void) FAKESOCKET_NOEXCEPT;

    /* ---- implementation details ---------------------------------------------- */

    /*
     * Test-only: the number of threads currently blocked inside connect, accept,
     * poll or wait-any, so tests can wait for a thread to be parked instead of
     * sleeping. Returns 0 on any internal failure.
     */
    FAKESOCKET_API int fakeSocketWaitingThreadsForTest(void) FAKESOCKET_NOEXCEPT;

    /*
     * Test-only: the number of pairs the table still holds in memory (a pair whose two sides
     * were opened and closed is freed; its descriptors are never reused). Returns -1 on any
     * internal failure.
     */
    FAKESOCKET_API long fakeSocketPairsHeldForTest(void) FAKESOCKET_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TARVELDESK_NET_FAKESOCKET_H */
