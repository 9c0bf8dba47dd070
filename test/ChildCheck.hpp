// Code that runs in a forked child or a death-test child: a check that reports itself, and a
// child killed at a random point of its work (header only).

#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

// Inside a forked or death-test child gtest assertions don't reach the parent, so a failed
// check prints itself and ends the child with a non-zero status.
#define CHILD_CHECK(cond)                                                                          \
    do                                                                                             \
    {                                                                                              \
        if (!(cond))                                                                               \
        {                                                                                          \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);                \
            std::fflush(stderr);                                                                   \
            std::_Exit(1);                                                                         \
        }                                                                                          \
    } while (false)

namespace testsupport
{

/// Forks a child that runs `work`, which calls `started` once it is under way and never returns;
/// waits for that, lets the child go on for `delay` more, then kills it with SIGKILL and reaps
/// it. True when the kill ended the child; false when it ended otherwise (a failed CHILD_CHECK)
/// or could not be started.
inline bool killChildAfter(const std::function<void(const std::function<void()>& started)>& work,
                           std::chrono::microseconds delay)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(pipe[0]);
        work([&pipe] { CHILD_CHECK(::write(pipe[1], "s", 1) == 1); });
        std::_Exit(2);
    }
    ::close(pipe[1]);
    char byte;
    const bool started = child > 0 && ::read(pipe[0], &byte, 1) == 1;
    ::close(pipe[0]);
    if (child < 0)
        return false;

    // Spin rather than sleep: the point of the kill is what matters, not the waiting.
    const auto until = std::chrono::steady_clock::now() + delay;
    while (started && std::chrono::steady_clock::now() < until)
    {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return false;
    return started && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace testsupport
