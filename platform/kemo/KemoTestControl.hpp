// Test controls of the stand-in component runtime: what tests set up in the process's component
// context, and what they may observe of the runtime's threads. Nothing of the system calls
// these; each is safe from any thread.
#pragma once

#include "platform/kemo/kemo/trace.h"
#include "platform/kemo/kemopp/Kemo.hpp"

#include <functional>
#include <string>
#include <vector>

namespace tzn::kemo
{
class XComponentContext;
}

namespace kemotest
{

/// How the process's service manager makes one service: from the context it is given.
using ServiceFactory = std::function<kemopp::Reference<tzn::kemo::XInterface>(
    const kemopp::Reference<tzn::kemo::XComponentContext>& context)>;

/// Registers (or, with an empty factory, removes) a service of the process's service manager.
KVBOV_API void setServiceForTest(const std::u16string& name, ServiceFactory factory);
/// Sets a value of the process's component context (its getValueByName).
KVBOV_API void setContextValueForTest(const std::u16string& name, const kemopp::Any& value);
/// Removes every service and value set for tests.
KVBOV_API void resetProcessContextForTest();

/// What the remote connection doubles were asked.
struct RemoteRecord
{
    struct Bridge
    {
        std::u16string name;
        std::u16string protocol;
        std::u16string connection; // the connection's description
        bool instanceProvider;
        std::vector<std::u16string> instances; // names asked of the bridge
    };
    std::vector<std::u16string> connects; // connection descriptors
    std::vector<Bridge> bridges;
};

/// How the doubles behave: whether a connection is made, and what every bridge answers.
struct RemoteBehaviour
{
    enum class Connect
    {
        Succeed,
        NoConnect,  // NoConnectException
        SetupFails, // ConnectionSetupException
    };
    Connect connect = Connect::Succeed;
    kemopp::Reference<tzn::kemo::XInterface> remoteObject;
};

/// Registers recording doubles of "com.pelzeph.connection.Connector" and
/// "com.pelzeph.bridge.BridgeFactory" in the process's service manager, with a fresh record.
KVBOV_API void installRemoteDoublesForTest(RemoteBehaviour behaviour);
KVBOV_API RemoteRecord remoteRecordForTest();

/// The writes of the engine's filter configuration (FilterConfigItem), in order.
struct ConfigWrite
{
    std::u16string path;
    std::u16string key;
    std::int32_t value;
};
KVBOV_API std::vector<ConfigWrite> filterConfigWritesForTest();
KVBOV_API void clearFilterConfigWritesForTest();

/// Installs (empty: removes) the tracer that sees the calls a tracing environment traces.
KVBOV_API void setCallTracerForTest(std::function<void(const kemo_CallTrace&)> tracer);

/// Threads made with kvs_createSuspendedThread whose worker has not returned yet.
KVBOV_API int liveThreadsForTest();
/// The calling thread's name as kvs_setThreadName last set it, in full.
KVBOV_API std::string threadNameForTest();

} // namespace kemotest
