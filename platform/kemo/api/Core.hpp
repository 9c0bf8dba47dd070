// Interfaces of the model's core and of "com.pelzeph.lang": weak references, aggregation, the
// component context and its service manager, the naming service, type and service information,
// service factories with arguments, events and their listeners, and locales.
// Each holds only the members that this system calls; the declarations of the runtime's type
// table (TypeLibrary.cpp) list them in the same order.
#pragma once

#include "platform/kemo/kemopp/Kemo.hpp"

namespace com::pelzeph::lang
{
class XMultiComponentFactory;
}

namespace tzn::kemo
{

class KVBOV_API XAdapter : public XInterface
{
public:
    static constexpr const char16_t* typeName = u"tzn.kemo.XAdapter";
    using Base = XInterface;
    /// The adapted object, or empty when it is gone.
    virtual kemopp::Reference<XInterface> queryAdapted() = 0;

protected:
    ~XAdapter() = default;
};

class KVBOV_API XWeak : public XInterface
{
public:
    static constexpr const char16_t* typeName = u"tzn.kemo.XWeak";
    using Base = XInterface;
    virtual kemopp::Reference<XAdapter> queryAdapter() = 0;

protected:
    ~XWeak() = default;
};

class KVBOV_API XAggregation : public XInterface
{
public:
    static constexpr const char16_t* typeName = u"tzn.kemo.XAggregation";
    using Base = XInterface;
    virtual void setDelegator(const kemopp::Reference<XInterface>& delegator) = 0;
    virtual kemopp::Any queryAggregation(const kemopp::Type& type) = 0;

protected:
    ~XAggregation() = default;
};

class KVBOV_API XComponentContext : public XInterface
{
public:
    static constexpr const char16_t* typeName = u"tzn.kemo.XComponentContext";
    using Base = XInterface;
    virtual kemopp::Any getValueByName(const kvt::UString& name) = 0;
    virtual kemopp::Reference<com::pelzeph::lang::XMultiComponentFactory> getServiceManager() = 0;

protected:
    ~XComponentContext() = default;
};

class KVBOV_API XNamingService : public XInterface
{
public:
    static constexpr const char16_t* typeName = u"tzn.kemo.XNamingService";
    using Base = XInterface;
    virtual kemopp::Reference<XInterface> getRegisteredObject(const kvt::UString& name) = 0;
    virtual void registerObject(const kvt::UString& name,
                                const kemopp::Reference<XInterface>& object) = 0;
    virtual void revokeObject(const kvt::UString& name) = 0;

protected:
    ~XNamingService() = default;
};

} // namespace tzn::kemo

namespace com::pelzeph::lang
{

struct KVBOV_API IllegalArgumentException : tzn::kemo::RuntimeException
{
    static constexpr const char16_t* typeName = u"com.pelzeph.lang.IllegalArgumentException";
    using RuntimeException::RuntimeException;
};

class KVBOV_API XTypeProvider : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.lang.XTypeProvider";
    using Base = tzn::kemo::XInterface;
    virtual kemopp::Sequence<kemopp::Type> getTypes() = 0;
    virtual kemopp::Sequence<std::int8_t> getImplementationId() = 0;

protected:
    ~XTypeProvider() = default;
};

class KVBOV_API XServiceInfo : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.lang.XServiceInfo";
    using Base = tzn::kemo::XInterface;
    virtual kvt::UString getImplementationName() = 0;
    virtual bool supportsService(const kvt::UString& name) = 0;
    virtual kemopp::Sequence<kvt::UString> getSupportedServiceNames() = 0;

protected:
    ~XServiceInfo() = default;
};

class KVBOV_API XMultiComponentFactory : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.lang.XMultiComponentFactory";
    using Base = tzn::kemo::XInterface;
    /// A new instance of the service, or empty when there is no such service.
    virtual kemopp::Reference<tzn::kemo::XInterface>
    createInstanceWithContext(const kvt::UString& service,
                              const kemopp::Reference<tzn::kemo::XComponentContext>& context) = 0;

protected:
    ~XMultiComponentFactory() = default;
};

struct KVBOV_API Locale
{
    static constexpr const char16_t* typeName = u"com.pelzeph.lang.Locale";
    kvt::UString Language;
    kvt::UString Country;
    kvt::UString Variant;
};

/// What every event carries: the object that sent it.
struct KVBOV_API EventObject
{
    static constexpr const char16_t* typeName = u"com.pelzeph.lang.EventObject";
    kemopp::Reference<tzn::kemo::XInterface> Source;
};

class KVBOV_API XEventListener : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.lang.XEventListener";
    using Base = tzn::kemo::XInterface;
    /// The source is going away: let go of it.
    virtual void disposing(const EventObject& source) = 0;

protected:
    ~XEventListener() = default;
};

class KVBOV_API XMultiServiceFactory : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.lang.XMultiServiceFactory";
    using Base = tzn::kemo::XInterface;
    /// A new instance of the service made with the arguments; throws the service's exceptions.
    virtual kemopp::Reference<tzn::kemo::XInterface>
    createInstanceWithArguments(const kvt::UString& service,
                                const kemopp::Sequence<kemopp::Any>& arguments) = 0;

protected:
    ~XMultiServiceFactory() = default;
};

} // namespace com::pelzeph::lang
