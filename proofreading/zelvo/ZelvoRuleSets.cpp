// The checker's rule files and their options: the scan of the rule folder, the rule set of a
// locale, the options from the SentenceChecking configuration, and its change listener.

#include "proofreading/zelvo/Zelvo.hpp"

#include "platform/kemo/kvs/file.h"
#include "platform/kemo/kvt/bootstrap.h"

#include <cerrno>
#include <mutex>

using kemopp::Any;
using kemopp::Reference;
using kvt::UString;
using namespace com::pelzeph;

namespace zelvo
{

namespace
{

constexpr const char16_t* RuleFolder = u"$BRAND_BASE_DIR/share/zelvo";
constexpr const char16_t* SentenceChecking =
    u"/org.quenby.Office.Linguistic/GrammarChecking/SentenceChecking";

/// A rule file's name: longer than three units, ending in ".zvr" in any ASCII case.
bool isRuleFileName(std::u16string_view name)
{
    if (name.size() < 4)
        return false;
    const std::u16string_view end = name.substr(name.size() - 4);
    const auto lower = [](char16_t unit)
    { return unit >= u'A' && unit <= u'Z' ? char16_t(unit + (u'a' - u'A')) : unit; };
    return end[0] == u'.' && lower(end[1]) == u'z' && lower(end[2]) == u'v' &&
           lower(end[3]) == u'r';
}

UString expandedRuleFolder()
{
    kvt_uString* expanded = nullptr;
    kvt::internal::check(kvt_bootstrap_expandMacros(&expanded, UString(RuleFolder).get()));
    return UString::adopt(expanded);
}

/// Releases what a folder scan holds, whichever way the scan ends.
struct Listing
{
    kvs_Directory* directory = nullptr;
    kvs_DirectoryItem* item = nullptr;
    kvs_FileStatus status{};

    ~Listing()
    {
        kvt_uString_release(status.fileName);
        kvt_uString_release(status.fileURL);
        if (item)
            kvs_releaseDirectoryItem(item);
        if (directory)
            kvs_closeDirectory(directory);
    }

    /// The field of `status` if the status marks it valid, else the empty text.
    UString field(kvt_uString* value, std::uint32_t mask) const
    {
        if (!(status.validFields & mask) || !value)
            return UString();
        kvt_uString_acquire(value);
        return UString::adopt(value);
    }
};

} // namespace

void Zelvo::scanRuleFiles()
{
    if (_scanned)
        return;
    _scanned = true; // also when the scan fails: it is never repeated

    Listing listing;
    if (kvs_openDirectory(expandedRuleFolder().get(), &listing.directory) != 0)
    {
        _locales.clear();
        return;
    }
    std::vector<lang::Locale> locales;
    for (;;)
    {
        if (listing.item)
            kvs_releaseDirectoryItem(std::exchange(listing.item, nullptr));
        const kvt_Result next = kvs_getNextDirectoryItem(listing.directory, &listing.item, 0);
        if (next == ENOMEM)
            throw std::bad_alloc();
        if (next != 0)
            break;
        if (kvs_getFileStatus(listing.item, &listing.status,
                              KVS_FILESTATUS_MASK_FILENAME | KVS_FILESTATUS_MASK_FILEURL) != 0)
            continue;
        const UString name = listing.field(listing.status.fileName, KVS_FILESTATUS_MASK_FILENAME);
        if (!isRuleFileName(name.view()))
            continue;
        const UString url = listing.field(listing.status.fileURL, KVS_FILESTATUS_MASK_FILEURL);
        // Only the URLs are kept; the file is loaded again when one of its languages is used.
        const std::shared_ptr<const RuleFile> file = RuleFile::load(url);
        if (!file)
            continue;
        for (const UString& tag : file->languages())
        {
            if (!comphelper::TVKit::isAllowlistedLanguage(tag) || _languageFiles.contains(tag))
                continue;
            _languageFiles.emplace(tag, url);
            locales.push_back(LanguageTag::convertToLocale(tag, true));
        }
    }
    _locales = std::move(locales);
}

RuleSet* Zelvo::findRuleSet(const lang::Locale& locale)
{
    scanRuleFiles();
    const auto language = _languageFiles.find(LanguageTag::convertToBcp47(locale, false));
    if (language == _languageFiles.end())
        return nullptr;
    const UString& url = language->second;
    if (const auto known = _ruleSets.find(url); known != _ruleSets.end())
        return known->second.get();
    // A file that fails now is tried again at the next request: nothing is stored.
    std::shared_ptr<const RuleFile> file = RuleFile::load(url);
    if (!file)
        return nullptr;
    auto ruleSet = std::make_unique<RuleSet>();
    ruleSet->compiledRules.resize(file->ruleCount());
    ruleSet->file = std::move(file);
    loadOptions(*ruleSet);
    return _ruleSets.emplace(url, std::move(ruleSet)).first->second.get();
}

void Zelvo::loadOptions(RuleSet& ruleSet)
{
    const RuleFile& file = *ruleSet.file;
    ruleSet.optionBits.assign(file.optionCount(), false);
    for (std::uint32_t i = 0; i < file.optionCount(); ++i)
        ruleSet.optionBits[i] = file.option(i).defaultValue != 0;

    if (!_configAccess)
    {
        try
        {
            proofreading::watchConfigurationNode<ConfigurationListener>(
                UString(SentenceChecking), this, _configAccess, _changesListener);
        }
        catch (const tzn::kemo::Exception&)
        {
            // No configuration: the defaults stay, and the next rule set asks again.
        }
    }
    if (!_configAccess)
        return;
    try
    {
        if (!_configAccess->hasByName(file.name()))
            return;
        Reference<container::XNameAccess> group;
        if (!_configAccess->getByName(file.name()).get(group) || !group)
            return;
        for (std::uint32_t i = 0; i < file.optionCount(); ++i)
        {
            const UString name = file.string(file.option(i).name);
            if (!group->hasByName(name))
                continue;
            const Any value = group->getByName(name);
            bool on = false;
            if (value.getValueType().getTypeClass() == KEMO_TYPE_CLASS_BOOLEAN && value.get(on))
                ruleSet.optionBits[i] = on;
        }
    }
    catch (const tzn::kemo::Exception&)
    {
        // The options read so far keep their values; the others their defaults.
    }
}

} // namespace zelvo
