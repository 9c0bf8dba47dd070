// The runtime's configuration provider (views of a node, its groups and values, and change
// notices from the configuration's thread), language tags, the language allow-list and the
// linguistic mutex.

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/api/Configuration.hpp"
#include "platform/kemo/api/Linguistic.hpp"
#include "platform/kemo/kemopp/Implementation.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace
{

using kemopp::Any;
using kemopp::Reference;
using kvt::UString;
using namespace com::pelzeph;

// Checks configuration views, change notices, language tag conversion, the language allow-list and
// the linguistic mutex through the runtime's public interfaces. The fixture installs a provider
// before each configuration test and resets it afterwards; tests fill it through the kemotest
// helpers and read it back through a view opened on a path. The linguistic tests use no fixture,
// so they must undo the process-wide state they change.
const std::u16string Node = u"/org.quenby.Office.Linguistic/GrammarChecking/SentenceChecking";

struct KemoConfigurationTest : testing::Test
{
    void SetUp() override { kemotest::installConfigurationProviderForTest(true); }
    void TearDown() override { kemotest::resetConfigurationForTest(); }

    // Opens a view the way a client does, with the path passed as a "nodepath" named value.
    // Exceptions from the provider pass through, which the tests for missing and relative paths
    // rely on.
    static Reference<container::XNameAccess> open(const std::u16string& path)
    {
        const auto provider =
            configuration::theDefaultProvider::get(comphelper::getProcessComponentContext());
        beans::NamedValue nodePath;
        nodePath.Name = u"nodepath";
        nodePath.Value = Any(UString(path));
        return Reference<container::XNameAccess>::query(provider->createInstanceWithArguments(
            u"com.pelzeph.configuration.ConfigurationAccess", {Any(nodePath)}));
    }
};

TEST_F(KemoConfigurationTest, AViewShowsItsNodesGroupsAndValues)
{
    kemotest::setConfigurationValueForTest(Node + u"/rules", u"on", Any(true));
    kemotest::setConfigurationValueForTest(Node + u"/rules", u"text", Any(UString(u"x")));
    const auto node = open(Node);
    ASSERT_TRUE(node);
    // Two values were set in the same group, yet the node lists that group once.
    EXPECT_EQ(kemopp::Sequence<UString>{UString(u"rules")}, node->getElementNames());
    EXPECT_TRUE(node->hasByName(u"rules"));
    EXPECT_FALSE(node->hasByName(u"other"));
    Reference<container::XNameAccess> group;
    ASSERT_TRUE(node->getByName(u"rules").get(group));
    EXPECT_TRUE(group->getByName(u"on").getOr(false));
    EXPECT_EQ(u"x", group->getByName(u"text").getOr(UString()).view());
    EXPECT_THROW(group->getByName(u"missing"), container::NoSuchElementException);
    EXPECT_THROW(open(Node + u"/nothing"), container::NoSuchElementException);
    EXPECT_THROW(open(u"relative"), lang::IllegalArgumentException);

    // Without a provider, opening fails even for a path that worked a moment ago.
    kemotest::installConfigurationProviderForTest(false);
    EXPECT_THROW(open(Node), tzn::kemo::DeploymentException);
}

/// A listener that reads the configuration again inside its notice, as the checkers do.
class Rereader : public kemopp::WeakImplHelper<util::XChangesListener>
{
public:
    void disposing(const lang::EventObject&) override {}
    void changesOccurred(const util::ChangesEvent& event) override
    {
        threads.push_back(std::this_thread::get_id());
        // The event's source is queried as a view, so the listener needs no reference to the node
        // it was added to.
        const auto view = Reference<container::XNameAccess>::query(event.Source.get());
        // Reading here calls back into the configuration while a notice is being delivered, so the
        // test would hang if the notice were sent under a lock that this read needs.
        seen.push_back(view && view->hasByName(u"rules"));
    }
    std::vector<std::thread::id> threads;
    std::vector<bool> seen;
};

TEST_F(KemoConfigurationTest, NoticesComeFromTheConfigurationThreadWithoutTheProvidersLock)
{
    // The node has to exist before it is opened, as opening a missing one throws.
    kemotest::addConfigurationNodeForTest(Node);
    const auto node = open(Node);
    const auto notifier = Reference<util::XChangesNotifier>::query(node);
    ASSERT_TRUE(notifier);
    // This reference keeps the listener alive after its removal, so its records can still be read
    // at the end.
    const Reference<Rereader> listener(new Rereader);
    notifier->addChangesListener(listener);
    EXPECT_EQ(1u, kemotest::configurationListenersForTest());

    kemotest::setConfigurationValueForTest(Node + u"/rules", u"on", Any(true));
    kemotest::setConfigurationValueForTest(u"/org.quenby.Office.Common", u"on", Any(true));
    // The check follows the setters without waiting, and the listener's vectors have no lock, so
    // the test relies on a setter returning only after its notices are delivered.
    ASSERT_EQ(1u, listener->threads.size()); // only changes below the node
    EXPECT_NE(std::this_thread::get_id(), listener->threads[0]);
    EXPECT_EQ(std::vector<bool>{true}, listener->seen);

    notifier->removeChangesListener(listener);
    EXPECT_EQ(0u, kemotest::configurationListenersForTest());
    // The value does change here, from true to false, so the unchanged count shows that removal
    // stopped the notices.
    kemotest::setConfigurationValueForTest(Node + u"/rules", u"on", Any(false));
    EXPECT_EQ(1u, listener->threads.size());
}

TEST(KemoLinguisticTest, LanguageTagsAndLocalesConvertBothWays)
{
    // `resolve` decides what an empty locale becomes: "" when false, "en-US" when true.
    const auto tagOf = [](const lang::Locale& locale, bool resolve)
    { return std::u16string(LanguageTag::convertToBcp47(locale, resolve).view()); };
    EXPECT_EQ(u"fr-FR", tagOf({u"fr", u"FR", {}}, false));
    EXPECT_EQ(u"de", tagOf({u"de", {}, {}}, false));
    EXPECT_EQ(u"", tagOf({}, false));
    EXPECT_EQ(u"en-US", tagOf({}, true));
    // Each tag must survive the trip to a locale and back unchanged, including a numeric region
    // and a script.
    for (const char16_t* tag : {u"fr-FR", u"es-419", u"sr-Latn-RS", u"de"})
        EXPECT_EQ(tag, tagOf(LanguageTag::convertToLocale(tag, false), false));
    const lang::Locale serbian = LanguageTag::convertToLocale(u"sr-Latn-RS", false);
    // With a script present, the region does not go to Country: "sr-Latn-RS" keeps "Latn-RS"
    // together in Variant.
    EXPECT_EQ(u"", serbian.Country.view());
    EXPECT_EQ(u"Latn-RS", serbian.Variant.view());
    EXPECT_EQ(u"US", LanguageTag::convertToLocale(u"", true).Country.view());
    EXPECT_EQ(u"", LanguageTag::convertToLocale(u"", false).Language.view());
    EXPECT_EQ(u"nl-BE", LanguageTag(lang::Locale{u"nl", u"BE", {}}).getBcp47().view());
}

TEST(KemoLinguisticTest, TheAllowListAndTheRecursiveMutex)
{
    // With no list set, even an unknown tag is allowed.
    EXPECT_TRUE(comphelper::TVKit::isAllowlistedLanguage(u"xx-YY"));
    kemotest::setAllowedLanguagesForTest(std::vector<std::u16string>{u"en-US"});
    EXPECT_TRUE(comphelper::TVKit::isAllowlistedLanguage(u"en-US"));
    // Matching is case-sensitive once a list is set.
    EXPECT_FALSE(comphelper::TVKit::isAllowlistedLanguage(u"en-us"));
    // Removes the list, which would otherwise stay in force for later tests; the tag refused above
    // is allowed again.
    kemotest::setAllowedLanguagesForTest(std::nullopt);
    EXPECT_TRUE(comphelper::TVKit::isAllowlistedLanguage(u"en-us"));

    std::recursive_mutex& mutex = linguistic::GetLinguMutex();
    // Each call must return the same object, or callers locking it would not exclude one another.
    EXPECT_EQ(&mutex, &linguistic::GetLinguMutex());
    const std::lock_guard<std::recursive_mutex> outer(mutex);
    EXPECT_TRUE(mutex.try_lock()); // the same thread again
    // Balances the try_lock; `outer` still holds its own lock until the test ends.
    mutex.unlock();
}

} // namespace
