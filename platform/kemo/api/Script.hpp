// Interfaces of "com.pelzeph.script" and "com.pelzeph.reflection": dynamic invocation, type
// conversion, the invocation adapter factory and the proxy factory.
#pragma once

#include "platform/kemo/api/Core.hpp"

namespace com::pelzeph::reflection
{

struct KVBOV_API InvocationTargetException : tzn::kemo::Exception
{
    static constexpr const char16_t* typeName = u"com.pelzeph.reflection.InvocationTargetException";
    InvocationTargetException() = default;
    InvocationTargetException(kvt::UString message,
                              kemopp::Reference<tzn::kemo::XInterface> context, kemopp::Any target)
        : Exception(std::move(message), std::move(context)), TargetException(std::move(target))
    {
    }
    kemopp::Any TargetException;
};

class KVBOV_API XProxyFactory : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.reflection.XProxyFactory";
    using Base = tzn::kemo::XInterface;
    virtual kemopp::Reference<tzn::kemo::XAggregation>
    createProxy(const kemopp::Reference<tzn::kemo::XInterface>& target) = 0;

protected:
    ~XProxyFactory() = default;
};

} // namespace com::pelzeph::reflection

namespace com::pelzeph::script
{

class KVBOV_API XInvocation : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.script.XInvocation";
    using Base = tzn::kemo::XInterface;
    virtual kemopp::Reference<tzn::kemo::XInterface> getIntrospection() = 0;
    virtual kemopp::Any invoke(const kvt::UString& name,
                               const kemopp::Sequence<kemopp::Any>& params,
                               kemopp::Sequence<std::int16_t>& outIndices,
                               kemopp::Sequence<kemopp::Any>& outParams) = 0;
    virtual void setValue(const kvt::UString& name, const kemopp::Any& value) = 0;
    virtual kemopp::Any getValue(const kvt::UString& name) = 0;

protected:
    ~XInvocation() = default;
};

class KVBOV_API XTypeConverter : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.script.XTypeConverter";
    using Base = tzn::kemo::XInterface;
    virtual kemopp::Any convertTo(const kemopp::Any& from, const kemopp::Type& type) = 0;

protected:
    ~XTypeConverter() = default;
};

class KVBOV_API XInvocationAdapterFactory : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.script.XInvocationAdapterFactory";
    using Base = tzn::kemo::XInterface;
    virtual kemopp::Reference<tzn::kemo::XInterface>
    createAdapter(const kemopp::Reference<XInvocation>& receiver,
                  const kemopp::Sequence<kemopp::Type>& types) = 0;

protected:
    ~XInvocationAdapterFactory() = default;
};

} // namespace com::pelzeph::script
