// Shared state of logging, shutdown flags and trace events under concurrent use.

#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "common/SigUtil.hpp"
#include "common/TraceEvent.hpp"
#include "common/TraceFile.hpp"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int Loggers = 4;
constexpr int Setters = 3;
constexpr int Rounds = 300;
} // namespace

TEST(LogConcurrencyTest, SetLevelWhileOthersLog)
{
    Log::CaptureForTest capture("trace");
    // An unknown name is stored as "fatal", which is why the valid set lists "fatal" where this
    // list has "Bogus".
    const std::vector<std::string> names = {"trace", "debug", "information", "Bogus"};
    const std::set<std::string> valid = {"trace", "debug", "information", "fatal"};

    // Counts all 4 + 3 threads, so none starts its loop before the last one has arrived. A count
    // that differs from the number of threads would hang the test or weaken the overlap.
    std::latch start(Loggers + Setters);
    std::atomic<int> badNames{0};
    std::vector<std::thread> threads;

    for (int i = 0; i < Loggers; ++i)
        threads.emplace_back(
            [&, i]
            {
                ProcUtil::setThreadName("logger_" + std::to_string(i));
                start.arrive_and_wait();
                for (int n = 0; n < Rounds; ++n)
                {
                    LOG_WRN("logger " << i << " line " << n);
                    // The trailing boolean gives the " true" or " false" that the line pattern
                    // below allows as an optional part.
                    LOG_TRC("trace " << i << " line " << n << ' ' << (n % 2 == 0));
                }
            });
    for (int i = 0; i < Setters; ++i)
        threads.emplace_back(
            [&, i]
            {
                start.arrive_and_wait();
                for (int n = 0; n < Rounds; ++n)
                {
                    // The offset i makes the setters disagree: at n = 0 they store "trace",
                    // "debug" and "information".
                    Log::setLevel(names[(i + n) % names.size()]);
                    // Another setter may have changed the level since the call above, so the name
                    // is only required to be one of the whole valid names, not the one just set.
                    if (valid.count(Log::getLevelName()) == 0)
                        ++badNames;
                    Log::setThreadLocalLogLevel(names[n % names.size()]);
                }
            });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(0, badNames.load());

    // Every line is whole and carries its own thread's name, whatever ran beside it.
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} \[ logger_(\d) \] )"
                          R"((WRN|TRC)  (logger|trace) (\d) line \d+( true| false)?)"
                          R"(\|LogConcurrencyTest\.cpp:\d+\n)");
    std::size_t warnings = 0;
    for (const std::string& raw : capture.raw())
    {
        if (raw.find(" INF  Thread ") != std::string::npos)
            continue; // the naming lines
        std::smatch match;
        ASSERT_TRUE(std::regex_match(raw, match, line)) << raw;
        // Group 1 is the digit in the thread name and group 4 the digit in the message. A
        // difference would mean that a line got another thread's prefix.
        EXPECT_EQ(match[1].str(), match[4].str()) << raw;
        warnings += match[2].str() == "WRN";
    }
    // "Bogus" gives fatal, so a warning may be dropped, but never written twice.
    EXPECT_LE(warnings, static_cast<std::size_t>(Loggers * Rounds));
}

// A thread that loaded the capture sink just before the capture ended may still write to it.
TEST(LogConcurrencyTest, CapturesEndWhileOthersLog)
{
    std::atomic<bool> stop{false};
    std::thread logger(
        [&]
        {
            while (!stop.load())
                LOG_WRN("a line while captures come and go");
        });
    for (int i = 0; i < 200; ++i)
    {
        // Each round installs and removes a capture while the other thread may be in the middle of
        // a write.
        Log::CaptureForTest capture("trace");
        LOG_WRN("inside capture " << i);
        EXPECT_GE(capture.count("inside capture " + std::to_string(i)), 1u);
    }
    // Has to come before the join, since the logging loop has no other way to end.
    stop = true;
    logger.join();
}

namespace
{
/// The polls' and the waiters' wake-ups, and the polls' count each waiter's saw (the polls are
/// woken first).
struct WakeupCounts
{
    // Atomic because the hooks run on whichever thread makes the request.
    std::atomic<int> polls{0};
    std::atomic<int> waiters{0};
    std::atomic<int> pollsSeenByWaiters{0};
};
} // namespace

