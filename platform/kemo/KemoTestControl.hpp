// Test controls of the stand-in component runtime: what tests set up in the process's component
// context, and what they may observe of the runtime's threads. Nothing of the system calls
// these; each is safe from any thread.
#pragma once

#include "platform/kemo/kemo/trace.h"
#include "platform/kemo/kemopp/Kemo.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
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

/// Sets a bootstrap value such as BRAND_BASE_DIR (kvt/bootstrap.h).
KVBOV_API void setBootstrapValueForTest(const std::u16string& name, const std::u16string& value);
/// Back to the runtime's own values.
KVBOV_API void resetBootstrapValuesForTest();

/// The engine's language allow-list: only these tags (none: every tag).
KVBOV_API void setAllowedLanguagesForTest(std::optional<std::vector<std::u16string>> tags);

/// The engine kit's language (comphelper::TVKit::getLanguageTag), as BCP 47.
KVBOV_API void setKitLanguageTagForTest(const std::u16string& tag);
/// The engine's fuzzing mode (comphelper::IsFuzzing).
KVBOV_API void setFuzzingForTest(bool fuzzing);
/// Stops the monotonic clock (kvs/time.h) at `nanoseconds`; none lets it run again.
KVBOV_API void setMonotonicTimeForTest(std::optional<std::int64_t> nanoseconds);

/// Puts the default configuration provider into the process's component context (or takes it
/// out, so that asking for it raises DeploymentException).
KVBOV_API void installConfigurationProviderForTest(bool installed);
/// Makes the configuration node `node` (and those above it), empty.
KVBOV_API void addConfigurationNodeForTest(const std::u16string& node);
/// Sets (an empty any: removes) the value `name` of the configuration node `node`
/// ("/org.quenby.Office.Linguistic/GrammarChecking/SentenceChecking/rules"); a node exists while
/// a value lies below it. Every listener registered with a view of a node at or above the value
/// hears of the change on the configuration thread before this returns; call it without a lock
/// that a listener takes.
KVBOV_API void setConfigurationValueForTest(const std::u16string& node, const std::u16string& name,
                                            const kemopp::Any& value);
/// The change listeners registered with views.
KVBOV_API std::size_t configurationListenersForTest();
/// Empties the tree, drops its listeners and takes the provider out.
KVBOV_API void resetConfigurationForTest();

/// How the linguistic doubles answer. A spell query's key is "spell:" + the word for a plain
/// word, "suggest:" + the word for "_word", and for an XML query "<?xml?><query type='t'>
/// <word>a</word>...</query>" the type and the words' texts joined by ":" ("generate:a:b").
struct LinguisticScript
{
    std::set<std::u16string> validWords;
    std::map<std::u16string, std::vector<std::u16string>> alternatives; // by key; else none
    std::u16string throwingWord; // isValid and spell of it raise RuntimeException
    std::map<std::u16string, std::u16string> numberTexts; // by number + "@" + BCP 47 tag
};
struct LinguisticRecord
{
    struct SpellQuery
    {
        std::u16string text;
        std::u16string key; // empty: an XML query that did not parse
    };
    int spellCheckersMade = 0;
    int numberTextsMade = 0;
    std::vector<std::u16string> validityChecks;
    std::vector<SpellQuery> spellQueries;
    std::vector<std::u16string> numberTextQueries; // number + "@" + tag
};
/// Registers a spell checker ("com.pelzeph.linguistic2.SpellChecker") and a number-text
/// service ("com.pelzeph.linguistic2.NumberText") that answer by the script, with a fresh
/// record.
KVBOV_API void installLinguisticDoublesForTest(LinguisticScript script);
KVBOV_API LinguisticRecord linguisticRecordForTest();

/// Installs (empty: removes) the tracer that sees the calls a tracing environment traces.
KVBOV_API void setCallTracerForTest(std::function<void(const kemo_CallTrace&)> tracer);

/// Threads made with kvs_createSuspendedThread whose worker has not returned yet.
KVBOV_API int liveThreadsForTest();
/// The calling thread's name as kvs_setThreadName last set it, in full.
KVBOV_API std::string threadNameForTest();

} // namespace kemotest
