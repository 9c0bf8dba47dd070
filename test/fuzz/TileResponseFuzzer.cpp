// Slices arbitrary kit tile responses ("tile:", "tilecombine:", "tilegone:") into a broker's tile
// cache: no slice may reach past the message, nothing may throw out of the broker, and the cache
// must stay consistent.
//
// Input: one selector byte (which response word), then the rest of the message.

#include "common/Message.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/TileCache.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{

const char* const Words[] = {"tile: ", "tilecombine: ", "tilegone: ",
                             ("tilecombine: nviewid=0 part=0 width=256 height=256 tileposx=0,3840 "
                              "tileposy=0,0 tilewidth=3840 tileheight=3840 ver=1,1 wid=5,6 ")};

DocumentBroker& broker()
{
    static const std::shared_ptr<DocumentBroker> instance = []
    {
        const std::string uri = "file:///tmp/fuzz-tiles.odt";
        auto made = std::make_shared<DocumentBroker>(DocumentBroker::ChildType::Interactive, uri,
                                                     Poco::URI(uri), "fuzz-tiles", "", 1);
        made->setTileCacheForTest(
            std::make_unique<TileCache>(uri, std::chrono::system_clock::time_point(), false));
        return made;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string text = Words[data[0] % (sizeof(Words) / sizeof(Words[0]))];
    text.append(reinterpret_cast<const char*>(data) + 1, size - 1);

    DocumentBroker& docBroker = broker();
    docBroker.handleInput(std::make_shared<Message>(text, Message::Dir::In));

    TileCache& cache = *docBroker.getTileCache();
    if (!cache.checkIndexForTest())
        std::abort();
    if (cache.getTileCount() > 64)
        cache.clear();
    return 0;
}
