// Configuration access: the live default table and the getters.
#include "common/ConfigUtil.hpp"

#include "common/Log.hpp"

#include <Poco/Exception.h>
#include <Poco/Util/Application.h>

#include <atomic>
#include <exception>
#include <optional>

namespace ConfigUtil
{

// Poco configurations are reference-counted and delete themselves on the last release, hence the
// protected destructor: an instance lives on the heap, held by a Poco::AutoPtr or handed to its
// owner.
AppConfigMap::~AppConfigMap() = default;

namespace
{
// Written once by the server's start-up, read by every thread afterwards.
std::atomic<const Poco::Util::AbstractConfiguration*> Config{nullptr};

// Poco's XML configuration reads an attribute with this syntax: for key "a.b" the suffix gives
// "a.b[@default]", the "default" attribute of element b.
const std::string DefaultSuffix = "[@default]";
} // namespace

ConfigTable buildDefaultAppConfig()
{
    ConfigTable table = DefaultAppConfig;
    // emplace leaves an entry that is already there alone, while the assignments below overwrite
    // whatever the copied table held.
    table.emplace("accessibility.enable", "true");
    // This system serves its page in-process: TLS is never in the path.
    table["ssl.enable"] = "false";
    table["ssl.termination"] = "false";
    return table;
}

const ConfigTable& getDefaultAppConfig()
{
    static const ConfigTable table = buildDefaultAppConfig();
    return table;
}

void initialize(const Poco::Util::AbstractConfiguration* config)
{
    // The release store pairs with the acquire loads in the getters: a thread that sees the
    // pointer also sees everything written to the configuration before this call.
    Config.store(config, std::memory_order_release);
}

bool has(const std::string& key)
{
    // The pointer is loaded once into a local, so the null check and the use agree even if
    // initialize stores another value in between.
    const Poco::Util::AbstractConfiguration* config = Config.load(std::memory_order_acquire);
    return config != nullptr && config->has(key);
}

bool tryGetString(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                  std::string& value)
{
    try
    {
        // The caller's string is touched only after getString has returned, so a throw leaves it
        // as it was.
        std::string result = config.getString(key);
        value = std::move(result);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Unlike the form that takes a configuration, this one does not try the "[@default]" attribute and
// lets a parse error through to the caller.
template <> bool getConfigValue<bool>(const std::string& key, const bool& def)
{
    const Poco::Util::AbstractConfiguration* config = Config.load(std::memory_order_acquire);
    return config ? config->getBool(key, def) : def;
}

template <> int getConfigValue<int>(const std::string& key, const int& def)
{
    const Poco::Util::AbstractConfiguration* config = Config.load(std::memory_order_acquire);
    return config ? config->getInt(key, def) : def;
}

// This form reads the running application's configuration, not the pointer kept by initialize, so
// calling initialize does not change its answers.
template <> std::string getConfigValue<std::string>(const std::string& key, const std::string& def)
{
    // Application::instance() fails Poco's null-pointer check when no application exists.
    return getConfigValue<std::string>(Poco::Util::Application::instance().config(), key, def);
}

template <>
std::string getConfigValue<std::string>(const Poco::Util::AbstractConfiguration& config,
                                        const std::string& key, const std::string& def)
{
    std::string value;
    // The attribute is tried only when the plain key fails. A key present but empty returns the
    // empty string and reaches neither the attribute nor def.
    if (tryGetString(config, key, value) || tryGetString(config, key + DefaultSuffix, value))
        return value;
    return def;
}

namespace
{
/// The typed read of key, then of key + "[@default]"; none when both fail. Never throws.
template <typename T, typename Read>
std::optional<T> readKeyOrDefaultAttribute(const std::string& key, Read read)
{
    // Each read has its own try block, so a value that does not parse still leads to the
    // attribute. For an int, key = "abc" with key[@default] = "8" gives 8.
    try
    {
        // `read` must report failure by throwing. A getter that took a default would return it for
        // an absent key, and the attribute would never be asked.
        return read(key);
    }
    catch (const std::exception&)
    {
    }
    try
    {
        return read(key + DefaultSuffix);
    }
    catch (const std::exception&)
    {
    }
    return std::nullopt;
}

/// The same, then the default.
template <typename T, typename Read>
T readWithFallback(const std::string& key, const T& def, Read read)
{
    return readKeyOrDefaultAttribute<T>(key, read).value_or(def);
}
} // namespace

template <>
bool getConfigValue<bool>(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                          const bool& def)
{
    // The one-argument getBool throws on an absent key, which is what moves the helper on to the
    // attribute.
    return readWithFallback<bool>(key, def,
                                  [&config](const std::string& k) { return config.getBool(k); });
}

template <>
int getConfigValue<int>(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                        const int& def)
{
    return readWithFallback<int>(key, def,
                                 [&config](const std::string& k) { return config.getInt(k); });
}

namespace
{
/// The 64-bit read of `key` or of its "[@default]" attribute, floored at `min`; else `def`.
std::int64_t readWithMinimum(const Poco::Util::AbstractConfiguration& config,
                             const std::string& key, std::int64_t def, std::int64_t min)
{
    const std::optional<std::int64_t> read = readKeyOrDefaultAttribute<std::int64_t>(
        key, [&config](const std::string& k) { return config.getInt64(k); });
    // Returning here keeps the floor off the default: with def 0 and min 5, an unreadable key
    // gives 0, while a configured 0 gives 5.
    if (!read)
        return def;

    // A value equal to the minimum passes without a warning.
    if (*read < min)
    {
        LOG_WRN("Config value for " << key << " [" << *read << "] is below the required minimum ["
                                    << min << "] and will be overridden by the minimum");
        return min;
    }
    return *read;
}
} // namespace

template <>
std::chrono::seconds
getConfigValue<std::chrono::seconds>(const Poco::Util::AbstractConfiguration& config,
                                     const std::string& key, std::int64_t def, std::int64_t min)
{
    // The number is taken as a count of the requested unit, without conversion: a configured 30
    // means 30 seconds here and 30 milliseconds in the next form.
    return std::chrono::seconds(readWithMinimum(config, key, def, min));
}

template <>
std::chrono::milliseconds
getConfigValue<std::chrono::milliseconds>(const Poco::Util::AbstractConfiguration& config,
                                          const std::string& key, std::int64_t def,
                                          std::int64_t min)
{
    return std::chrono::milliseconds(readWithMinimum(config, key, def, min));
}

template <>
std::int64_t getConfigValue<std::int64_t>(const Poco::Util::AbstractConfiguration& config,
                                          const std::string& key, std::int64_t def,
                                          std::int64_t min)
{
    return readWithMinimum(config, key, def, min);
}

template <>
std::chrono::seconds getConfigValue<std::chrono::seconds>(const std::string& key, std::int64_t def,
                                                          std::int64_t min)
{
    const Poco::Util::AbstractConfiguration* config = Config.load(std::memory_order_acquire);
    // Without a configuration def is returned unfloored, just as when both reads fail.
    return config ? getConfigValue<std::chrono::seconds>(*config, key, def, min)
                  : std::chrono::seconds(def);
}

template <>
std::chrono::milliseconds getConfigValue<std::chrono::milliseconds>(const std::string& key,
                                                                    std::int64_t def,
                                                                    std::int64_t min)
{
    const Poco::Util::AbstractConfiguration* config = Config.load(std::memory_order_acquire);
    return config ? getConfigValue<std::chrono::milliseconds>(*config, key, def, min)
                  : std::chrono::milliseconds(def);
}

} // namespace ConfigUtil
