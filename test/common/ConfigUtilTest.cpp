/*
 * Checks how settings are looked up and what is returned when a value is absent, malformed or too
 * small. Values come from the built-in default table, from a configuration passed in, from the one
 * stored for the process by initialize(), or from the running Poco application. Reads from a
 * passed configuration try the key, then its "[@default]" attribute, then the caller's default,
 * and do not throw on bad values; the process-wide number and flag reads let the syntax error out.
 * Because initialize() sets shared state, the tests using it clear it again.
 */
#include "common/ConfigUtil.hpp"

#include "common/Log.hpp"
#include "test/CaseNames.hpp"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/Application.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

using Poco::AutoPtr;
using Poco::Util::MapConfiguration;

// --- The default tables ----------------------------------------------------------------------

TEST(DefaultAppConfigTest, LiveTableHasTheListedKeysAndOverrides)
{
    // The live table has one key more than DefaultAppConfig, accessibility.enable. Adding or
    // removing a default means changing these counts as well.
    const ConfigUtil::ConfigTable& table = ConfigUtil::getDefaultAppConfig();
    EXPECT_EQ(217u, table.size());
    EXPECT_EQ(216u, ConfigUtil::DefaultAppConfig.size());
    EXPECT_EQ(46u, ConfigUtil::ServerOnlyAppConfig.size());

    EXPECT_EQ("true", table.at("accessibility.enable"));
    EXPECT_EQ("false", table.at("ssl.enable"));
    EXPECT_EQ("false", table.at("ssl.termination"));
    EXPECT_FALSE(ConfigUtil::DefaultAppConfig.count("accessibility.enable"));

    // A few values from each end of the table and its specials.
    EXPECT_EQ("true", table.at("admin_console.enable"));
    EXPECT_EQ("de_DE en_GB en_US es_ES fr_FR it nl pt_BR pt_PT ru", table.at("allowed_languages"));
    EXPECT_EQ("browser/../", table.at("file_server_root_path"));
    EXPECT_EQ("Tarveldesk", table.at("product_name"));
    EXPECT_EQ("0", table.at("storage.wopi.access_token.default_lifetime_mins"));
    EXPECT_EQ("60", table.at("storage.wopi.access_token.refresh_timeout_secs"));
    EXPECT_EQ("0.2", table.at("watermark.opacity"));
    EXPECT_EQ("true", table.at("zotero.enable"));
    EXPECT_EQ("", table.at("ai.api_key"));

    // The same object on every call.
    EXPECT_EQ(&table, &ConfigUtil::getDefaultAppConfig());
}

TEST(DefaultAppConfigTest, KeysAreUniqueWellFormedAndNotServerOnly)
{
    const ConfigUtil::ConfigTable& table = ConfigUtil::getDefaultAppConfig();
    std::vector<std::string> keys;
    for (const auto& [key, value] : table)
    {
        keys.push_back(key);
        EXPECT_FALSE(key.empty());
        EXPECT_NE('.', key.front()) << key;
        EXPECT_EQ(std::string::npos, key.find(' ')) << key;
        // rfind() with position 0 can match just at the start, so this rejects the logging. prefix
        // but not the same text further inside a key.
        EXPECT_FALSE(key.rfind("logging.", 0) == 0) << key;
        // A key belongs to one table or the other: a server-only setting must not show up among
        // these defaults.
        EXPECT_FALSE(ConfigUtil::ServerOnlyAppConfig.count(key)) << key;
    }
    // Sorting puts equal keys side by side, so adjacent_find() reaches the end exactly when there
    // are no duplicates. It also makes the first and last key independent of the table's own
    // order.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys.end(), std::adjacent_find(keys.begin(), keys.end()));
    EXPECT_EQ("accessibility.enable", keys.front());
    EXPECT_EQ("zotero.enable", keys.back());
}

TEST(DefaultAppConfigTest, TableLoadsIntoAnAppConfigMap)
{
    AutoPtr<ConfigUtil::AppConfigMap> layer(new ConfigUtil::AppConfigMap());
    for (const auto& [key, value] : ConfigUtil::getDefaultAppConfig())
        layer->setString(key, value);

    // Each caller default differs from the table's value, such as 0 against 3600, so a lookup that
    // missed the key and fell back would fail here. The bracketed attribute is part of the key as
    // stored.
    EXPECT_EQ(3600, ConfigUtil::getConfigValue<int>(*layer, "per_document.idle_timeout_secs", 0));
    EXPECT_TRUE(ConfigUtil::getConfigValue<bool>(*layer, "per_document.cleanup[@enable]", false));
    EXPECT_FALSE(ConfigUtil::getConfigValue<bool>(*layer, "ssl.enable", true));
    EXPECT_EQ("jails", ConfigUtil::getConfigValue<std::string>(*layer, "child_root_path", "x"));
    EXPECT_FALSE(layer->has("logging.level"));
}

