// The version store and the recovered-documents registry used from several threads at once.

#include "common/Log.hpp"
#include "common/RecoveredDocuments.hpp"
#include "common/VersionStore.hpp"

#include "test/WaitFor.hpp"
#include "test/common/VersionStoreTestSupport.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace testsupport;
using versioning::SnapshotResult;

// --- Background snapshots --------------------------------------------------------------------

/// Holds the first background copy until the test lets it go.
class HeldCopy
{
public:
    // The callback holds this object's address and runs on the thread that makes the copy, so the
    // object has to stay where it is until the destructor has taken the callback away.
    HeldCopy()
    {
        versioning::setSyncPointForTest(
            [this](std::string_view point)
            {
                if (point != "copying")
                    return;
                std::unique_lock<std::mutex> lock(_mutex);
                // Only the copy that brings the count to 1 waits. The wait gives up the mutex, so
                // waitForFirstCopy() and release() can still take it. Later copies are counted and
                // pass straight through.
                if (++_copies == 1)
                    _changed.wait(lock, [this] { return _released; });
            });
    }
    ~HeldCopy() { versioning::setSyncPointForTest({}); }

    // The callback raises the count without notifying _changed, so the count is checked through
    // waitFor() instead of by a wait on the condition variable.
    bool waitForFirstCopy()
    {
        return testsupport::waitFor(
            [this]
            {
                const std::lock_guard<std::mutex> lock(_mutex);
                return _copies == 1;
            });
    }
    void release()
    {
        // The flag changes under the mutex, so the waiting copy cannot miss it between testing its
        // predicate and going to sleep.
        const std::lock_guard<std::mutex> lock(_mutex);
        _released = true;
        _changed.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _copies = 0;
    bool _released = false;
};

struct RepeatCase
{
    const char* name;
    std::vector<bool> forces; ///< of the requests made during the run
    int runs;                 ///< snapshotSync runs in all
    // Versions listed once all runs have ended.
    std::size_t versions;
};

class BackgroundSnapshotTest : public VersionStoreTest,
                               public testing::WithParamInterface<RepeatCase>
{
};

TEST_P(BackgroundSnapshotTest, RequestsDuringARunCollapseIntoOne)
{
    const RepeatCase& c = GetParam();
    const std::string path = document("a.odt", "first");
    // Each run reads the clock once. The further run finds the file changed: forced, it stores
    // it; unforced, it finds the first version too recent.
    std::atomic<int> clockReads{0};
    // The clock is both counter and trigger: its second read, made by the further run, rewrites
    // the file. It returns the same time on each read, so to an unforced run the first version has
    // no age at all.
    versioning::setClockForTest(
        [this, &clockReads]
        {
            if (++clockReads == 2)
                _temp.write("docs/a.odt", "changed");
            return Start;
        });

    HeldCopy held;
    versioning::snapshot(path, true);
    // The first run must be inside its copy before the requests are made; otherwise they could
    // come before it or start runs of their own.
    ASSERT_TRUE(held.waitForFirstCopy());
    for (const bool force : c.forces)
        versioning::snapshot(path, force);
    held.release();

    // The clock callback refers to locals of this test and the counts are final only when the last
    // run is over, so both need this wait.
    ASSERT_TRUE(testsupport::waitFor([] { return versioning::backgroundSnapshotsForTest() == 0; }));
    EXPECT_EQ(c.runs, clockReads.load());
    EXPECT_EQ(c.versions, versioning::listVersions(path).size());
}

// Three requests make one further run, hence 1 + 1 = 2 runs. In the last case the forced request
// is neither first nor last: one force among those collapsed is enough, and "changed" becomes the
// second version.
INSTANTIATE_TEST_SUITE_P(Requests, BackgroundSnapshotTest,
                         testing::Values(RepeatCase{"NoneDuringTheRun", {}, 1, 1},
                                         RepeatCase{"ThreeUnforced", {false, false, false}, 2, 1},
                                         RepeatCase{
                                             "OneOfThreeForced", {false, true, false}, 2, 2}),
                         testsupport::ByName());

TEST_F(VersionStoreTest, SourceRewrittenDuringTheCopyStoresNothing)
{
    // The writer keeps size and whole second: only the nanoseconds tell the change.
    const std::string path = document("a.odt", "state 0");
    // "state 0", "state 1" and "state 2" are all 7 bytes long and the second stays fixed, so the
    // rewrites differ in time only by 500, 501 and 502 nanoseconds.
    const struct timespec initial[2] = {{1714559400, 500}, {1714559400, 500}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), initial, 0));

    std::mutex mutex;
    std::condition_variable changed;
    int requested = 0;
    int written = 0;
    bool stop = false;
    std::thread writer(
        [&]
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!stop)
            {
                // Comparing the two counters, instead of relying on the notification, also catches
                // a request made before this thread began to wait.
                changed.wait(lock, [&] { return stop || requested > written; });
                if (stop)
                    break;
                // The count goes up before the file is written, but the mutex is held until the
                // next wait, so the copying thread sees the new count only when content and times
                // are both in place.
                ++written;
                _temp.write("docs/a.odt", "state " + std::to_string(written));
                const struct timespec times[2] = {{1714559400, 500 + written},
                                                  {1714559400, 500 + written}};
                ::utimensat(AT_FDCWD, path.c_str(), times, 0);
                changed.notify_all();
            }
        });
    versioning::setSyncPointForTest(
        [&](std::string_view point)
        {
            if (point != "copied")
                return;
            // Each attempt asks for one rewrite and stays here until it is done, so each finds its
            // source changed after the copy.
            std::unique_lock<std::mutex> lock(mutex);
            const int wanted = ++requested;
            changed.notify_all();
            changed.wait(lock, [&] { return written >= wanted; });
        });

    Log::CaptureForTest capture(Log::Level::Warning);
    EXPECT_EQ(SnapshotResult::Failed, versioning::snapshotSync(path, true));
    // The callback goes before the writer is stopped: it uses the locals above, and with the
    // writer gone nobody would answer its request.
    versioning::setSyncPointForTest({});
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        changed.notify_all();
    }
    writer.join();

    // One rewrite for each attempt: the first is retried, the second gives up. Neither may leave a
    // version or a file in the store.
    EXPECT_EQ(2, written);
    EXPECT_TRUE(versioning::listVersions(path).empty());
    EXPECT_TRUE(storeFiles().empty());
    EXPECT_EQ(
        (std::vector<std::string>{"VersionStore: [" + path + "] changed while copying; retrying",
                                  "VersionStore: [" + path + "] changed while copying; giving up",
                                  "VersionStore: failed to snapshot [" + path + "]"}),
        capture.messages());
}