TEST(SigUtilConcurrencyTest, ConcurrentRequestsWakeOnce)
{
    SigUtil::resetTerminationFlags();
    WakeupCounts counts;
    // The lambda captures nothing and reaches the counters through the context pointer, so the
    // counters have to outlive the time the hook is installed.
    const SigUtil::WakeupHook pollHook{
        [](void* context) { ++static_cast<WakeupCounts*>(context)->polls; }, &counts};
    const SigUtil::WakeupHook waiterHook{[](void* context)
                                         {
                                             auto* const c = static_cast<WakeupCounts*>(context);
                                             ++c->waiters;
                                             // Takes the polls' count at the moment the waiters
                                             // are woken. A 1 here shows that the polls' hook had
                                             // already run.
                                             c->pollsSeenByWaiters = c->polls.load();
                                         },
                                         &counts};
    // The former hooks are kept and put back at the end, because these hooks and their counters
    // are locals of the test.
    const SigUtil::WakeupHook* const previous = SigUtil::setWakeupAllPollsHook(&pollHook);
    const SigUtil::WakeupHook* const previousWaiters = SigUtil::setWakeupWaitersHook(&waiterHook);

    constexpr int Threads = 8;
    std::latch start(Threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back(
            [&]
            {
                start.arrive_and_wait();
                SigUtil::requestShutdown();
                // Holds for every thread once its own request returns, also for those that were
                // not the first to ask.
                EXPECT_TRUE(SigUtil::getShutdownRequestFlag());
            });
    for (std::thread& thread : threads)
        thread.join();
    // Eight simultaneous requests cause a single wake-up of each kind.
    EXPECT_EQ(1, counts.polls.load());
    EXPECT_EQ(1, counts.waiters.load());
    EXPECT_EQ(1, counts.pollsSeenByWaiters.load());

    // The joined threads are removed first, as the second join loop would otherwise call join on
    // threads that are no longer joinable, which throws.
    threads.clear();
    std::latch startTermination(Threads);
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back(
            [&]
            {
                startTermination.arrive_and_wait();
                SigUtil::setTerminationFlag();
            });
    for (std::thread& thread : threads)
        thread.join();
    // Unlike the shutdown request, every termination call wakes again: 1 from before plus 8 gives
    // 9.
    EXPECT_EQ(1 + Threads, counts.polls.load());
    EXPECT_EQ(1 + Threads, counts.waiters.load());
    EXPECT_EQ(2, SigUtil::resetTerminationFlags());

    SigUtil::setWakeupAllPollsHook(previous);
    SigUtil::setWakeupWaitersHook(previousWaiters);
}

TEST(TraceEventConcurrencyTest, ZonesOfManyThreadsGiveWholeRecords)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    // The stream grows its own buffer. The pointer and the size are reliable only after a flush or
    // close, and the buffer is the caller's to free.
    std::FILE* file = open_memstream(&buffer, &size);
    ASSERT_NE(nullptr, file);
    std::FILE* previous = TraceFile::setTraceEventFile(file);

    constexpr int Threads = 4;
    constexpr int Zones = 200;
    std::latch start(Threads);
    std::vector<std::thread> threads;
    TraceEvent::startRecording();
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back(
            [&, i]
            {
                TraceEvent::startRecording(); // resets this thread's depth
                ProcUtil::setThreadName("zone_" + std::to_string(i));
                start.arrive_and_wait();
                for (int n = 0; n < Zones; ++n)
                {
                    // The two zones nest and end in reverse order at the closing brace, so each
                    // round yields an inner and an outer record.
                    ProfileZone outer("outer", "{\"n\":" + std::to_string(n) + '}');
                    ProfileZone inner("inner");
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    TraceEvent::stopRecording();

    // The former file goes back before this one is closed, so that trace output has no closed
    // stream to go to.
    TraceFile::setTraceEventFile(previous);
    std::fclose(file);
    const std::string text(buffer, size);
    std::free(buffer);

    std::size_t records = 0;
    std::size_t start_ = 0;
    while (start_ < text.size())
    {
        // Each record ends in ",\n". The piece before it is parsed on its own, so records of two
        // threads mixed together would fail as JSON.
        const std::size_t end = text.find(",\n", start_);
        ASSERT_NE(std::string::npos, end);
        EXPECT_NO_THROW(Poco::JSON::Parser().parse(text.substr(start_, end - start_)))
            << text.substr(start_, end - start_);
        ++records;
        start_ = end + 2;
    }
    // Each thread gives 2 * 200 zone records and one from its set-up, so 4 * 401 = 1604.
    EXPECT_EQ(static_cast<std::size_t>(Threads * (2 * Zones + 1)), records);
}
