// When a document trims the engine's memory (see kit/MemoryTrim.hpp).

#include "kit/MemoryTrim.hpp"

#include "common/Log.hpp"
#include "kit/TVKitWrapper.hpp"

void MemoryTrim::trimCaches(TVKit* kit, TimePoint now)
{
    LOG_DBG("Trimming Core caches");
    ovkit::trimMemory(kit, 1024);
    _lastMemTrimTime = now;
}

void MemoryTrim::trimAll(TVKit* kit)
{
    ovkit::trimMemory(kit, 4096);
}
