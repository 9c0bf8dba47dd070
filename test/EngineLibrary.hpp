// The stand-in engine library as the tests load it (header only): by path, as the kit loads the
// engine, with its entries and test controls found by name.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace testsupport
{

class EngineLibrary
{
public:
    /// Loads the library at `path`; throws std::runtime_error when it does not load. The library
    /// stays loaded: engine objects made by it may outlive this object.
    explicit EngineLibrary(const std::string& path)
        : _module(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (_module == nullptr)
            throw std::runtime_error("Cannot load the stand-in engine " + path + ": " +
                                     ::dlerror());
    }

    /// The entry `name` as a `Function`; throws std::runtime_error when the library lacks it.
    template <typename Function> Function find(const char* name) const
    {
        void* symbol = ::dlsym(_module, name);
        if (symbol == nullptr)
            throw std::runtime_error(std::string("The stand-in engine lacks ") + name);
        return reinterpret_cast<Function>(symbol);
    }
    template <typename Function> void find(Function& function, const char* name) const
    {
        function = find<Function>(name);
    }

private:
    void* _module;
};

} // namespace testsupport
