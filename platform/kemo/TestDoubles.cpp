// The recording doubles of the engine's remote connection services, for tests: a connector and
// a bridge factory that tests register in the process's service manager (KemoTestControl.hpp).

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/api/Bridge.hpp"
#include "platform/kemo/kemopp/Implementation.hpp"

#include <mutex>

using kemopp::Reference;
using kvt::UString;
using namespace com::pelzeph;

namespace
{

// Guards record and behaviour, which all the doubles share. A test installs a behaviour, the code
// under test reaches the doubles through the service manager, and each call notes its arguments in
// record and answers as behaviour says. Calls may come from several threads, so neither variable
// is touched without this lock.
std::mutex mutex;
kemotest::RemoteRecord record;
kemotest::RemoteBehaviour behaviour;

class ConnectionDouble : public kemopp::WeakImplHelper<connection::XConnection>
{
public:
    explicit ConnectionDouble(UString description) : _description(std::move(description)) {}
    UString getDescription() override { return _description; }

private:
    UString _description;
};

class ConnectorDouble : public kemopp::WeakImplHelper<connection::XConnector>
{
public:
    // Notes the attempt before the outcome is decided, so connects also lists the attempts that
    // end in an exception.
    Reference<connection::XConnection> connect(const UString& description) override
    {
        // Copied under the lock, so that the message, the exception and the connection are made
        // after the lock is released.
        kemotest::RemoteBehaviour::Connect outcome;
        {
            std::lock_guard<std::mutex> lock(mutex);
            record.connects.emplace_back(description.view());
            outcome = behaviour.connect;
        }
        const UString message(u"cannot connect to " + std::u16string(description.view()));
        if (outcome == kemotest::RemoteBehaviour::Connect::NoConnect)
            throw connection::NoConnectException(message);
        if (outcome == kemotest::RemoteBehaviour::Connect::SetupFails)
            throw connection::ConnectionSetupException(message);
        return new ConnectionDouble(description);
    }
};

class BridgeDouble : public kemopp::WeakImplHelper<bridge::XBridge>
{
public:
    // Keeps a position in record.bridges, not a pointer, because the vector may move its entries
    // when another bridge is added.
    explicit BridgeDouble(std::size_t index) : _index(index) {}
    Reference<tzn::kemo::XInterface> getInstance(const UString& name) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A bridge may outlive a later install, which empties record. An index past the end is
        // then answered but not recorded.
        if (_index < record.bridges.size())
            record.bridges[_index].instances.emplace_back(name.view());
        return behaviour.remoteObject;
    }

private:
    std::size_t _index;
};

class BridgeFactoryDouble : public kemopp::WeakImplHelper<bridge::XBridgeFactory2>
{
public:
    Reference<bridge::XBridge>
    createBridge(const UString& name, const UString& protocol,
                 const Reference<connection::XConnection>& connection,
                 const Reference<bridge::XInstanceProvider>& provider) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A null connection is recorded as an empty description, and of the provider only whether
        // there is one. The list of instances starts empty and is filled by
        // BridgeDouble::getInstance.
        record.bridges.push_back(
            {std::u16string(name.view()),
             std::u16string(protocol.view()),
             connection ? std::u16string(connection->getDescription().view()) : u"",
             provider.is(),
             {}});
        // Still under the lock of the push_back, so the last index is surely that of the entry
        // just added.
        return new BridgeDouble(record.bridges.size() - 1);
    }
};

} // namespace

namespace kemotest
{

// Sets the behaviour and clears the record before the services are registered, so the first double
// made already finds both in place. Each request for a service makes a new double, but all of them
// use the same record.
void installRemoteDoublesForTest(RemoteBehaviour wanted)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        behaviour = std::move(wanted);
        record = {};
    }
    setServiceForTest(u"com.pelzeph.connection.Connector",
                      [](const auto&)
                      {
                          return Reference<tzn::kemo::XInterface>(
                              static_cast<connection::XConnector*>(new ConnectorDouble));
                      });
    setServiceForTest(u"com.pelzeph.bridge.BridgeFactory",
                      [](const auto&)
                      {
                          return Reference<tzn::kemo::XInterface>(
                              static_cast<bridge::XBridgeFactory2*>(new BridgeFactoryDouble));
                      });
}

// Returns a copy, which later calls to the doubles do not change.
RemoteRecord remoteRecordForTest()
{
    std::lock_guard<std::mutex> lock(mutex);
    return record;
}

} // namespace kemotest
