// The checker under the engine's threads: two threads check paragraphs while a third changes
// the configuration, whose notices re-read the options on the configuration's thread. The
// linguistic mutex keeps each check whole: a paragraph sees its option either on or off for
// all its matches, and every change reaches the listener.

#include "test/proofreading/zelvo/CheckerTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

using namespace zelvotest;
using namespace com::pelzeph;

class Counter : public kemopp::WeakImplHelper<linguistic2::XLinguServiceEventListener>
{
public:
    void disposing(const lang::EventObject&) override {}
    void processLinguServiceEvent(const linguistic2::LinguServiceEvent&) override { ++events; }
    std::atomic<int> events{0};
};

TEST(CheckerConcurrencyTest, ChecksStayWholeWhileTheConfigurationChanges)
{
    Installation installation;
    RuleFileBuilder file;
    file.name("french").language("fr-FR");
    file.option("strict", 0);
    RuleFileBuilder::Rule strict;
    strict.pattern = "chat";
    strict.condition = file.code("PUSH_NONE; PUSH_STRING 'strict'; CALL option 2; RETURN");
    file.rule(strict);
    installation.add("fr.zvr", file);
    const auto checker = Installation::newChecker();
    const Reference<Counter> counter(new Counter);
    Reference<linguistic2::XLinguServiceEventBroadcaster>::query(checker)
        ->addLinguServiceEventListener(counter);
    EXPECT_EQ("", describe(check(checker, "chat chat chat")));

    constexpr int Changes = 40;
    std::atomic<bool> changing{true};
    std::atomic<int> torn{0};
    std::atomic<int> checks{0};
    const auto checking = [&]
    {
        while (changing.load() || checks.load() < 100)
        {
            // All three matches or none: the option never changes inside one check.
            const auto count = check(checker, "chat chat chat").Errors.getLength();
            if (count != 0 && count != 3)
                ++torn;
            ++checks;
        }
    };
    std::thread first(checking);
    std::thread second(checking);
    std::thread configuring(
        [&]
        {
            for (int i = 0; i < Changes; ++i)
                Installation::setOption("french", "strict", i % 2 == 0);
            changing = false;
        });
    configuring.join();
    first.join();
    second.join();

    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(Changes, counter->events.load());
    EXPECT_EQ("", describe(check(checker, "chat"))); // the last change turned it off
}

} // namespace
