// A component library as the engine loads it (header only): by path from the installation
// folder, its factory found by name and called with the process's component context.
#pragma once

#include "platform/kemo/kemopp/Implementation.hpp"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace kemotest
{

/// A new component from `factory` of the library `library` ("invocadaptov"); throws
/// std::runtime_error when the library or its factory is missing. The library stays loaded.
inline kemopp::Reference<tzn::kemo::XInterface> createComponent(const std::string& library,
                                                                const char* factory)
{
    const std::string path = std::string(TV_INSTALL_DIR) + "/" + library + ".so";
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        throw std::runtime_error("Cannot load " + path + ": " + ::dlerror());
    auto make = reinterpret_cast<kemopp::ComponentFactory>(::dlsym(module, factory));
    if (!make)
        throw std::runtime_error(path + " lacks " + factory);
    const auto context = comphelper::getProcessComponentContext();
    return kemopp::Reference<tzn::kemo::XInterface>::adopt(make(context.get(), {}));
}

} // namespace kemotest
