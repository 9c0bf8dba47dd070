// The naming service (namingserviceov.so): a directory of objects by name, one per instance.
// Names are exact UTF-16 texts.
//
// Threads: any thread; one mutex makes look-up, registration and revocation atomic. An object
// that registration replaces or revocation removes is released after the mutex, so that its
// release may call the service again.

#include "platform/kemo/api/Core.hpp"
#include "stoc/source/ServiceInfo.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

using kemopp::Reference;
using kvt::UString;
using tzn::kemo::XInterface;

namespace stoc_namingservice
{

class NamingService_Impl // NOLINT(readability-identifier-naming): the engine's name
    : public stoc::ServiceImplHelper<tzn::kemo::XNamingService>
{
public:
    NamingService_Impl()
        : ServiceImplHelper(u"tzn.comp.stoc.NamingService", {u"tzn.kemo.NamingService"})
    {
    }

    Reference<XInterface> getRegisteredObject(const UString& name) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto it = _objects.find(std::u16string(name.view()));
        return it == _objects.end() ? Reference<XInterface>() : it->second;
    }

    void registerObject(const UString& name, const Reference<XInterface>& object) override
    {
        Reference<XInterface> replaced = object;
        std::lock_guard<std::mutex> lock(_mutex);
        _objects[std::u16string(name.view())].swap(replaced);
        // `replaced` (declared first) is released after the lock.
    }

    void revokeObject(const UString& name) override
    {
        Reference<XInterface> removed;
        std::lock_guard<std::mutex> lock(_mutex);
        if (const auto it = _objects.find(std::u16string(name.view())); it != _objects.end())
        {
            removed.swap(it->second);
            _objects.erase(it);
        }
    }

private:
    std::mutex _mutex;
    std::unordered_map<std::u16string, Reference<XInterface>> _objects;
};

} // namespace stoc_namingservice

KEMOPP_COMPONENT_FACTORY(stoc_NamingService_Impl_get_implementation)
{
    (void)context;
    (void)arguments;
    return kemopp::acquired(new stoc_namingservice::NamingService_Impl);
}
