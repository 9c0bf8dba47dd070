// Test support for the kit document and its sessions: the tools of KitTestTools.hpp (the
// stand-in engine, documents, a kit driven by the test's thread against a fake server peer)
// with the checks of a test, and the fixture of a test with a kit of its own.
#pragma once

#include "KitTestTools.hpp"

#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "kit/ChildSession.hpp"
#include "test/kit/ReferenceDecoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace kittest
{

/// The connection of a test: a kit poll that outlives its connection fails the test.
class KitHarness : public KitConnection
{
public:
    using KitConnection::KitConnection;
    ~KitHarness() { EXPECT_TRUE(close()) << "the kit poll outlived its connection"; }
};

/// Drives the kit and feeds its tile replies to `page` until `count` tiles arrived; the tiles
/// as they arrived, by position.
inline std::map<std::pair<int, int>, ReferencePage::Tile>
receiveTiles(KitHarness& kit, ReferencePage& page, std::size_t count)
{
    std::map<std::pair<int, int>, ReferencePage::Tile> received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (received.size() < count && std::chrono::steady_clock::now() < deadline)
    {
        kit.pump(1);
        for (const std::string& frame : kit.takeFrames())
        {
            if (frame.rfind("tilecombine:", 0) != 0 && frame.rfind("tile:", 0) != 0)
                continue;
            EXPECT_TRUE(page.feedMessage(frame.data(), frame.size())) << page.lastError();
            for (const ReferencePage::Tile& tile : page.lastTiles())
                received[{tile.key.x, tile.key.y}] = tile;
        }
    }
    EXPECT_EQ(count, received.size()) << "tiles missing";
    return received;
}

/// A test with a kit of its own, connected to a fake server peer, and a document file to load.
class KitSessionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _kit = engine().makeKit();
        _harness = std::make_unique<KitHarness>(_kit);
    }

    void TearDown() override { _harness.reset(); }

    KitHarness& kit() { return *_harness; }
    std::string docKey() const { return Uri::encode(_file.url()); }
    std::shared_ptr<Document> doc() { return kit().document(); }
    std::shared_ptr<ChildSession> session(const std::string& id) { return doc()->findSession(id); }
    TVKitDocument* engineDocument() { return doc()->getOVKitDocument().get(); }

    std::shared_ptr<TVKit> _kit;
    TempDocument _file;
    std::unique_ptr<KitHarness> _harness;
};

} // namespace kittest
