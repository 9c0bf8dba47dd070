// Fuzzes the checks of a model's transform and the rewrite of its image commands: no input
// crashes them; a transform that passes the safety check runs no engine command off the
// allow-list and names no file outside the insert-file folder, wherever its commands stand and
// in whichever form they carry their arguments; and after the rewrite every image command with
// a valid object index has become its placeholder insertion.
//
// Input: one byte that picks the document's slide count, then either a JSON transform (from the
// first "{"), and also, as it stands, a command text that is put into each place a transform
// can hold a command or a name the engine looks up, so that the command's own syntax is
// explored without the fuzzer first finding JSON.
#include "wsd/AIUtil.hpp"
#include "wsd/DeckSpec.hpp"

#include "common/JsonUtil.hpp"
#include "common/Uri.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using Poco::JSON::Array;
using Poco::JSON::Object;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

/// Whether the text after "GenerateImage." reads as an int32 by the C library's rules.
bool isValidObjectIndex(const std::string& suffix)
{
    if (suffix.empty() || suffix.find('\0') != std::string::npos)
        return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(suffix.c_str(), &end, 10);
    return end != suffix.c_str() && errno == 0 && value >= INT_MIN && value <= INT_MAX;
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

/// The property on one text a command carries: a file URL in it, as it stands or decoded, is
/// the whole text and one bare file of the insert-file folder.
void checkNoForeignFile(const std::string& text)
{
    std::vector<std::string> forms{text};
    try
    {
        forms.push_back(Uri::decode(text));
    }
    catch (const std::exception&)
    {
    }
    const std::string folder(AIUtil::InsertFileUrlPrefix);
    for (const std::string& form : forms)
    {
        if (lowerCase(form).find("file:") == std::string::npos)
            continue;
        check(form.starts_with(folder));
        const std::string name = form.substr(folder.size());
        check(!name.empty() && name.find_first_of("/\\%") == std::string::npos &&
              name.find("..") == std::string::npos);
    }
}

/// Every text inside a JSON value, recursively.
void forEachText(const Poco::Dynamic::Var& value, const std::function<void(const std::string&)>& fn)
{
    if (value.isString())
        fn(value.extract<std::string>());
    else if (value.type() == typeid(Object::Ptr))
    {
        const auto object = value.extract<Object::Ptr>();
        for (const std::string& name : object->getNames())
        {
            fn(name);
            forEachText(object->get(name), fn);
        }
    }
    else if (value.type() == typeid(Array::Ptr))
    {
        const auto array = value.extract<Array::Ptr>();
        for (unsigned i = 0; i < array->size(); ++i)
            forEachText(array->get(i), fn);
    }
}

/// One engine command of a passing transform: its name on the allow-list; what follows the name
/// nothing, a query or one JSON object; and no foreign file in any argument, as it stands or
/// decoded, nor in its arguments' JSON.
void checkCommand(const Poco::Dynamic::Var& value)
{
    std::string command;
    if (value.isString())
        command = value.extract<std::string>();
    else
    {
        check(value.type() == typeid(Object::Ptr));
        const auto object = value.extract<Object::Ptr>();
        check(object->get("name").isString());
        command = object->get("name").extract<std::string>();
        forEachText(object->get("arguments"), checkNoForeignFile);
    }
    const std::string name = command.substr(0, command.find_first_of(" ?{"));
    check(std::find(AIUtil::AllowedEngineCommands.begin(), AIUtil::AllowedEngineCommands.end(),
                    name) != AIUtil::AllowedEngineCommands.end());

    const std::string tail = command.substr(name.size());
    if (tail.empty())
        return;
    if (tail.front() == '?')
    {
        for (std::size_t at = 1; at <= tail.size();)
        {
            const std::size_t amp = std::min(tail.find('&', at), tail.size());
            const std::size_t equals = std::min(tail.find('=', at), amp);
            check(lowerCase(tail.substr(at, equals - at)).find("file:") == std::string::npos);
            if (equals < amp)
                checkNoForeignFile(tail.substr(equals + 1, amp - equals - 1));
            at = amp + 1;
        }
        return;
    }
    const std::size_t start = tail.find_first_not_of(' ');
    check(start != std::string::npos);
    const Object::Ptr arguments = JsonUtil::parseObject(tail.substr(start));
    check(!arguments.isNull());
    forEachText(arguments, checkNoForeignFile);
}

/// Every engine command of a passing transform, wherever it stands.
void checkCommandsIn(const Poco::Dynamic::Var& value)
{
    if (value.type() == typeid(Object::Ptr))
    {
        const auto object = value.extract<Object::Ptr>();
        for (const std::string& key : object->getNames())
        {
            if (key.substr(0, key.find('.')) == "KemoCommand")
                checkCommand(object->get(key));
            else
                checkCommandsIn(object->get(key));
        }
    }
    else if (value.type() == typeid(Array::Ptr))
    {
        const auto array = value.extract<Array::Ptr>();
        for (unsigned i = 0; i < array->size(); ++i)
            checkCommandsIn(array->get(i));
    }
}

/// The property over a transform that passes the safety check: its engine commands, and its
/// slide commands known, naming no foreign file where the engine looks a name up.
void checkIfPassing(const Object::Ptr& transform)
{
    if (AIUtil::checkTransformSafety(transform))
        return;
    checkCommandsIn(transform);
    const Object::Ptr transforms = transform->getObject("Transforms");
    const Array::Ptr commands = transforms ? transforms->getArray("SlideCommands") : nullptr;
    for (unsigned i = 0; commands && i < commands->size(); ++i)
    {
        const Object::Ptr entry = commands->getObject(i);
        check(!entry.isNull());
        for (const std::string& key : entry->getNames())
        {
            check(AIUtil::findSlideCommand(key) != nullptr);
            const std::string base = key.substr(0, key.find('.'));
            if (base == "ApplyTemplate" || base.ends_with("ByName"))
                forEachText(entry->get(key), checkNoForeignFile);
        }
    }
}

Object::Ptr objectOf(const std::string& key, const Poco::Dynamic::Var& value)
{
    Object::Ptr object = new Object();
    object->set(key, value);
    return object;
}

Object::Ptr slides(const Object::Ptr& entry)
{
    Array::Ptr commands = new Array();
    commands->add(entry);
    return objectOf("Transforms", objectOf("SlideCommands", commands));
}

/// `text` in each place of a transform that holds a command or a name the engine looks up.
void checkCommandText(const std::string& text)
{
    Array::Ptr subCommands = new Array();
    subCommands->add(objectOf("KemoCommand", text));
    Object::Ptr arguments = new Object();
    Object::Ptr typed = new Object();
    typed->set("type", "string");
    typed->set("value", text);
    arguments->set("Arg", typed);
    Object::Ptr withArguments = new Object();
    withArguments->set("name", ".kemo:Bold");
    withArguments->set("arguments", arguments);

    for (const Object::Ptr& transform :
         {objectOf("KemoCommand", text), objectOf("KemoCommand", objectOf("name", text)),
          objectOf("KemoCommand", withArguments), slides(objectOf("KemoCommand", text)),
          slides(objectOf("EditTextObject.1", subCommands)),
          slides(objectOf("ApplyTemplate", text)),
          slides(objectOf("InsertMasterSlideByName", text)),
          objectOf("Transforms",
                   objectOf("ContentControls.ByTag.t", objectOf("KemoCommand.1", text)))})
        checkIfPassing(transform);
}
} // namespace

