// The component URL resolver (kuresolverov.so): a component-model URL names a connection, a
// protocol and an object; the resolver connects, builds a remote bridge over the connection
// and returns the peer's object of that name.
//
// Threads: no state changes after construction; any thread.

#include "platform/kemo/api/Bridge.hpp"
#include "platform/kemo/kemopp/KemoUrl.hpp"
#include "stoc/source/ServiceInfo.hpp"

#include <exception>

using kemopp::Reference;
using kvt::UString;
using namespace com::pelzeph;
using tzn::kemo::XInterface;

namespace kemourl_resolver
{

class ResolverImpl : public stoc::ServiceImplHelper<bridge::XKemoUrlResolver>
{
public:
    explicit ResolverImpl(const Reference<tzn::kemo::XComponentContext>& context)
        : ServiceImplHelper(u"com.pelzeph.comp.bridge.KemoUrlResolver",
                            {u"com.pelzeph.bridge.KemoUrlResolver"}),
          _serviceManager(context ? context->getServiceManager() : nullptr), _context(context)
    {
        if (!_serviceManager)
            throw tzn::kemo::RuntimeException(u"no component context");
    }

    /// Throws NoConnectException, ConnectionSetupException and IllegalArgumentException.
    Reference<XInterface> resolve(const UString& url) override
    {
        UString protocol;
        UString connection;
        UString object;
        try
        {
            const kemopp::KemoUrl parsed(url);
            protocol = parsed.getProtocol().getDescriptor();
            connection = parsed.getConnection().getDescriptor();
            object = parsed.getObjectName();
        }
        catch (const kemopp::MalformedKemoUrlException& e)
        {
            throw connection::ConnectionSetupException(e.getMessage());
        }

        const Reference<XInterface> instance = _serviceManager->createInstanceWithContext(
            u"com.pelzeph.connection.Connector", _context);
        const auto connector = Reference<connection::XConnector>::query(instance);
        if (!connector)
            throw tzn::kemo::RuntimeException(UString::adopt(kemopp_unsatisfied_iquery_msg(
                                                  kemopp::typeOf<connection::XConnector>().get())),
                                              instance);
        const Reference<connection::XConnection> connected = connector->connect(connection);

        const std::u16string missing = u"component context fails to supply service "
                                       u"com.pelzeph.bridge.BridgeFactory of type "
                                       u"com.pelzeph.bridge.XBridgeFactory2";
        Reference<bridge::XBridgeFactory2> factory;
        try
        {
            factory = Reference<bridge::XBridgeFactory2>::query(
                _serviceManager->createInstanceWithContext(u"com.pelzeph.bridge.BridgeFactory",
                                                           _context));
        }
        catch (const tzn::kemo::RuntimeException&)
        {
            throw;
        }
        catch (const tzn::kemo::Exception& e)
        {
            throw tzn::kemo::DeploymentException(
                UString(missing + u": " + std::u16string(e.Message.view())), _context);
        }
        catch (const std::exception& e)
        {
            throw tzn::kemo::DeploymentException(
                UString(missing + u": " + std::u16string(UString::fromUtf8(e.what()).view())),
                _context);
        }
        if (!factory)
            throw tzn::kemo::DeploymentException(UString(missing), _context);

        const Reference<bridge::XBridge> made = factory->createBridge(u"", protocol, connected, {});
        if (!made)
            throw connection::ConnectionSetupException(u"no bridge over the connection");
        return made->getInstance(object);
    }

private:
    Reference<lang::XMultiComponentFactory> _serviceManager;
    Reference<tzn::kemo::XComponentContext> _context;
};

} // namespace kemourl_resolver

KEMOPP_COMPONENT_FACTORY(remotebridges_ResolverImpl_get_implementation)
{
    (void)arguments;
    return kemopp::acquired(new kemourl_resolver::ResolverImpl(context));
}
