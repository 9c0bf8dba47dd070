// What every component of stoc/ says about itself (header only): its implementation name and
// its service names, answered through XServiceInfo over the implementation template.
#pragma once

#include "platform/kemo/kemopp/Implementation.hpp"

#include <initializer_list>
#include <vector>

namespace stoc
{

template <typename... Interfaces>
class ServiceImplHelper
    : public kemopp::WeakImplHelper<com::pelzeph::lang::XServiceInfo, Interfaces...>
{
public:
    ServiceImplHelper(const char16_t* implementation,
                      std::initializer_list<const char16_t*> services)
        : _implementation(implementation), _services(services)
    {
    }

    kvt::UString getImplementationName() override { return _implementation; }
    bool supportsService(const kvt::UString& name) override
    {
        return kemopp::supportsService(this, name);
    }
    kemopp::Sequence<kvt::UString> getSupportedServiceNames() override
    {
        std::vector<kvt::UString> names(_services.begin(), _services.end());
        return {names.data(), static_cast<std::int32_t>(names.size())};
    }

private:
    const char16_t* _implementation;
    std::vector<const char16_t*> _services;
};

} // namespace stoc