// Memory: what grew over a campaign (490 MB to 999 MB over 1.14 M runs, and slowly even for one
// input run alone, while the live heap stays at about 25 MB, mostly the fuzzer's own) is the
// sanitizer's store of allocation and release stacks. Its fast unwinder follows frame pointers,
// and the JSON library of the system is built without them: past the caller of the allocation
// it reads what the registers held, so each run records stacks never seen before; and its
// quarantine of 256 MB of released blocks, most of them small, whose overhead is several times
// their size. Two frames (the allocation and its caller) stay the same from run to run, and a
// quarantine of 16 MB still catches a use shortly after release; a finding's full stacks come from
// a rerun of its input with ASAN_OPTIONS=malloc_context_size=30:fast_unwind_on_malloc=0 (the
// environment's options win over these).
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=2";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the document's slide count; the JSON starts at the first "{".
    if (size == 0)
        return 0;
    static constexpr std::int32_t Counts[] = {1, 0, -1, 3, INT32_MAX, INT32_MIN};
    const std::int32_t slideCount = Counts[data[0] % std::size(Counts)];

    checkCommandText(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));

    Object::Ptr transform;
    if (!JsonUtil::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size),
                             transform))
        return 0;

    (void)AIUtil::validateTransform(transform);
    checkIfPassing(transform);

    const std::string placeholder =
        std::string(AIUtil::InsertFileUrlPrefix) + std::string(AIUtil::PlaceholderImageName);
    const std::vector<DeckSpec::ImageInsertion> insertions =
        DeckSpec::rewriteGenerateImageCommands(transform, slideCount, placeholder);

    const Object::Ptr transforms = transform->getObject("Transforms");
    const Array::Ptr commands =
        transforms.isNull() ? Array::Ptr() : transforms->getArray("SlideCommands");
    if (commands.isNull())
    {
        check(insertions.empty());
        return 0;
    }

    std::vector<std::string> inserted;
    for (std::size_t i = 0; i < commands->size(); ++i)
    {
        const Object::Ptr command = commands->getObject(static_cast<unsigned>(i));
        if (command.isNull())
            continue;
        for (const std::string& name : command->getNames())
        {
            check(!(name.starts_with("GenerateImage.") && isValidObjectIndex(name.substr(14))));
            if (name.starts_with("InsertImage.") && command->get(name) == placeholder)
                inserted.push_back(name);
        }
    }
    for (const DeckSpec::ImageInsertion& insertion : insertions)
    {
        const std::string name = "InsertImage." + std::to_string(insertion.objectIndex);
        check(std::find(inserted.begin(), inserted.end(), name) != inserted.end());
    }
    return 0;
}
