// A check for code that runs in a forked child or a death-test child (header only).

#pragma once

#include <cstdio>
#include <cstdlib>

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
