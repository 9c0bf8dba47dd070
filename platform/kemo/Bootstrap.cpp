// The runtime's bootstrap values and their macro expansion (kvt/bootstrap.h).

#include "platform/kemo/KemoTestControl.hpp"
#include "platform/kemo/Records.hpp"
#include "platform/kemo/kvt/bootstrap.h"

#include <Poco/Path.h>
#include <Poco/URI.h>

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace
{

/// The file URL of the folder that holds this library, without a final "/".
std::u16string installationFolderUrl()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&installationFolderUrl), &info) == 0 || !info.dli_fname)
        return u"";
    const Poco::Path library(Poco::Path(info.dli_fname).absolute());
    Poco::URI uri;
    uri.setScheme("file");
    uri.setPath(library.parent().toString(Poco::Path::PATH_UNIX));
    std::string text = uri.toString();
    while (text.ends_with('/'))
        text.pop_back();
    return std::u16string(text.begin(), text.end()); // percent-encoded, so ASCII
}

/// The process's bootstrap values, with their lock.
struct Values
{
    std::mutex mutex;
    std::map<std::u16string, std::u16string> byName;
    bool defaultsSet = false;

    void setDefaultsLocked()
    {
        if (defaultsSet)
            return;
        byName.clear();
        byName[u"BRAND_BASE_DIR"] = installationFolderUrl();
        defaultsSet = true;
    }
};

Values& values()
{
    // Never destroyed: read by components up to the end.
    static Values* const instance = new Values();
    return *instance;
}

bool isNameUnit(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
           (unit >= u'0' && unit <= u'9') || unit == u'_';
}

std::u16string expand(std::u16string_view text)
{
    Values& known = values();
    std::lock_guard<std::mutex> lock(known.mutex);
    known.setDefaultsLocked();
    const auto value = [&](std::u16string_view name)
    {
        const auto it = known.byName.find(std::u16string(name));
        return it == known.byName.end() ? std::u16string() : it->second;
    };
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == u'\\' && i + 1 < text.size() &&
            (text[i + 1] == u'$' || text[i + 1] == u'\\'))
        {
            out += text[++i];
            continue;
        }
        if (text[i] != u'$')
        {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == u'{')
        {
            const std::size_t close = text.find(u'}', i + 2);
            if (close != std::u16string_view::npos)
            {
                out += value(text.substr(i + 2, close - i - 2));
                i = close;
                continue;
            }
        }
        std::size_t end = i + 1;
        while (end < text.size() && isNameUnit(text[end]))
            ++end;
        if (end == i + 1)
        {
            out += u'$';
            continue;
        }
        out += value(text.substr(i + 1, end - i - 1));
        i = end - 1;
    }
    return out;
}

} // namespace

extern "C" KVBOV_API kvt_Result kvt_bootstrap_expandMacros(kvt_uString** result,
                                                           const kvt_uString* text) noexcept
{
    if (!result)
        return EINVAL;
    try
    {
        const std::u16string out =
            expand(text ? std::u16string_view(text->buffer, static_cast<std::size_t>(text->length))
                        : std::u16string_view());
        return kvt_uString_newFromStr_WithLength(result, out.data(),
                                                 static_cast<std::int32_t>(out.size()));
    }
    catch (const std::bad_alloc&)
    {
        return ENOMEM;
    }
}

namespace kemotest
{

void setBootstrapValueForTest(const std::u16string& name, const std::u16string& value)
{
    Values& known = values();
    std::lock_guard<std::mutex> lock(known.mutex);
    known.setDefaultsLocked();
    known.byName[name] = value;
}

void resetBootstrapValuesForTest()
{
    Values& known = values();
    std::lock_guard<std::mutex> lock(known.mutex);
    known.defaultsSet = false;
}

} // namespace kemotest
