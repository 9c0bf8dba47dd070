// Broken invariants of our own fail the running test.
//
// In every test program that links our libraries, a gtest listener (InvariantFailures.cpp)
// installs the handler of `Log::reportInvariantFailure`: a failed owner check or precondition,
// which the program only logs, becomes a failure of the test that is running (or of the
// program, outside any test), from whichever thread it comes. A test that breaks one on purpose
// says so with `ExpectInvariantFailures`.
#pragma once

#include "common/Log.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport
{

/// While alive, broken invariants are recorded here instead of failing the test. Scopes may
/// nest; the innermost records.
class ExpectInvariantFailures
{
public:
    ExpectInvariantFailures();
    ~ExpectInvariantFailures();
    ExpectInvariantFailures(const ExpectInvariantFailures&) = delete;
    ExpectInvariantFailures& operator=(const ExpectInvariantFailures&) = delete;

    /// The failures recorded so far, in order, each as "<text> (<file>:<line>)".
    std::vector<std::string> failures() const;
    std::size_t count() const { return failures().size(); }

    /// The handler the listener installs (any thread).
    static void onFailure(std::string_view what, const Log::SourceLocationGetter& where);

private:
    ExpectInvariantFailures* _outer;
    /// Guarded by the listener's mutex.
    std::vector<std::string> _failures;
};

} // namespace testsupport
