#include "common/DocumentData.hpp"

#include "common/Mutex.hpp"

#include <map>
#include <utility>

namespace
{

// The registry: one map and its mutex, alive until the process ends.
struct Registry
{
    Mutex mutex;
    std::map<std::uint32_t, std::shared_ptr<DocumentData>> entries GUARDED_BY(mutex);
};

Registry& registry()
{
    // Never destroyed: the kit and the shell may still deallocate during static destruction.
    static Registry* const instance = new Registry();
    return *instance;
}

} // namespace

std::shared_ptr<DocumentData> DocumentData::allocate(std::uint32_t appDocId)
{
    auto data = std::make_shared<DocumentData>();
    std::shared_ptr<DocumentData> previous;
    {
        Registry& reg = registry();
        MutexLock lock(reg.mutex);
        std::shared_ptr<DocumentData>& slot = reg.entries[appDocId];
        previous = std::exchange(slot, data);
    }
    // A replaced record, if this was its last reference, is freed here, outside the lock.
    return data;
}

std::shared_ptr<DocumentData> DocumentData::get(std::uint32_t appDocId)
{
    Registry& reg = registry();
    MutexLock lock(reg.mutex);
    return reg.entries[appDocId];
}

std::shared_ptr<DocumentData> DocumentData::tryGet(std::uint32_t appDocId)
{
    Registry& reg = registry();
    MutexLock lock(reg.mutex);
    const auto it = reg.entries.find(appDocId);
    return it == reg.entries.end() ? nullptr : it->second;
}

TVKitDocument* DocumentData::getOVKitDocument(std::uint32_t appDocId)
{
    const std::shared_ptr<DocumentData> data = tryGet(appDocId);
    return data ? data->ovKitDocument.load() : nullptr;
}

void DocumentData::deallocate(std::uint32_t appDocId)
{
    std::shared_ptr<DocumentData> removed;
    {
        Registry& reg = registry();
        MutexLock lock(reg.mutex);
        const auto it = reg.entries.find(appDocId);
        if (it == reg.entries.end())
            return;
        removed = std::move(it->second);
        reg.entries.erase(it);
    }
    // The record is freed here when nobody else holds it.
}

bool DocumentData::hasEntryForTest(std::uint32_t appDocId)
{
    Registry& reg = registry();
    MutexLock lock(reg.mutex);
    return reg.entries.count(appDocId) != 0;
}