// --- The given-configuration getters ---------------------------------------------------------

class GivenConfigTest : public testing::Test
{
protected:
    GivenConfigTest() : _config(new MapConfiguration())
    {
        _config->setString("present", "value");
        _config->setString("empty", "");
        _config->setString("number", "42");
        _config->setString("word", "abc");
        _config->setString("flag", "yes");
        // Has an attribute but no plain value, so reading the key itself fails and the lookup must
        // go on to the attribute.
        _config->setString("onlydefault[@default]", "17");
        _config->setString("baddefault", "abc");
        _config->setString("baddefault[@default]", "true");
        // Poco expands the reference on reading, which gives 42-x.
        _config->setString("ref", "${number}-x");
        // Refers to itself, so Poco throws when it expands the value. The key exists but can't be
        // read, unlike one that is absent.
        _config->setString("loop", "${loop}");
    }

    AutoPtr<MapConfiguration> _config;
};

TEST_F(GivenConfigTest, TryGetStringLeavesOutUntouchedOnFailure)
{
    // The starting text makes a write on failure visible; a cleared string would be noticed too.
    std::string out = "unchanged";
    EXPECT_FALSE(ConfigUtil::tryGetString(*_config, "absent", out));
    EXPECT_EQ("unchanged", out);
    // The exception from the circular reference is turned into a false result.
    EXPECT_FALSE(ConfigUtil::tryGetString(*_config, "loop", out));
    EXPECT_EQ("unchanged", out);

    EXPECT_TRUE(ConfigUtil::tryGetString(*_config, "ref", out));
    EXPECT_EQ("42-x", out);
    // An empty value that is present is a success, so it does overwrite the output.
    EXPECT_TRUE(ConfigUtil::tryGetString(*_config, "empty", out));
    EXPECT_EQ("", out);
}

TEST_F(GivenConfigTest, StringFallsBackToDefaultAttributeThenCallerDefault)
{
    EXPECT_EQ("value", ConfigUtil::getConfigValue<std::string>(*_config, "present", "def"));
    // A present empty value is a successful read.
    EXPECT_EQ("", ConfigUtil::getConfigValue<std::string>(*_config, "empty", "def"));
    // There is no plain value, so the attribute's 17 comes before the caller's default.
    EXPECT_EQ("17", ConfigUtil::getConfigValue<std::string>(*_config, "onlydefault", "def"));
    EXPECT_EQ("def", ConfigUtil::getConfigValue<std::string>(*_config, "absent", "def"));
    // An unreadable value is handled like an absent one, and as loop has no attribute, the
    // caller's default is the result.
    EXPECT_EQ("def", ConfigUtil::getConfigValue(*_config, "loop", "def"));
}

TEST_F(GivenConfigTest, TypedReadsNeverThrow)
{
    EXPECT_EQ(42, ConfigUtil::getConfigValue<int>(*_config, "number", 0));
    EXPECT_EQ(17, ConfigUtil::getConfigValue<int>(*_config, "onlydefault", 0));
    // Text that is not a number gives the caller's default, as do the absent, circular and empty
    // values below.
    EXPECT_EQ(5, ConfigUtil::getConfigValue<int>(*_config, "word", 5));
    EXPECT_EQ(5, ConfigUtil::getConfigValue<int>(*_config, "absent", 5));
    EXPECT_EQ(5, ConfigUtil::getConfigValue<int>(*_config, "loop", 5));
    // Differs from the string read, where an empty value is a valid result: an empty text is no
    // number.
    EXPECT_EQ(5, ConfigUtil::getConfigValue<int>(*_config, "empty", 5));

    // Poco accepts yes as a true value, besides true, on and non-zero numbers.
    EXPECT_TRUE(ConfigUtil::getConfigValue<bool>(*_config, "flag", false));
    // Found through "[@default]": Poco reads a non-zero number as true.
    EXPECT_TRUE(ConfigUtil::getConfigValue<bool>(*_config, "onlydefault", false));
    // Read with both defaults, to show that the answer follows the caller and is not a fixed value
    // for bad input.
    EXPECT_TRUE(ConfigUtil::getConfigValue<bool>(*_config, "word", true));
    EXPECT_FALSE(ConfigUtil::getConfigValue<bool>(*_config, "word", false));
    // A malformed value falls back to its "[@default]" attribute.
    EXPECT_TRUE(ConfigUtil::getConfigValue<bool>(*_config, "baddefault", false));
}

