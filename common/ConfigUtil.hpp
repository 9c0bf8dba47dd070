// Configuration access: the default configuration table and the getters that read keys with a
// fallback to a default.
//
// The server copies the live default table (`getDefaultAppConfig`) into an `AppConfigMap`, adds
// it as a layer of its application configuration and hands that configuration to `initialize`;
// from then on the process-wide getters read it. Before that they answer with their defaults.
//
// Threads: the tables are immutable after construction and read without locks; the live table is
// built once, thread-safely, on first use. The process-wide pointer is written once during
// start-up, before other threads read it. Each read of a Poco configuration is serialised by that
// configuration's own lock.
#pragma once

#include <Poco/Util/AbstractConfiguration.h>
#include <Poco/Util/MapConfiguration.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace ConfigUtil
{

/// A map configuration that holds the built-in defaults as a layer of the application's
/// configuration. It adds nothing to its base but its own type.
class AppConfigMap final : public Poco::Util::MapConfiguration
{
public:
    AppConfigMap() = default;

protected:
    ~AppConfigMap() override;
};

/// A table of configuration keys and their default values.
using ConfigTable = std::unordered_map<std::string, std::string>;

/// The built-in defaults of every key of the system (216 pairs). Constant from static
/// initialisation to process exit. Read it only after main() has started; during static
/// initialisation use `getDefaultAppConfig`, whose first call is safe at any time.
extern const ConfigTable DefaultAppConfig;

/// Defaults of the full server's logging, UI-command logging, trace-event, help and
/// accessibility-statement settings (46 pairs). Never merged into this system's configuration:
/// those keys read as absent unless a configuration file sets them.
extern const ConfigTable ServerOnlyAppConfig;

/// A copy of `DefaultAppConfig` with "accessibility.enable" = "true" added (only when absent) and
/// "ssl.enable" and "ssl.termination" forced to "false".
ConfigTable buildDefaultAppConfig();

/// The live default table (217 entries), built by `buildDefaultAppConfig` on the first call (any
/// thread) and kept until the process ends.
const ConfigTable& getDefaultAppConfig();

/// Stores the process-wide configuration (not owned; it must outlive every later read). Pass
/// nullptr to go back to the "no configuration" state (tests).
void initialize(const Poco::Util::AbstractConfiguration* config);

/// False when no configuration is stored; otherwise whether it holds `key`.
bool has(const std::string& key);

/// Reads `key` (with property-reference expansion) into `value`. False, with `value` unchanged,
/// when the read throws for any reason (absent key, circular or too deeply nested references).
[[nodiscard]] bool tryGetString(const Poco::Util::AbstractConfiguration& config,
                                const std::string& key, std::string& value);

/// Process-wide reads. For T = bool and int: `def` when no configuration is stored, otherwise the
/// configuration's typed read with `def` for an absent key; a present value that does not parse
/// raises Poco::SyntaxException. For T = std::string: the given-configuration form below on the
/// running Poco application's configuration; without an application instance Poco's null-pointer
/// check ("_pInstance") throws.
template <typename T> T getConfigValue(const std::string& key, const T& def);

template <> bool getConfigValue<bool>(const std::string& key, const bool& def);
template <> int getConfigValue<int>(const std::string& key, const int& def);
template <> std::string getConfigValue<std::string>(const std::string& key, const std::string& def);

/// A string default given as a literal.
inline std::string getConfigValue(const std::string& key, const char* def)
{
    return getConfigValue<std::string>(key, std::string(def ? def : ""));
}

/// Reads from a given configuration: `key`; when that read fails, key + "[@default]"; when that
/// fails too, `def`. A present empty string is a successful read. Never throws.
template <typename T>
T getConfigValue(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                 const T& def);

template <>
bool getConfigValue<bool>(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                          const bool& def);
template <>
int getConfigValue<int>(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                        const int& def);
template <>
std::string getConfigValue<std::string>(const Poco::Util::AbstractConfiguration& config,
                                        const std::string& key, const std::string& def);

inline std::string getConfigValue(const Poco::Util::AbstractConfiguration& config,
                                  const std::string& key, const char* def)
{
    return getConfigValue<std::string>(config, key, std::string(def ? def : ""));
}

/// Settings with a floor: T is std::chrono::seconds or std::chrono::milliseconds (time
/// settings), or std::int64_t (a plain count, such as a size), `def` and `min` counts of its
/// unit. Reads `key` as a 64-bit integer (property references resolved,
/// "0x"/"0X" hexadecimal or decimal); when that read fails for any reason, key + "[@default]";
/// when that fails too, returns `def` as it is (the floor does not apply to it). A value read
/// below `min` becomes `min`, with a warning. Never throws.
template <typename T>
T getConfigValue(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                 std::int64_t def, std::int64_t min);

template <>
std::chrono::seconds
getConfigValue<std::chrono::seconds>(const Poco::Util::AbstractConfiguration& config,
                                     const std::string& key, std::int64_t def, std::int64_t min);
template <>
std::chrono::milliseconds
getConfigValue<std::chrono::milliseconds>(const Poco::Util::AbstractConfiguration& config,
                                          const std::string& key, std::int64_t def,
                                          std::int64_t min);
template <>
std::int64_t getConfigValue<std::int64_t>(const Poco::Util::AbstractConfiguration& config,
                                          const std::string& key, std::int64_t def,
                                          std::int64_t min);

/// The time settings with a floor on the process-wide configuration, as the form above; `def`
/// as it is while no configuration is stored.
template <typename T> T getConfigValue(const std::string& key, std::int64_t def, std::int64_t min);

template <>
std::chrono::seconds getConfigValue<std::chrono::seconds>(const std::string& key, std::int64_t def,
                                                          std::int64_t min);
template <>
std::chrono::milliseconds getConfigValue<std::chrono::milliseconds>(const std::string& key,
                                                                    std::int64_t def,
                                                                    std::int64_t min);

} // namespace ConfigUtil
