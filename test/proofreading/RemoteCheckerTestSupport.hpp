// What the tests of the remote checker plug-ins share (header only): the plug-ins made by their
// factories (Grammalecteov.so and Dudenov.so loaded with dlopen, as the engine does), their
// configuration nodes in the stand-in configuration, a stopped monotonic clock that the test
// moves, a server that drops every connection unanswered, and event listeners that record.
#pragma once

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/api/Document.hpp"
#include "platform/kemo/api/Linguistic.hpp"

#include "test/platform/http/FakeHttpServer.hpp"
#include "test/platform/kemo/ComponentLibrary.hpp"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace remotetest
{

using com::pelzeph::lang::Locale;
using com::pelzeph::linguistic2::ProofreadingResult;
using com::pelzeph::linguistic2::SingleProofreadingError;
using com::pelzeph::linguistic2::XProofreader;
using kemopp::Any;
using kemopp::Reference;
using kvt::UString;

inline std::string utf8Of(const UString& text)
{
    return std::string(text.toUtf8().view());
}

inline std::u16string u16Of(std::string_view text)
{
    return std::u16string(UString::fromUtf8(text).view());
}

/// The checker of one plug-in with its configuration node.
struct Plugin
{
    const char* library;
    const char* factory;
    const char* node;
    const char* implementation;
};

inline constexpr Plugin Grammalecte{
    "Grammalecteov", "lingucomponent_Grammalecte_get_implementation",
    "/org.quenby.Office.Linguistic/GrammarChecking/Grammalecte", "tzn.lingu.Grammalecte"};
inline constexpr Plugin Duden{"Dudenov", "lingucomponent_Duden_get_implementation",
                              "/org.quenby.Office.Linguistic/GrammarChecking/Duden",
                              "tzn.lingu.Duden"};

inline constexpr const char* GrammalecteOptions[] = {
    "typo",  "apos", "eepi", "esp",  "tab",     "nbsp",   "unit", "tu",   "maj",
    "minis", "num",  "nf",   "virg", "poncfin", "ocr",    "chim", "liga", "mapos",
    "conf",  "loc",  "gn",   "infi", "conj",    "ppas",   "imp",  "inte", "vmode",
    "bs",    "pleo", "eleu", "neg",  "redon1",  "redon2", "date", "mc"};

/// The configuration of one plug-in, the process's context and the clock, all reset at the end.
class Installation
{
public:
    /// The clock's stopped time at the start.
    static constexpr std::int64_t Start = 1'000'000'000'000;

    explicit Installation(const Plugin& plugin) : _plugin(plugin)
    {
        kemotest::setMonotonicTimeForTest(Start);
        kemotest::installConfigurationProviderForTest(true);
        kemotest::addConfigurationNodeForTest(u16Of(plugin.node));
        kemotest::setConfigurationValueForTest(
            u"/org.quenby.Office.Linguistic/ServiceManager/GrammarCheckers",
            u16Of(plugin.implementation),
            Any(kemopp::Sequence<UString>{UString(u"fr-FR"), UString(u"de-DE")}));
        set("IsEnabled", true);
        set("SSLCertVerify", true);
        if (std::string_view(plugin.library) == Grammalecte.library)
            for (const char* option : GrammalecteOptions)
                set(std::string("Options/") + option, false);
        else
        {
            set("SpellcheckingLevel", std::int32_t(3));
            set("OrthographyStandard", "");
            set("MessageLevel", std::int32_t(1));
            set("PropertySets", kemopp::Sequence<UString>());
            set("Dictionaries", kemopp::Sequence<UString>());
            for (const char* style : {"Foreign", "Old", "Regional", "Colloquial", "Fillers",
                                      "Offensive", "GenderInclusive", "Complexity"})
                set(std::string("Style/") + style, false);
        }
    }
    ~Installation()
    {
        kemotest::resetConfigurationForTest();
        kemotest::resetProcessContextForTest();
        kemotest::setMonotonicTimeForTest(std::nullopt);
        kemotest::setFuzzingForTest(false);
        kemotest::setKitLanguageTagForTest(u"en-US");
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    /// Sets (an empty any: removes) the key `key` of the plug-in's node; listeners hear of it.
    template <typename T> void set(const std::string& key, const T& value) const
    {
        kemotest::setConfigurationValueForTest(u16Of(_plugin.node), u16Of(key), Any(value));
    }
    void set(const std::string& key, const char* value) const
    {
        set(key, UString::fromUtf8(value));
    }
    void set(const std::string& key, const std::string& value) const
    {
        set(key, UString::fromUtf8(value));
    }
    void unset(const std::string& key) const
    {
        kemotest::setConfigurationValueForTest(u16Of(_plugin.node), u16Of(key), Any());
    }

    /// A new checker from the plug-in's factory.
    Reference<XProofreader> newChecker() const
    {
        auto checker = Reference<XProofreader>::query(
            kemotest::createComponent(_plugin.library, _plugin.factory));
        if (!checker)
            throw std::runtime_error("the plug-in's factory gave no proofreader");
        return checker;
    }

    void advanceClock(std::int64_t nanoseconds)
    {
        _now += nanoseconds;
        kemotest::setMonotonicTimeForTest(_now);
    }

private:
    Plugin _plugin;
    std::int64_t _now = Start;
};

inline const Locale French{u"fr", u"FR", {}};

/// The result of checking `text` from its first sentence.
inline ProofreadingResult check(const Reference<XProofreader>& checker, std::string_view text,
                                std::int32_t start = 0, std::int32_t suggestedEnd = 0)
{
    return checker->doProofreading(u"doc", UString::fromUtf8(text), French, start, suggestedEnd,
                                   {});
}

/// The property `name` of `error`, void when it has none.
inline Any propertyOf(const SingleProofreadingError& error, std::u16string_view name)
{
    for (const auto& property : error.Properties)
        if (property.Name.view() == name)
            return property.Value;
    return Any();
}

inline std::vector<std::string> suggestionsOf(const SingleProofreadingError& error)
{
    std::vector<std::string> texts;
    for (const UString& text : error.Suggestions)
        texts.push_back(utf8Of(text));
    return texts;
}

/// A loopback server that accepts every connection and closes it unanswered: the client sees
/// no HTTP answer at all. Counts the connections.
class DroppingServer
{
public:
    DroppingServer() : _socket(Poco::Net::SocketAddress("127.0.0.1", 0))
    {
        _thread = std::thread(
            [this]
            {
                while (!_stop)
                    if (_socket.poll(Poco::Timespan(0, 20'000), Poco::Net::Socket::SELECT_READ))
                    {
                        Poco::Net::StreamSocket connection = _socket.acceptConnection();
                        ++_connections;
                        connection.close();
                    }
            });
    }
    ~DroppingServer()
    {
        _stop = true;
        _thread.join();
    }
    DroppingServer(const DroppingServer&) = delete;
    DroppingServer& operator=(const DroppingServer&) = delete;

    std::string url() const
    {
        return "http://127.0.0.1:" + std::to_string(_socket.address().port());
    }
    int connections() const { return _connections; }

private:
    Poco::Net::ServerSocket _socket;
    std::atomic<bool> _stop{false};
    std::atomic<int> _connections{0};
    std::thread _thread;
};

/// An event listener that records the events' flags; with `fails`, each event raises a
/// RuntimeException after being recorded.
class RecordingListener final
    : public kemopp::WeakImplHelper<com::pelzeph::linguistic2::XLinguServiceEventListener>
{
public:
    explicit RecordingListener(bool fails = false) : _fails(fails) {}

    void
    processLinguServiceEvent(const com::pelzeph::linguistic2::LinguServiceEvent& event) override
    {
        events.push_back(event.Event);
        if (_fails)
            throw tzn::kemo::RuntimeException(u"listener failed");
    }
    void disposing(const com::pelzeph::lang::EventObject&) override {}

    std::vector<std::int16_t> events;

private:
    bool _fails;
};

/// The errors of one reply to the six-letter paragraph "abcdef", built error by error with
/// `add(start, rule)` after `clear()`, as `kept()` reads them back ("rule@start" each): exact
/// duplicates go, the reply's order stays, and the paragraph keeps at most 16 errors (its length
/// in code units, or 16 at least).
inline void
expectDuplicatesDroppedInOrderAndCapped(const std::function<void(int, const std::string&)>& add,
                                        const std::function<void()>& clear,
                                        const std::function<std::vector<std::string>()>& kept)
{
    add(1, "a");
    add(0, "b");
    add(1, "a");
    add(2, "a");
    for (int i = 0; i < 20'000; ++i)
        add(1, "a");
    EXPECT_EQ((std::vector<std::string>{"a@1", "b@0", "a@2"}), kept());

    clear();
    std::vector<std::string> first;
    for (int i = 0; i < 100; ++i)
    {
        add(i % 6, "e" + std::to_string(i));
        if (i < 16)
            first.push_back("e" + std::to_string(i) + "@" + std::to_string(i % 6));
    }
    EXPECT_EQ(first, kept()); // the reply's order
}

} // namespace remotetest
