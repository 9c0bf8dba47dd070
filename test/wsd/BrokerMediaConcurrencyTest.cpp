// The desktop shell's thread looks media up while the broker's thread registers them.

#include "wsd/DocumentBroker.hpp"

#include "common/DesktopPaths.hpp"

#include "test/TempFolder.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{

// One thread registers 200 descriptions under the ids 0 to 199 while the test thread keeps asking
// the same broker for their paths, until an atomic flag ends the loop. The answers given during
// the race are not checked; the last id's path and the count are compared after the join.
TEST(BrokerMediaConcurrencyTest, LookupsWhileMediaAreRegistered)
{
    testsupport::TempFolder data;
    DesktopPaths::setAppDataDirForTest(data.path());
    const auto broker = wsdtest::makeBroker("media-threads");
    broker->setJailIdForTest("jail2");
    const std::string docs = DesktopPaths::getJailDocsDir("jail2");
    ASSERT_FALSE(docs.empty());
    data.write("jails/jail2/docs/v.mp4", "video");
    const std::string url = "file://" + docs + "v.mp4";

    constexpr int Count = 200;
    std::atomic<bool> done{false};
    std::thread registering(
        [&]
        {
            for (int i = 0; i < Count; ++i)
                broker->getMedia().addEmbeddedMedia(std::to_string(i),
                                                    R"({"id":")" + std::to_string(i) +
                                                        R"(","url":")" + url + R"("})");
            done = true;
        });
    // A round asks for the 12 ids 0, 17, 34 up to 187, registered by then or not, so the results
    // are dropped.
    while (!done.load())
        for (int i = 0; i < Count; i += 17)
            static_cast<void>(broker->getMedia().getEmbeddedMediaPath(std::to_string(i), "url"));
    registering.join();
    EXPECT_EQ(docs + "v.mp4",
              broker->getMedia().getEmbeddedMediaPath(std::to_string(Count - 1), "url"));
    EXPECT_EQ(static_cast<std::size_t>(Count), broker->getMedia().getEmbeddedMediaCount());
    DesktopPaths::setAppDataDirForTest("");
}

} // namespace
