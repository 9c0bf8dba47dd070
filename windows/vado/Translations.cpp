// The shell's own user-interface texts in the user's language; see Translations.hpp.

#include "windows/vado/Translations.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeFilter.h>
#include <Poco/DOM/NodeIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/XMLReader.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace
{

// Shared by the two steps that can fail: opening the file in `loadTranslations` and parsing it in
// `readTranslations`.
void logReadFailure(const std::string& path, const Poco::Exception& exception)
{
    LOG_ERR("Could not read the translations in '" << path << "': " << exception.displayText());
}

/// Calls `visit` with every element named `name` in `root`'s tree, in document order. One walk:
/// the DOM's lists by tag name find each item from the start again.
template <typename Visit>
void forEachElementNamed(Poco::XML::Node* root, const std::string& name, Visit visit)
{
    // The filter lets only elements through, which is what makes the cast below valid.
    Poco::XML::NodeIterator walk(root, Poco::XML::NodeFilter::SHOW_ELEMENT);
    for (Poco::XML::Node* node = walk.nextNode(); node; node = walk.nextNode())
        if (node->nodeName() == name)
            visit(*static_cast<Poco::XML::Element*>(node));
}

/// The translation of one message element, or nothing when the message is not to be used.
std::optional<std::pair<std::string, std::string>> takenMessage(const Poco::XML::Element& message)
{
    if (message.getAttribute("numerus") == "yes")
        return std::nullopt;
    const Poco::XML::Element* source = message.getChildElement("source");
    const Poco::XML::Element* translation = message.getChildElement("translation");
    if (!source || !translation)
        return std::nullopt;
    const std::string type = translation->getAttribute("type");
    if (type == "vanished" || type == "obsolete")
        return std::nullopt;
    std::string text = translation->innerText();
    // An empty entry in the table would be found by `translate` and show as a blank text; left
    // out, the English source shows instead.
    if (text.empty())
        return std::nullopt;
    return std::make_pair(source->innerText(), std::move(text));
}

void addContext(Poco::XML::Element& context, ShellValues::Translations& into)
{
    // A context without a name is skipped with all its messages, since they would have no key.
    const Poco::XML::Element* name = context.getChildElement("name");
    if (!name)
        return;
    const std::string contextName = name->innerText();
    forEachElementNamed(
        &context, "message",
        [&](const Poco::XML::Element& message)
        {
            // The key is the pair of context and source, so one English text may have a different
            // translation in each context. Assigning, where `insert` would keep the old entry,
            // lets a later duplicate win.
            if (auto taken = takenMessage(message))
                into[{contextName, std::move(taken->first)}] = Util::utf8ToUtf16(taken->second);
        });
}

} // namespace

std::vector<std::string> translationFileCandidates(const std::string& exeDir,
                                                   const std::string& uiLanguage)
{
    // Without a "." `find` gives npos and `substr` takes the whole text. "pt-BR" gives "pt_BR" and
    // then "pt"; a plain "de" gives "de" twice.
    std::string full = uiLanguage.substr(0, uiLanguage.find('.'));
    std::replace(full.begin(), full.end(), '-', '_');
    const std::string shortForm = full.substr(0, full.find('_'));
    std::vector<std::string> paths;
    // `exeDir` is joined as it stands, so it must end in a path separator.
    for (const std::string& language : {full, shortForm})
        paths.push_back(exeDir + "translations/vado_" + language + ".ts");
    return paths;
}

void readTranslations(const std::string& path, std::istream& input, ShellValues::Translations& into)
{
    try
    {
        Poco::XML::DOMParser parser;
        // The file needs nothing from outside itself.
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
        Poco::XML::InputSource source(input);
        // The `AutoPtr` takes over the parsed document and keeps its tree alive while the walk
        // lends out elements. Malformed text throws here, before `into` is touched.
        Poco::AutoPtr<Poco::XML::Document> document = parser.parse(&source);
        forEachElementNamed(document, "context",
                            [&into](Poco::XML::Element& context) { addContext(context, into); });
    }
    catch (const Poco::Exception& exception)
    {
        logReadFailure(path, exception);
    }
}

void loadTranslations()
{
    ShellValues& values = ShellValues::get();
    for (const std::string& path : translationFileCandidates(values.exeDir, values.uiLanguage))
    {
        if (!Poco::File(path).exists())
            continue;
        try
        {
            Poco::FileInputStream input(path);
            readTranslations(path, input, values.translations);
        }
        catch (const Poco::Exception& exception)
        {
            logReadFailure(path, exception);
        }
        // Stops at the first existing file even when reading it failed: a malformed
        // "vado_de_DE.ts" is not followed by a try of "vado_de.ts".
        return;
    }
}

std::u16string translate(const std::string& context, const std::string& source)
{
    const ShellValues::Translations& translations = ShellValues::get().translations;
    // `find` leaves the table as it is, where `[]` would add an empty entry for each text without
    // a translation.
    const auto found = translations.find({context, source});
    return found != translations.end() ? found->second : Util::utf8ToUtf16(source);
}
