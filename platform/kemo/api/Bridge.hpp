// Interfaces of "com.pelzeph.connection" and "com.pelzeph.bridge": connections, remote bridges
// and the component URL resolver.
#pragma once

#include "platform/kemo/api/Core.hpp"

namespace com::pelzeph::connection
{

struct KVBOV_API NoConnectException : tzn::kemo::Exception
{
    static constexpr const char16_t* typeName = u"com.pelzeph.connection.NoConnectException";
    using Exception::Exception;
};

struct KVBOV_API ConnectionSetupException : tzn::kemo::Exception
{
    static constexpr const char16_t* typeName = u"com.pelzeph.connection.ConnectionSetupException";
    using Exception::Exception;
};

class KVBOV_API XConnection : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.connection.XConnection";
    using Base = tzn::kemo::XInterface;
    virtual kvt::UString getDescription() = 0;

protected:
    ~XConnection() = default;
};

class KVBOV_API XConnector : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.connection.XConnector";
    using Base = tzn::kemo::XInterface;
    /// Throws NoConnectException or ConnectionSetupException.
    virtual kemopp::Reference<XConnection> connect(const kvt::UString& description) = 0;

protected:
    ~XConnector() = default;
};

} // namespace com::pelzeph::connection

namespace com::pelzeph::bridge
{

class KVBOV_API XInstanceProvider : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.bridge.XInstanceProvider";
    using Base = tzn::kemo::XInterface;
    virtual kemopp::Reference<tzn::kemo::XInterface> getInstance(const kvt::UString& name) = 0;

protected:
    ~XInstanceProvider() = default;
};

class KVBOV_API XBridge : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.bridge.XBridge";
    using Base = tzn::kemo::XInterface;
    virtual kemopp::Reference<tzn::kemo::XInterface> getInstance(const kvt::UString& name) = 0;

protected:
    ~XBridge() = default;
};

class KVBOV_API XBridgeFactory2 : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.bridge.XBridgeFactory2";
    using Base = tzn::kemo::XInterface;
    virtual kemopp::Reference<XBridge>
    createBridge(const kvt::UString& name, const kvt::UString& protocol,
                 const kemopp::Reference<connection::XConnection>& connection,
                 const kemopp::Reference<XInstanceProvider>& instanceProvider) = 0;

protected:
    ~XBridgeFactory2() = default;
};

class KVBOV_API XKemoUrlResolver : public tzn::kemo::XInterface
{
public:
    static constexpr const char16_t* typeName = u"com.pelzeph.bridge.XKemoUrlResolver";
    using Base = tzn::kemo::XInterface;
    virtual kemopp::Reference<tzn::kemo::XInterface> resolve(const kvt::UString& url) = 0;

protected:
    ~XKemoUrlResolver() = default;
};

} // namespace com::pelzeph::bridge