// --- The process-wide getters ----------------------------------------------------------------

class ProcessConfigTest : public testing::Test
{
protected:
    // The stored configuration outlives a single test. Without this reset, later tests that expect
    // none would read the values left behind.
    ~ProcessConfigTest() override { ConfigUtil::initialize(nullptr); }
};

TEST_F(ProcessConfigTest, BeforeInitializeDefaultsAnswer)
{
    // Clears the state first, so the result does not depend on which tests ran before.
    ConfigUtil::initialize(nullptr);
    EXPECT_FALSE(ConfigUtil::has("ssl.enable"));
    EXPECT_EQ(7, ConfigUtil::getConfigValue<int>("per_document.max_concurrency", 7));
    EXPECT_TRUE(ConfigUtil::getConfigValue<bool>("ssl.enable", true));
    // The time forms too, also below their floor.
    EXPECT_EQ(std::chrono::seconds(100), ConfigUtil::getConfigValue<std::chrono::seconds>(
                                             "per_document.limit_load_secs", 100, 0));
    // The floor of 0 applies to values that were read, not to the caller's default, so -5 comes
    // back unchanged.
    EXPECT_EQ(std::chrono::milliseconds(-5),
              ConfigUtil::getConfigValue<std::chrono::milliseconds>("absent", -5, 0));
}

TEST_F(ProcessConfigTest, AfterInitializeReadsTheConfiguration)
{
    // Stays in scope for the whole test, which keeps the configuration alive while the getters
    // read it.
    AutoPtr<MapConfiguration> config(new MapConfiguration());
    config->setString("number", "12");
    config->setString("flag", "true");
    config->setString("word", "abc");
    ConfigUtil::initialize(config.get());

    EXPECT_TRUE(ConfigUtil::has("number"));
    EXPECT_FALSE(ConfigUtil::has("absent"));
    EXPECT_EQ(12, ConfigUtil::getConfigValue<int>("number", 0));
    EXPECT_EQ(3, ConfigUtil::getConfigValue<int>("absent", 3));
    EXPECT_TRUE(ConfigUtil::getConfigValue<bool>("flag", false));
    // The stored number has no unit of its own: 12 is taken as a count of whichever unit is asked
    // for, here seconds.
    EXPECT_EQ(std::chrono::seconds(12),
              ConfigUtil::getConfigValue<std::chrono::seconds>("number", 100, 0));
    // Read as milliseconds, the same 12 lies below the floor of 20 and is raised to it.
    EXPECT_EQ(std::chrono::milliseconds(20),
              ConfigUtil::getConfigValue<std::chrono::milliseconds>("number", 100, 20));

    // Unlike the given-configuration forms, a malformed value reaches the caller.
    EXPECT_THROW(ConfigUtil::getConfigValue<int>("word", 0), Poco::SyntaxException);
    // The caller's default covers an absent key, not a malformed one.
    EXPECT_THROW(ConfigUtil::getConfigValue<bool>("word", false), Poco::SyntaxException);
}

// --- Time settings with a minimum ------------------------------------------------------------

struct MinimumCase
{
    const char* name;
    const char* key;
    // Returned as it is when neither the key nor its attribute can be read, even if it is below
    // min.
    std::int64_t def;
    // Lower bound for values found in the configuration, including those from the attribute; a
    // value equal to it is kept.
    std::int64_t min;
    // A plain count, compared as seconds, as milliseconds and as a bare integer.
    std::int64_t expected;
    // Set where a configured value is raised to the minimum, as that is when a warning is logged.
    bool warns;
};

class MinimumReadTest : public testing::TestWithParam<MinimumCase>
{
};

