/*
 * Maps texts and keys from callers to files under one data folder, which is looked up anew rather
 * than cached. Paths supplied by the page go through settingsTarget and then isInSettingsFolder,
 * and reach the disk only after both. Preferences follow a read, modify and replace cycle:
 * loadPreferences tells a fresh start from a damaged file, and writePreference sets the damaged
 * one aside before replacing it. That cycle takes no lock, so it relies on its writers sharing one
 * thread; otherwise one could drop a key the other had just stored.
 */
#include "common/SettingsStorage.hpp"

#include "common/DesktopPaths.hpp"
#include "common/Exceptions.hpp"
#include "common/FileUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>

namespace
{

/// Settings files are read whole, whatever their size.
constexpr std::int64_t NoReadLimit = std::numeric_limits<std::int64_t>::max();

/// The view settings hold keys: nobody else may read what the page stores.
constexpr mode_t PrivateFileMode = 0600;
constexpr mode_t PrivateFolderMode = 0700;

const std::string SettingsFolderName = "settings";
const std::string NoticesKey = "hiddenServerEditorNotices";

/// The data folder, taken as a folder (its own name is its last folder piece).
Poco::Path dataFolder()
{
    Poco::Path data = DesktopPaths::getAppDataDir();
    data.makeDirectory();
    return data;
}

/// The data folder with each text appended, read in Windows style. Throws
/// Poco::PathSyntaxException for a text that does not parse.
Poco::Path settingsTarget(std::initializer_list<const std::string*> texts)
{
    // Each append first turns the current file name into a folder, so the last piece of one text
    // becomes the parent of the next. With "settings/xcu" and "a.txt" the data folder is followed
    // by the folders settings and xcu and the file name a.txt. A leading ".." survives parsing as
    // a folder piece, so the result must pass isInSettingsFolder before it is used.
    Poco::Path target = dataFolder();
    for (const std::string* text : texts)
        target.append(Poco::Path(*text, Poco::Path::PATH_WINDOWS));
    return target;
}

/// A string member of the upload payload; a missing one is an error.
std::string payloadMember(const Poco::JSON::Object::Ptr& payload, const std::string& name)
{
    // Testing first gives an error that names the absent member. It ends in the catch of
    // uploadSettings, as does a value that cannot be converted to a string.
    if (!payload->has(name))
        throw Poco::NotFoundException("the upload has no \"" + name + '"');
    return payload->getValue<std::string>(name);
}

/// Adds the regular file at `file` (a full path) to the listing.
void addToListing(const std::string& dataFolderText, const std::string& file,
                  Poco::JSON::Object::Ptr listing)
{
    // `dataFolderText` must end in "/": then "/data/" does not match "/data2/x", and the remainder
    // starts without a separator.
    if (!file.starts_with(dataFolderText))
        return;
    const std::string relative = file.substr(dataFolderText.size());
    const Poco::Path relativePath(relative, Poco::Path::PATH_UNIX);
    if (relativePath.depth() == 0)
        return;
    // For "settings/userconfig/viewsetting/viewsetting.json" the depth is 3, so directory(2) gives
    // the group "viewsetting". The test above keeps the index from becoming -1.
    const std::string& group = relativePath.directory(relativePath.depth() - 1);

    Poco::JSON::Object::Ptr entry = new Poco::JSON::Object();
    entry->set("stamp", std::string());
    entry->set("uri", relative);

    if (!listing->has(group))
        listing->set(group, Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
    // getArray gives null for a member of another type. Otherwise the pointer shares the array
    // held by `listing`, so the add below needs no second set().
    Poco::JSON::Array::Ptr files = listing->getArray(group);
    if (!files)
        throw Poco::DataFormatException("the listing member \"" + group + "\" is not a list");
    files->add(entry);
}

// --- Preferences -----------------------------------------------------------------------------

struct Preferences
{
    // Starts as an empty object and is replaced only by a parsed, non-null one, so callers use
    // has() and set() without a null test.
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
    /// The file exists with content that gives no object: keep it before replacing it.
    bool damaged = false;
};

std::string preferencesPath()
{
    Poco::Path file = dataFolder();
    file.setFileName("preferences.json");
    return file.toString();
}

// Never throws for a bad file: read errors, text that is no object and exceptions all end as an
// empty object with `damaged` set. Only writePreference looks at that flag; readPreferences passes
// on the object alone.
Preferences loadPreferences()
{
    Preferences result;
    try
    {
        const std::string path = preferencesPath();
        const FileUtil::Stat stat(path);
        if (stat.bad())
            return result;
        std::string text;
        if (FileUtil::readFile(path, text, NoReadLimit) < 0)
        {
            result.damaged = true;
            return result;
        }
        // A zero-length file holds nothing worth keeping, so it counts as a fresh start and not as
        // damaged.
        if (text.empty())
            return result;
        if (Poco::JSON::Object::Ptr object = JsonUtil::parseObject(text))
        {
            result.object = object;
            return result;
        }
        result.damaged = true;
    }
    catch (const std::exception&)
    {
        result.damaged = true;
    }
    return result;
}

/// Keeps the damaged file at `path` as path + ".damaged", replacing an older one. A hard link
/// keeps even a file we cannot read, and leaves `path` itself in place should the write fail.
bool keepDamagedPreferences(const std::string& path)
{
    const std::string kept = path + ".damaged";
    // link() fails when the new name already exists, so the older copy has to go first. The copy
    // is the fallback, for example on a file system without hard links; false is returned only
    // when both ways fail.
    FileUtil::removeFile(kept);
    if (::link(path.c_str(), kept.c_str()) != 0 && !FileUtil::copyAtomic(path, kept, true))
        return false;
    LOG_WRN("writePreference: " << path << " does not parse, kept as " << kept);
    return true;
}

} // namespace

namespace Desktop
{

// --- The settings folder ---------------------------------------------------------------------

Poco::Path getUserConfigDir()
{
    Poco::Path folder = dataFolder();
    folder.pushDirectory(SettingsFolderName);
    folder.pushDirectory("userconfig");
    return folder;
}

// With the data folder /home/u/data and `folder` /home/u/data/settings/userconfig, levels 0 to 2
// match and are skipped, level 3 is "settings" and switches to the private mode, and level 4
// inherits it. Going level by level is what allows a different mode per folder.
void createSettingsDirectories(const Poco::Path& folder)
{
    const Poco::Path data = dataFolder();
    FileUtil::createDirectories(data.toString());

    Poco::Path current = data;
    bool inSettings = false;
    for (int i = 0; i < folder.depth(); ++i)
    {
        if (i < data.depth())
        {
            if (folder.directory(i) == data.directory(i))
                continue;
            // Not below the data folder: nothing private about it.
            FileUtil::createDirectories(Poco::Path(folder).makeDirectory().toString());
            return;
        }
        // Once true it stays true for all deeper levels. Only the level directly below the data
        // folder can set it, so a "settings" folder further down has no effect.
        inSettings = inSettings || (i == data.depth() && folder.directory(i) == SettingsFolderName);
        current.pushDirectory(folder.directory(i));
        const std::string path = current.toString();
        // A folder that already exists is accepted with the mode it has; EEXIST caused by anything
        // but a folder is an error. The process umask still narrows 0777.
        if (FileUtil::mkdir(path, inSettings ? PrivateFolderMode : 0777) != 0 &&
            !(errno == EEXIST && FileUtil::Stat(path).isDirectory()))
            throw std::filesystem::filesystem_error(
                "create_directories", path, std::error_code(errno, std::generic_category()));
    }
}

// Payload, members, base64 and target path are all checked before the first folder is created, so
// a refused upload leaves the disk untouched.
bool uploadSettings(const std::string& payload)
{
    try
    {
        const Poco::JSON::Object::Ptr object = JsonUtil::parseObject(payload);
        if (!object)
            throw Poco::InvalidArgumentException("the upload is no JSON object");
        const std::string fileName = payloadMember(object, "fileName");
        const std::string filePath = payloadMember(object, "filePath");
        const std::string content = payloadMember(object, "content");

        std::string bytes;
        // The decoder reports through its return value: an empty text means success and `bytes` is
        // then used.
        const std::string error = Util::base64DecodeInto(content.data(), content.size(), bytes);
        if (!error.empty())
        {
            LOG_WRN("uploadSettings refused: " << error);
            return false;
        }

        const Poco::Path target = settingsTarget({&filePath, &fileName});
        const std::string targetText = target.toString();
        if (!Desktop::isInSettingsFolder(target))
        {
            LOG_WRN("uploadSettings refused: " << targetText
                                               << " is not a file in the settings folder");
            return false;
        }

        // The check above guarantees a file name, so parent() strips just that name. With an empty
        // name it would strip the last folder instead.
        createSettingsDirectories(target.parent());
        if (!FileUtil::writeFileAtomic(targetText, bytes, PrivateFileMode))
        {
            LOG_ERR("uploadSettings failed: Could not open " << targetText << " for writing");
            return false;
        }
        // Looks at the final target and not at `filePath`, so "settings/userconfig" with the file
        // name "xcu/a.txt" gives true as well. A folder "XCU" gives false although the file was
        // written.
        return target.depth() > 0 && target.directory(target.depth() - 1) == "xcu";
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("uploadSettings failed: " << Exceptions::text(exception));
    }
    return false;
}

FileResult fetchSettingsFile(const std::string& relativePath)
{
    Poco::Path target;
    try
    {
        target = settingsTarget({&relativePath});
    }
    catch (const Poco::PathSyntaxException&)
    {
        // No target exists when parsing failed, so the text is logged as it was received.
        LOG_WRN("fetchSettingsFile refused: " << relativePath
                                              << " is not a file in the settings folder");
        return FileResult();
    }
    const std::string targetText = target.toString();
    if (!isInSettingsFolder(target))
    {
        LOG_WRN("fetchSettingsFile refused: " << targetText
                                              << " is not a file in the settings folder");
        return FileResult();
    }

    const FileUtil::Stat stat(targetText);
    // An absent file is an ordinary empty result, so it is sorted out before the remaining stat
    // errors are thrown.
    if (stat.missing())
        return FileResult();
    if (stat.bad())
        throw std::filesystem::filesystem_error(
            "stat", targetText, std::error_code(stat.errorCode(), std::generic_category()));

    FileResult result;
    if (FileUtil::readFile(targetText, result.content, NoReadLimit) < 0)
    {
        LOG_ERR("fetchSettingsFile failed: Could not open " << targetText);
        // A new object is returned instead of `result`, so partly read content cannot get out.
        return FileResult();
    }
    result.fileName = target.getFileName();
    result.mimeType = "text/plain";
    return result;
}

std::string fetchSettingsConfig()
{
    try
    {
        Poco::JSON::Object::Ptr listing = new Poco::JSON::Object();
        listing->set("kind", "user");
        const Poco::Path data = dataFolder();
        Poco::Path settings = data;
        settings.pushDirectory(SettingsFolderName);
        // The walk fills `listing` in place. An exception discards everything collected so far,
        // and the constant text below is returned instead.
        listSettingsFolder(data, settings, listing);
        return JsonUtil::stringifyObject(listing);
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("fetchSettingsConfig failed: " << Exceptions::text(exception));
    }
    return R"({"kind":"user"})";
}

// The parameter `dataFolder` hides the helper function of that name here. The recursion passes it
// on unchanged, so every "uri" stays relative to the data folder and not to the subfolder being
// walked. A folder that does not exist adds nothing.
void listSettingsFolder(const Poco::Path& dataFolder, const Poco::Path& folder,
                        Poco::JSON::Object::Ptr listing)
{
    if (!FileUtil::Stat(folder.toString()).isDirectory())
        return;

    std::string dataFolderText = dataFolder.toString();
    if (!dataFolderText.ends_with('/'))
        dataFolderText += '/';

    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
    {
        // Links are not followed: one pointing at a parent would never end the walk.
        if (it->isLink())
            continue;
        if (it->isDirectory())
            listSettingsFolder(dataFolder, Poco::Path(it.path()).makeDirectory(), listing);
        else if (it->isFile() && !it.name().starts_with(FileUtil::AtomicWritePrefix))
            addToListing(dataFolderText, it.path().toString(), listing);
    }
}

void syncSettings(const std::function<void(const std::vector<char>&)>& send, bool includeSecrets)
{
    const std::string key = "viewsetting";
    try
    {
        Poco::Path file = dataFolder();
        file.pushDirectory(SettingsFolderName);
        file.pushDirectory("userconfig");
        file.pushDirectory(key);
        file.setFileName(key + ".json");
        const std::string path = file.toString();

        // Asked separately from the read so that settings never saved give a trace line and not an
        // error.
        if (FileUtil::Stat(path).missing())
        {
            LOG_TRC("syncSettings failed: no " << key << " found");
            return;
        }
        std::string text;
        if (FileUtil::readFile(path, text, NoReadLimit) < 0)
        {
            LOG_ERR("syncSettings failed: Could not open file for key '" << key << "' at " << path);
            return;
        }

        if (!includeSecrets)
        {
            // An empty result is how maskSecrets reports text that does not parse. Sending has to
            // stop then, because the secrets in it could not be found. With `includeSecrets` true
            // the text goes out as read, without parsing.
            text = maskSecrets(text, secretKeys());
            if (text.empty())
            {
                LOG_WRN("syncSettings: not sending " << key << ", as it does not parse");
                return;
            }
        }

        const std::string message = key + ": " + text;
        send(std::vector<char>(message.begin(), message.end()));
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("syncSettings failed: " << Exceptions::text(exception));
    }
}

// syncSettings masks exactly these members, so a new secret in the view settings must be added
// here, or it is sent in clear text. The list is built once, on first use.
const std::vector<std::string>& secretKeys()
{
    static const std::vector<std::string> keys{"aiProviderAPIKey", "aiImageProviderAPIKey",
                                               "zoteroAPIKey", "signatureKey"};
    return keys;
}

// Only top-level members are examined. With the key "zoteroAPIKey", {"zoteroAPIKey":"abc"} becomes
// {"zoteroAPIKey":"","zoteroAPIKeyStored":true}, which tells the receiver that a value exists
// without showing it.
std::string maskSecrets(const std::string& json, const std::vector<std::string>& keys)
{
    Poco::JSON::Object::Ptr object;
    if (!JsonUtil::parseJSON(json, object) || !object)
        return std::string();

    bool masked = false;
    for (const std::string& key : keys)
    {
        if (!object->has(key))
            continue;
        // JSON null holds no secret.
        const Poco::Dynamic::Var value = object->get(key);
        // Other types are judged by their text form, so the number 5 is masked too, while "" stays
        // as it is and gains no "Stored" member.
        if (value.isEmpty() || value.toString().empty())
            continue;
        object->set(key, std::string());
        object->set(key + "Stored", true);
        masked = true;
    }
    return masked ? JsonUtil::stringifyObject(object) : json;
}

// Compares path pieces without asking the disk, so it also works for an upload whose file or
// folders do not exist yet.
bool isInSettingsFolder(const Poco::Path& target)
{
    const Poco::Path data = dataFolder();
    const int base = data.depth();
    // directory(n) gives the file name when n equals the depth, so without this test a file named
    // "settings" in the data folder would pass for the folder. With the data folder /home/u/data,
    // of depth 3, a target needs at least depth 4.
    if (target.depth() <= base)
        return false;
    for (int i = 0; i < base; ++i)
    {
        if (target.directory(i) != data.directory(i))
            return false;
    }
    if (target.directory(base) != SettingsFolderName)
        return false;
    for (int i = base; i < target.depth(); ++i)
    {
        if (target.directory(i) == "..")
            return false;
    }
    // A text ending in a separator leaves the name empty, and a final ".." without one is parsed
    // as the name, out of reach of the loop above.
    const std::string& name = target.getFileName();
    return !name.empty() && name != "..";
}

// --- The preferences file --------------------------------------------------------------------

Poco::JSON::Object::Ptr readPreferences()
{
    return loadPreferences().object;
}

// Reads the whole file again, changes one member and writes everything back. After a damaged file
// the new one holds just this key, and the old content survives only in the kept copy.
void writePreference(const std::string& key, const Poco::Dynamic::Var& value)
{
    try
    {
        Preferences preferences = loadPreferences();
        preferences.object->set(key, value);

        const std::string path = preferencesPath();
        FileUtil::createDirectories(dataFolder().toString());
        // Must come before the write, which replaces the only other copy of the damaged content.
        if (preferences.damaged && !keepDamagedPreferences(path))
        {
            LOG_ERR("writePreference failed: could not keep the damaged " << path);
            return;
        }
        if (!FileUtil::writeFileAtomic(path, JsonUtil::stringifyObject(preferences.object)))
            LOG_ERR("writePreference failed: could not open " << path);
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("writePreference failed: " << Exceptions::text(exception));
    }
}

std::optional<bool> getDarkMode()
{
    try
    {
        const Poco::JSON::Object::Ptr preferences = readPreferences();
        if (!preferences->has("darkMode"))
            return std::nullopt;
        // A value that cannot be converted throws and ends as "not chosen", the same as an absent
        // key.
        return preferences->get("darkMode").convert<bool>();
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("getDarkMode failed: " << Exceptions::text(exception));
    }
    return std::nullopt;
}

void setDarkMode(bool dark)
{
    writePreference("darkMode", dark);
}

int getUIZoomPercent()
{
    try
    {
        const Poco::JSON::Object::Ptr preferences = readPreferences();
        if (!preferences->has("uiZoomPercent"))
            return 0;
        const int percent = preferences->get("uiZoomPercent").convert<int>();
        // 0 stands for "nothing stored", so storing 0 or a negative number reads back like an
        // absent key: 120 gives 120, -5 gives 0.
        return percent > 0 ? percent : 0;
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("getUIZoomPercent failed: " << Exceptions::text(exception));
    }
    return 0;
}

void setUIZoomPercent(int percent)
{
    writePreference("uiZoomPercent", percent);
}

bool isServerEditorNoticeHidden(const std::string& reason, const std::string& server)
{
    try
    {
        // The member maps each reason to a list, as in {"disabled":["server A","server B"]}.
        // getObject and getArray give null for an absent member or another type, which reads as
        // not hidden.
        const Poco::JSON::Object::Ptr notices = readPreferences()->getObject(NoticesKey);
        if (!notices)
            return false;
        const Poco::JSON::Array::Ptr hidden = notices->getArray(reason);
        if (!hidden)
            return false;
        const std::string entry = serverEditorNoticeEntry(reason, server);
        for (const Poco::Dynamic::Var& element : *hidden)
        {
            // extract throws on any other type, so the type test keeps one foreign element from
            // ending the search early.
            if (element.isString() && element.extract<std::string>() == entry)
                return true;
        }
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("isServerEditorNoticeHidden failed: " << Exceptions::text(exception));
    }
    return false;
}

void hideServerEditorNotice(const std::string& reason, const std::string& server)
{
    try
    {
        Poco::JSON::Object::Ptr notices = readPreferences()->getObject(NoticesKey);
        if (!notices)
            notices = new Poco::JSON::Object();
        // Only this build's entry counts for "outdated"; older builds' entries are dropped.
        Poco::JSON::Array::Ptr hidden = reason == "outdated" ? nullptr : notices->getArray(reason);
        if (!hidden)
            hidden = new Poco::JSON::Array();
        // Duplicates are not filtered: hiding the same notice twice adds a second equal entry, and
        // the lookup stops at the first.
        hidden->add(serverEditorNoticeEntry(reason, server));
        notices->set(reason, hidden);
        // Stores the whole object, which still carries the lists of the other reasons; writing
        // only the changed list would lose them.
        writePreference(NoticesKey, notices);
    }
    catch (const std::exception& exception)
    {
        LOG_ERR("hideServerEditorNotice failed: " << Exceptions::text(exception));
    }
}

// Both hiding and looking up build their text here, so the two match. Changing the format makes
// stored entries stop matching and hidden notices show again. For "outdated" the server is
// ignored, so one entry covers all servers.
std::string serverEditorNoticeEntry(const std::string& reason, const std::string& server)
{
    if (reason == "outdated")
        return Util::getProductVersion() + ' ' + Util::getProductVersionHash();
    return server;
}

} // namespace Desktop
