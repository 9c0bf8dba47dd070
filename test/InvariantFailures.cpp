// The gtest listener that turns broken invariants into test failures; see InvariantFailures.hpp.

#include "test/InvariantFailures.hpp"

#include "common/Mutex.hpp"

#include <gtest/gtest.h>

namespace testsupport
{

namespace
{

/// The innermost live expectation, under one mutex. Never destroyed: a thread that outlives
/// the tests may still report.
struct Expectations
{
    Mutex mutex;
    ExpectInvariantFailures* innermost GUARDED_BY(mutex) = nullptr;
};

Expectations& expectations()
{
    static Expectations* const instance = new Expectations();
    return *instance;
}

class InvariantFailureListener final : public ::testing::EmptyTestEventListener
{
    void OnTestProgramStart(const ::testing::UnitTest&) override
    {
        Log::setInvariantFailureHandlerForTest(&ExpectInvariantFailures::onFailure);
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override
    {
        Log::setInvariantFailureHandlerForTest(nullptr);
    }
};

// Every test program that links this object gets the listener before its tests start.
const bool listenerInstalled = []
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new InvariantFailureListener);
    return true;
}();

} // namespace

ExpectInvariantFailures::ExpectInvariantFailures()
{
    Expectations& e = expectations();
    MutexLock lock(e.mutex);
    _outer = e.innermost;
    e.innermost = this;
}

ExpectInvariantFailures::~ExpectInvariantFailures()
{
    Expectations& e = expectations();
    MutexLock lock(e.mutex);
    e.innermost = _outer;
}

std::vector<std::string> ExpectInvariantFailures::failures() const
{
    Expectations& e = expectations();
    MutexLock lock(e.mutex);
    return _failures;
}

void ExpectInvariantFailures::onFailure(std::string_view what,
                                        const Log::SourceLocationGetter& where)
{
    {
        Expectations& e = expectations();
        MutexLock lock(e.mutex);
        if (e.innermost != nullptr)
        {
            e.innermost->_failures.push_back(std::string(what) + " (" +
                                             std::string(Log::fileBaseName(where.fileName)) + ':' +
                                             std::to_string(where.line) + ')');
            return;
        }
    }
    ADD_FAILURE_AT(where.fileName, static_cast<int>(where.line)) << "Broken invariant: " << what;
}

} // namespace testsupport