TEST_P(MinimumReadTest, ReadsFallsBackAndClamps)
{
    AutoPtr<MapConfiguration> config(new MapConfiguration());
    config->setString("negative", "-5");
    config->setString("word", "abc");
    // Gives the malformed value above a fallback, so reading word yields 20 and not the caller's
    // default.
    config->setString("word[@default]", "20");
    config->setString("hex", "0x1E");
    config->setString("atmin", "7");
    config->setString("lowdefault[@default]", "-1");
    // Two steps: the reference expands to 0x1E, which is then parsed as hexadecimal 30.
    config->setString("ref", "${hex}");

    const MinimumCase& c = GetParam();
    Log::CaptureForTest log(Log::Level::Warning);
    // The same case runs through three result types. The number must come out equal in each, which
    // shows that no conversion between units takes place.
    EXPECT_EQ(std::chrono::seconds(c.expected),
              ConfigUtil::getConfigValue<std::chrono::seconds>(*config, c.key, c.def, c.min));
    EXPECT_EQ(std::chrono::milliseconds(c.expected),
              ConfigUtil::getConfigValue<std::chrono::milliseconds>(*config, c.key, c.def, c.min));
    EXPECT_EQ(c.expected, ConfigUtil::getConfigValue<std::int64_t>(*config, c.key, c.def, c.min));

    const std::string warning = std::string("Config value for ") + c.key;
    // One warning for each of the three reads when the value is clamped, otherwise none. The
    // captured messages are printed if the count is wrong.
    EXPECT_EQ(c.warns ? 3u : 0u, log.count(warning)) << testing::PrintToString(log.messages());
}

// In DefaultAttributeIsClamped the key has no plain value, its attribute gives -1, and the minimum
// of 0 applies with a warning. AbsentDefaultIsNotClamped has the same minimum but returns -3
// silently, because that number came from the caller. EqualToMinimumStays reads 7 against a
// minimum of 7, which is neither changed nor reported.
INSTANTIATE_TEST_SUITE_P(ConfigUtil, MinimumReadTest,
                         testing::Values(
                             // The default is returned as given, even below the minimum.
                             MinimumCase{"AbsentGivesDefault", "absent", 3600, 0, 3600, false},
                             MinimumCase{"AbsentDefaultIsNotClamped", "absent", -3, 0, -3, false},
                             MinimumCase{"NotANumberUsesDefaultAttribute", "word", 5, 0, 20, false},
                             MinimumCase{"DefaultAttributeIsClamped", "lowdefault", 5, 0, 0, true},
                             MinimumCase{"Hexadecimal", "hex", 5, 0, 30, false},
                             MinimumCase{"PropertyReference", "ref", 5, 0, 30, false},
                             MinimumCase{"BelowMinimumIsClamped", "negative", 5, 0, 0, true},
                             MinimumCase{"EqualToMinimumStays", "atmin", 5, 7, 7, false}),
                         testsupport::ByName());

TEST(MinimumWarningTest, NamesKeyValueAndMinimum)
{
    AutoPtr<MapConfiguration> config(new MapConfiguration());
    config->setString("per_document.idle_timeout_secs", "-5");
    Log::CaptureForTest log(Log::Level::Warning);
    EXPECT_EQ(std::chrono::seconds(0), ConfigUtil::getConfigValue<std::chrono::seconds>(
                                           *config, "per_document.idle_timeout_secs", 3600, 0));
    // Stops the test if the count is wrong, since the next check reads the first message and would
    // go out of bounds on an empty list.
    ASSERT_EQ(1u, log.messages().size());
    // The message shows the configured -5 and not the result, so an administrator can find the
    // setting to correct. The caller's default of 3600 plays no part, as the key was present.
    EXPECT_EQ("Config value for per_document.idle_timeout_secs [-5] is below the required minimum "
              "[0] and will be overridden by the minimum",
              log.messages()[0]);
}

// --- The application form --------------------------------------------------------------------

class MinimalApplication : public Poco::Util::Application
{
public:
    MinimalApplication()
    {
        AutoPtr<MapConfiguration> layer(new MapConfiguration());
        layer->setString("greeting", "hello");
        layer->setString("fallback[@default]", "from-default");
        layer->setString("number[@default]", "17");
        // The layered configuration keeps its own reference, so the values remain after the local
        // pointer is gone.
        config().add(layer, 0);
    }
};

TEST(ApplicationConfigTest, NeedsAnApplicationInstance)
{
    // Must come before the application is constructed. The string form asks Poco for the running
    // application and throws if there is none, even though a default is given; the number and flag
    // forms return their default when nothing is stored.
    EXPECT_THROW(ConfigUtil::getConfigValue<std::string>("greeting", "def"),
                 Poco::NullPointerException);

    MinimalApplication application;
    EXPECT_EQ("hello", ConfigUtil::getConfigValue<std::string>("greeting", "def"));
    // The application form also tries the "[@default]" attribute before the caller's default.
    EXPECT_EQ("from-default", ConfigUtil::getConfigValue("fallback", "def"));
    EXPECT_EQ("def", ConfigUtil::getConfigValue("absent", "def"));
}

} // namespace