// --- Many documents at once ------------------------------------------------------------------

TEST_F(VersionStoreTest, SnapshotsOfManyDocumentsAtOnceKeepTheCountRight)
{
    // Copies run without the store mutex: the counts must still add up.
    configure([](versioning::Config& c) { c.maxStoreSize = 400; });
    // The texts of all rounds come to 4 * (10 * 17 + 10 * 18) = 1400 bytes against a limit of 400,
    // so old versions have to go while other threads are still adding new ones.
    constexpr int Writers = 4;
    constexpr int Rounds = 20;
    std::vector<std::string> paths;
    for (int w = 0; w < Writers; ++w)
        paths.push_back(document("doc" + std::to_string(w) + ".odt", "start"));

    std::atomic<bool> done{false};
    // The results are dropped on purpose: the reader is there to list and measure while the
    // writers change the store.
    std::thread reader(
        [&]
        {
            while (!done)
            {
                for (const std::string& path : paths)
                    versioning::listVersions(path);
                versioning::getStoreSize();
            }
        });
    std::vector<std::thread> writers;
    // The writer's number is captured by value, since the loop changes w while the threads run.
    for (int w = 0; w < Writers; ++w)
        writers.emplace_back(
            [&, w]
            {
                for (int r = 0; r < Rounds; ++r)
                {
                    _temp.write("docs/doc" + std::to_string(w) + ".odt",
                                "round " + std::to_string(r) + std::string(10, 'x'));
                    // A neighbour's background snapshot may have taken this content first.
                    const SnapshotResult result = versioning::snapshotSync(paths[w], true);
                    // Each file is rewritten only by its own thread, which then waits for its
                    // snapshot, so the source holds still during this copy and Failed is not an
                    // acceptable result.
                    EXPECT_TRUE(result == SnapshotResult::Created ||
                                result == SnapshotResult::Unchanged);
                    // The neighbour's file may be rewritten at this very moment. The last writer
                    // wraps round to the first: (3 + 1) % 4 = 0.
                    versioning::snapshot(paths[(w + 1) % Writers], false);
                }
            });
    for (std::thread& writer : writers)
        writer.join();
    done = true;
    reader.join();
    // Joining the writers does not end the background snapshots they asked for; the sum and the
    // size can be compared only when those are over too.
    ASSERT_TRUE(testsupport::waitFor([] { return versioning::backgroundSnapshotsForTest() == 0; }));

    std::uint64_t bytes = 0;
    for (const std::string& path : paths)
        for (const versioning::VersionInfo& version : versioning::listVersions(path))
            bytes += version.size;
    EXPECT_EQ(bytes, versioning::getStoreSize());
    EXPECT_LE(bytes, 400u);
}

TEST(RecoveredRegistryConcurrencyTest, BrokersAndTheShellShareTheRegistry)
{
    // The registry is shared by the whole process, so entries left by another test would spoil the
    // final count.
    RecoveredDocuments::Registry::clearForTest();
    constexpr int Threads = 4;
    constexpr int Documents = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(
            [t]
            {
                for (int d = 0; d < Documents; ++d)
                {
                    const RecoveredDocuments::Document document{
                        "", "/backup/" + std::to_string(t) + "-" + std::to_string(d) + ".odt", ""};
                    RecoveredDocuments::Registry::add(document);
                    // Thread and document number make each path unique, so no other thread can
                    // remove or replace this entry between add and find.
                    EXPECT_EQ(document, RecoveredDocuments::Registry::find(document.copyPath));
                    if (d % 2 == 0)
                        RecoveredDocuments::Registry::remove(document);
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    // Each thread removes its 100 even-numbered documents and keeps the 100 odd ones: 4 * 200 / 2
    // = 400 remain.
    EXPECT_EQ(std::size_t(Threads * Documents / 2), RecoveredDocuments::Registry::size());
    RecoveredDocuments::Registry::clearForTest();
}

} // namespace
