// A kit session's presentation commands: slide import, slide links, slide export and the
// presentation's info (see SlideOperations.hpp). Threads: the kit thread only.

#include "kit/SlideOperations.hpp"

#include "common/Exceptions.hpp"
#include "common/FileUtil.hpp"
#include "common/JailUtil.hpp"
#include "common/JsonUtil.hpp"
#include "common/Log.hpp"
#include "common/Protocol.hpp"
#include "common/Session.hpp"
#include "common/Util.hpp"
#include "kit/DocumentServices.hpp"
#include "kit/FileInsertion.hpp"
#include "kit/SessionContext.hpp"
#include "kit/TVKitWrapper.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Stringifier.h>
#include <Poco/URI.h>

#include <sys/stat.h>

#include <cerrno>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace
{

/// The export file's name in its directory.
constexpr std::string_view ExportFileName = "/sourceslides.odp";
/// The largest export file that is sent.
constexpr std::int64_t MaxExportBytes = 104857600;
/// The header of the written slides; the file's bytes follow it.
constexpr std::string_view WrittenHeader = "exportslides: {\"status\":\"written\"}\n";

/// Percent-decodes each of `texts` in place; false at the first that does not decode, logged as
/// "<context>: <why>".
bool decodeInPlace(std::string_view context, std::initializer_list<std::string*> texts)
{
    try
    {
        // A text is replaced only once it has decoded, so on false the failing one keeps its
        // encoded form while those before it are already changed. The callers drop the command or
        // the whole set then, so a half-decoded set is not used.
        for (std::string* text : texts)
        {
            std::string decoded;
            // Poco appends to its output, hence the fresh string per text, and throws on a broken
            // escape such as "%4" or "%zz". A plus sign stays a plus sign; it is not read as a
            // blank.
            Poco::URI::decode(*text, decoded);
            *text = std::move(decoded);
        }
        return true;
    }
    catch (const Poco::Exception& ex)
    {
        LOG_ERR(context << ": " << ex.displayText());
        return false;
    }
}

/// No byte below a blank.
bool isPlainText(std::string_view text)
{
    // The cast matters: where char is signed, the bytes of a UTF-8 letter (0x80 and up) would be
    // negative, compare below 0x20 and be refused.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

/// A source of 1 to 1024 bytes and a time of at most 128, both plain.
bool isSourceText(std::string_view source)
{
    // The limit counts bytes, not characters, and the callers check after decoding: "%20" counts
    // as one byte, a two-byte UTF-8 letter as two.
    return !source.empty() && source.size() <= 1024 && isPlainText(source);
}

// An empty time passes, because the option may be left out.
bool isTimeText(std::string_view time)
{
    return time.size() <= 128 && isPlainText(time);
}

// Checks the form only: "12" and "007" pass, while "-1", "+3" and an empty entry do not. The entry
// stays text and is not converted to a number here.
bool isPartNumber(std::string_view entry)
{
    return !entry.empty() && entry.find_first_not_of("0123456789") == std::string_view::npos;
}

/// The entries of a comma-separated list of an export (empty pieces dropped); false for a list
/// without entries or with one that `accept` refuses.
template <typename Accept>
bool exportEntries(const std::string& value, std::vector<std::string>& entries, Accept accept)
{
    // With empty pieces dropped, "1,,3" gives the entries "1" and "3", while "," gives none and so
    // fails at the end.
    const StringVector pieces = StringVector::tokenize(value, ',');
    for (std::size_t i = 0; i < pieces.size(); ++i)
    {
        // A refused entry ends the reading with the earlier ones already in `entries`, so the list
        // may be used only after true.
        if (!accept(pieces.view(i)))
            return false;
        entries.push_back(pieces[i]);
    }
    return !entries.empty();
}

/// The staged source presentation of a command ("slideimport insert", "slidelink update"), by
/// the percent-encoded name its "file=" carries. Once the name is accepted the staged file is
/// the command's and goes with this object, whatever the outcome.
class StagedSource
{
public:
    /// `what` names the name in the log line of one that cannot be decoded.
    StagedSource(FileInsertion& files, const std::string& sessionName, std::string_view command,
                 const std::string& file, std::string_view what)
        : _sessionName(sessionName), _command(command), _name(decodeName(file, what)),
          _file(files.findStagedFile(_name)), _guard(_file.path, /*recursive=*/true)
    {
    }

    /// The name decodes to a simple file name: the staged file is the command's.
    bool accepted() const { return Util::isSimpleFileName(_name); }
    const std::string& path() const { return _file.path; }

    /// Why the command cannot use the source: `missingKind` when no file is staged under the
    /// name (logged), "syntax" for what stands there when it is a link or no regular file;
    /// empty when it can. A stat failure of another kind is left to the engine.
    std::string_view refusal(std::string_view missingKind) const
    {
        // Tells three cases apart in turn: the file is there, something else stands under its
        // path, or nothing does.
        if (_file.found)
            return {};
        struct stat st;
        // `lstat` does not follow a link, so a link is seen as itself, even when its target is
        // missing. Whatever exists here was not accepted by the lookup as a staged file.
        if (!_file.path.empty() && ::lstat(_file.path.c_str(), &st) == 0)
            return "syntax";
        // With an empty path `lstat` was not called and errno would be left over from some earlier
        // call, so that case is set to "no such file" by hand. errno must be read before anything
        // else can change it.
        const int err = _file.path.empty() ? ENOENT : errno;
        if (err != ENOENT && err != ENOTDIR)
            return {};
        LOG_ERR(_sessionName << ": " << _command << ": no file staged as [" << _name << ']');
        return missingKind;
    }

private:
    /// Empty (logged) when the name does not decode.
    std::string decodeName(std::string file, std::string_view what) const
    {
        // Runs while the members are being initialized and reads `_sessionName` and `_command`, so
        // both must be declared before `_name`. `file` is a copy, which lets it be decoded in
        // place.
        const bool decoded = decodeInPlace(_sessionName + ": " + std::string(_command) +
                                               ": cannot decode " + std::string(what),
                                           {&file});
        return decoded ? file : std::string();
    }

    // A reference, not a copy: the session's name has to outlive this object.
    const std::string& _sessionName;
    const std::string_view _command;
    // The declaration order of these members is the order of initialization, whatever the
    // constructor's list says: the name is decoded first, `_file` is looked up by it, and `_guard`
    // takes its path from `_file`. Reordering them would read members that are not yet built.
    const std::string _name;
    const FileInsertion::StagedFile _file;
    // Removes what stands under the path when the command returns, so the object has to live until
    // the engine is done with the file.
    const FileInsertion::TemporaryFile _guard;
};

// ---- slide link options ----

struct SlideLinkOptions
{
    // The texts are kept as the client sent them, still percent-encoded; the commands decode
    // copies. That lets an error answer repeat the unit and id exactly as they came.
    std::string unit;
    std::string id;
    std::string time;
    std::string name;
    int deep = 0;
    int keep = 0;
    // The flags tell an option that was not given from one given with an empty or zero value, and
    // they reveal a repeated option.
    bool hasUnit = false;
    bool hasId = false;
    bool hasTime = false;
    bool hasName = false;
    bool hasDeep = false;
    bool hasKeep = false;
};

/// Fills `options` from the tokens from `first` on; false at a token that is none of the
/// options, repeats one or gives a flag other than 0 or 1.
bool parseSlideLinkOptions(const StringVector& tokens, std::size_t first, SlideLinkOptions& options)
{
    // Options may come in any order. On false `options` holds what was read before the bad token,
    // which the callers still use for the detail of their error answer.
    for (std::size_t i = first; i < tokens.size(); ++i)
    {
        const std::string_view token = tokens.view(i);
        std::string value;
        bool taken = false;
        // The tuples hold pointers into `options`, so storing through `text` and `given` fills the
        // struct although the tuples themselves are temporary.
        for (auto [key, text, given] : {std::tuple{"unit", &options.unit, &options.hasUnit},
                                        std::tuple{"id", &options.id, &options.hasId},
                                        std::tuple{"time", &options.time, &options.hasTime},
                                        std::tuple{"name", &options.name, &options.hasName}})
        {
            if (!ZIRAProtocol::getTokenString(token, key, value))
                continue;
            // A second "id=" is refused rather than taking the place of the first.
            if (*given)
                return false;
            *text = value;
            *given = true;
            taken = true;
            break;
        }
        if (taken)
            continue;
        // "deep=1" has six characters, the shortest flag that can be valid. Testing the length
        // first also keeps the access to `token[4]` within the token; "deep=" with its five
        // characters is refused here.
        if (token.size() < 6 || token[4] != '=' ||
            (token.substr(0, 4) != "deep" && token.substr(0, 4) != "keep"))
            return false;
        const bool deep = token.substr(0, 4) == "deep";
        // A reference to the flag of the key at hand, so the test for a repeat and the marking
        // below serve both "deep" and "keep".
        bool& given = deep ? options.hasDeep : options.hasKeep;
        // The number starts right after the four letters and the equals sign.
        std::size_t pos = 5;
        const Util::ParseResult<std::int32_t> flag = Util::parseInt32(token, pos);
        if (given || !flag.ok() || (flag.value != 0 && flag.value != 1))
            return false;
        (deep ? options.deep : options.keep) = flag.value;
        given = true;
    }
    return true;
}

/// " unit=<unit> id=<id>" when both were given.
std::string formatSlideLinkUnit(const SlideLinkOptions& options)
{
    // Part of an error answer, for instance " unit=slide id=%7B...%7D". With only one of the two
    // given it is empty, so half a name is not reported.
    return options.hasUnit && options.hasId ? " unit=" + options.unit + " id=" + options.id
                                            : std::string();
}

/// The unit word and the identifier, decoded and in upper case; false when either is not one.
bool decodeSlideLinkUnit(const SlideLinkOptions& options, std::string& unit, std::string& id)
{
    // The unit and id only name something together, so a missing one fails like a wrong one.
    if (!options.hasUnit || !options.hasId)
        return false;
    if (options.unit != "presentation" && options.unit != "section" && options.unit != "slide")
        return false;
    // Decoding works on a copy because `options.id` must keep the form in which it was sent.
    std::string decoded = options.id;
    // Decoding has to come before the shape check: the braces may arrive as "%7B" and "%7D", which
    // would not pass as a braced identifier.
    if (!decodeInPlace("slidelink: cannot decode the identifier", {&decoded}) ||
        !Util::isBracedGuid(decoded))
        return false;
    // The results are written only after all checks, so on false `unit` and `id` are as the caller
    // left them.
    unit = options.unit;
    id = decoded;
    // Changes the letters a to z only and does not depend on the locale. `hasSlideLink` compares
    // identifiers exactly, so one given as "{ab...}" is searched for as "{AB...}".
    for (char& c : id)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return true;
}

/// Whether the links text lists a link to `source` (of that unit and id when they are given).
bool hasSlideLink(const std::string& links, const std::string& source, const std::string& unit,
                  const std::string& id)
{
    // Text that does not parse, or has no "links" array, counts as listing no link. An empty
    // `unit` or `id` matches any link of the source.
    Poco::JSON::Object::Ptr object;
    if (!JsonUtil::parseJSON(links, object) || !object)
        return false;
    const Poco::JSON::Array::Ptr list = object->getArray("links");
    if (!list)
        return false;
    for (std::size_t i = 0; i < list->size(); ++i)
    {
        // An entry of the array that is no object gives a null pointer and is skipped.
        const Poco::JSON::Object::Ptr link = list->getObject(static_cast<unsigned>(i));
        if (!link || JsonUtil::getJSONValue<std::string>(link, "source") != source)
            continue;
        if (!unit.empty() && JsonUtil::getJSONValue<std::string>(link, "unit") != unit)
            continue;
        if (!id.empty() && JsonUtil::getJSONValue<std::string>(link, "id") != id)
            continue;
        return true;
    }
    return false;
}

} // namespace

// Both arguments are kept by reference and must outlive this object.
SlideOperations::SlideOperations(SessionContext& session, FileInsertion& files)
    : _session(session), _files(files)
{
}

Session& SlideOperations::client()
{
    return _session.getClient();
}

// Returns the document with this session's view already selected, so that the engine calls which
// follow act for this view. Commands fetch it here for their own use instead of keeping it, since
// another session may select its view in between. Null means there is nothing to work on.
std::shared_ptr<TVKitDocument> SlideOperations::viewDocument()
{
    DocumentServices* const docManager = _session.getDocManager();
    if (!docManager)
        return nullptr;
    std::shared_ptr<TVKitDocument> doc = docManager->getOVKitDocument();
    ovkit::setView(doc.get(), _session.getViewId());
    return doc;
}

// ---------------------------------------------------------------------------------------------
// Slide import

bool SlideOperations::splitSlideList(const std::string& value, std::vector<int>& slides)
{
    // "1,3" gives 1 and 3; a value of commas alone is an error. Numbers are appended as they are
    // read, so after false the list may be partly filled.
    const StringVector pieces = StringVector::tokenize(value, ',');
    if (pieces.size() == 0)
        return false;
    for (std::size_t i = 0; i < pieces.size(); ++i)
    {
        std::size_t pos = 0;
        const Util::ParseResult<std::int32_t> number = Util::parseInt32(pieces.view(i), pos);
        if (!number.ok())
            return false;
        slides.push_back(number.value);
    }
    return true;
}

// A bad option is remembered in `stopped` instead of being answered at once, so that the staged
// file is claimed first and then removed with the refused command. The checks then go from the
// form of the command over the rights of the view to the file itself, and the engine is called
// only when all have passed.
bool SlideOperations::slideImportInsert(const StringVector& tokens)
{
    const auto refuse = [this](std::string_view kind)
    {
        // Sends the answer and yields false, so that "return refuse(...)" ends the command in one
        // step.
        client().sendTextFrameAndLogError("error: cmd=slideimport kind=" + std::string(kind));
        return false;
    };
    if (tokens.size() < 2 || !tokens.tokenEquals(1, "insert"))
        return refuse("syntax");

    // The options; the first one that does not read stops the reading.
    std::optional<std::string> file, source, time, as, id, name;
    std::string slides, positions;
    // Passed to the engine as -1 when the client names no position.
    int at = -1;
    int keepDesign = 0;
    int link = 0;
    bool stopped = false;
    for (std::size_t i = 2; i < tokens.size() && !stopped; ++i)
    {
        const std::string_view token = tokens.view(i);
        std::string value;
        bool taken = false;
        // The six text options are optionals because later checks must tell "name=" with nothing
        // after it from no name at all.
        for (auto [key, option] :
             {std::pair{"file", &file}, std::pair{"source", &source}, std::pair{"time", &time},
              std::pair{"as", &as}, std::pair{"id", &id}, std::pair{"name", &name}})
        {
            if (!ZIRAProtocol::getTokenString(token, key, value))
                continue;
            // A repeated option is an error, but its value is still stored: after "file=a file=b"
            // reading stops and b is the name claimed below.
            stopped = option->has_value();
            *option = value;
            taken = true;
            break;
        }
        if (taken)
            continue;
        // For these a repeat is no error; the later value replaces the earlier one.
        if (ZIRAProtocol::getTokenString(token, "slides", value))
            slides = value;
        else if (ZIRAProtocol::getTokenString(token, "sourcepositions", value))
            positions = value;
        else if (ZIRAProtocol::getTokenString(token, "at", value))
        {
            std::size_t pos = 0;
            const Util::ParseResult<std::int32_t> number = Util::parseInt32(value, pos);
            // A position that is no number marks the command as bad; `at` is then not used, since
            // the command is refused before the options are built.
            stopped = !number.ok();
            at = number.value;
        }
        else if (!ZIRAProtocol::getTokenInteger(token, "keepdesign", keepDesign) &&
                 !ZIRAProtocol::getTokenInteger(token, "link", link))
            stopped = true;
    }

    // From here on the staged file is this command's.
    const StagedSource staged(_files, client().getName(), "slideimport insert",
                              file.value_or(std::string()), "the staged name");
    if (!staged.accepted())
        return refuse("syntax");

    // An absent or empty list is not an error and leaves its vector empty. `stopped` is tested
    // together with the lists because the staged file has been claimed by now.
    std::vector<int> slideList;
    std::vector<int> positionList;
    if (stopped || (!slides.empty() && !splitSlideList(slides, slideList)) ||
        (!positions.empty() && !splitSlideList(positions, positionList)))
        return refuse("syntax");

    // Options that were not given become empty texts, which decode to empty texts, so all four can
    // be decoded in one call. Whether they were given is still asked of the optionals.
    std::string sourceText = source.value_or(std::string());
    std::string timeText = time.value_or(std::string());
    std::string idText = id.value_or(std::string());
    std::string nameText = name.value_or(std::string());
    if (!decodeInPlace(client().getName() + ": slideimport insert: cannot decode the command",
                       {&sourceText, &timeText, &idText, &nameText}) ||
        (source && !isSourceText(sourceText)) || !isTimeText(timeText))
        return refuse("syntax");

    // The mode decides which options fit. "presentation" needs a name that is not empty and takes
    // no id, slides or positions. "section" needs a braced id and a name, which may be empty, and
    // may list slides but no positions. "slides", also the default, takes neither id nor name.
    std::string mode = "slides";
    bool fits = true;
    if (as == "presentation")
    {
        mode = *as;
        fits = !id && name && !nameText.empty() && slideList.empty() && positionList.empty();
    }
    else if (as == "section")
    {
        mode = *as;
        fits = id && Util::isBracedGuid(idText) && name && positionList.empty();
    }
    else
        fits = (!as || *as == "slides") && !id && !name;
    // The name's limits are checked in each mode; without a name this tests the empty text.
    if (!fits || !Util::fitsNameLimits(nameText))
        return refuse("syntax");

    // A link is later updated by its source text, so linking without one is refused.
    if (link != 0 && !source)
        return refuse("nosource");
    if (client().isReadOnly())
    {
        LOG_ERR(client().getName()
                << ": slideimport insert: a read-only view does not insert slides");
        // When `refuseIfReadOnly` returns true nothing more is sent from here; otherwise the
        // client gets "failure". The command fails either way.
        return _session.refuseIfReadOnly("slideimport") ? false : refuse("failure");
    }
    // Asked only after the checks of the command itself, so a malformed command is answered with
    // "syntax" even when its file is missing as well.
    if (const std::string_view kind = staged.refusal("cantload"); !kind.empty())
        return refuse(kind);
    const std::shared_ptr<TVKitDocument> doc = viewDocument();
    if (!doc)
        return false;

    // The client's texts are escaped for JSON. `mode` goes in as it is because it can only be one
    // of three fixed words.
    const std::string options =
        "{\"slides\":[" + Util::joinInts(slideList) + "],\"sourcePositions\":[" +
        Util::joinInts(positionList) + "],\"at\":" + std::to_string(at) +
        ",\"keepDesign\":" + (keepDesign != 0 ? "true" : "false") +
        ",\"link\":" + (link != 0 ? "true" : "false") + ",\"source\":\"" +
        JsonUtil::escapeJSONString(sourceText) + "\",\"lastModifiedTime\":\"" +
        JsonUtil::escapeJSONString(timeText) + "\",\"as\":\"" + mode + "\",\"sourceId\":\"" +
        JsonUtil::escapeJSONString(idText) + "\",\"sourceName\":\"" +
        JsonUtil::escapeJSONString(nameText) + "\"}";

    // The number of inserted slides is the growth in parts: 10 before and 13 after give a count of
    // 3. The first count must be taken before the import; the lower bound of 0 keeps a shrunken
    // document from giving a negative count.
    const int before = ovkit::getParts(doc.get());
    if (!ovkit::importSlides(doc.get(), FileInsertion::fileUrlOf(staged.path()), options))
        return refuse("failure");
    const int count = std::max(0, ovkit::getParts(doc.get()) - before);
    return client().sendTextFrame(
        "slideimport: {\"status\":\"inserted\",\"count\":" + std::to_string(count) + '}');
}

// ---------------------------------------------------------------------------------------------
// Slide links

bool SlideOperations::slideLink(const StringVector& tokens)
{
    // The word after the command selects the handler, and a command without one ends in the syntax
    // error. The handlers rely on this match: `slideLinkKeepSource` reads token 1 without testing
    // that it exists.
    if (tokens.tokenEquals(1, "list"))
        return sendSlideLinks();
    if (tokens.tokenEquals(1, "break"))
        return slideLinkBreak(tokens);
    if (tokens.tokenEquals(1, "update"))
        return slideLinkUpdate(tokens);
    if (tokens.tokenEquals(1, "addsource") || tokens.tokenEquals(1, "removesource"))
        return slideLinkKeepSource(tokens);
    client().sendTextFrameAndLogError("error: cmd=slidelink kind=syntax");
    return false;
}

std::string SlideOperations::getSlideLinks()
{
    const std::shared_ptr<TVKitDocument> doc = viewDocument();
    if (!doc)
        return "{\"links\":[]}";
    const std::string links = ovkit::getSlideLinks(doc.get());
    // An engine without an answer is treated like a missing document: the client and
    // `hasSlideLink` get a well-formed, empty list rather than empty text.
    return links.empty() ? "{\"links\":[]}" : links;
}

bool SlideOperations::sendSlideLinks()
{
    return client().sendTextFrame("slidelinks: " + getSlideLinks());
}

bool SlideOperations::slideLinkUpdate(const StringVector& tokens)
{
    // Captured by reference, so the error answers grow more precise as reading goes on: first
    // nothing, then " source=...", then also " unit=... id=...".
    std::string detail;
    const auto refuse = [this, &detail](std::string_view kind)
    {
        client().sendTextFrameAndLogError("error: cmd=slidelink kind=" + std::string(kind) +
                                          detail);
        return false;
    };
    std::string source;
    std::string file;
    // Source and file have fixed places, tokens 2 and 3; the free options start at token 4.
    if (tokens.size() < 4 || !ZIRAProtocol::getTokenString(tokens.view(2), "source", source) ||
        !ZIRAProtocol::getTokenString(tokens.view(3), "file", file))
        return refuse("syntax");
    detail = " source=" + source;

    // From here on the staged copy is this command's.
    const StagedSource staged(_files, client().getName(), "slidelink update", file, "the file");
    if (!staged.accepted())
        return refuse("syntax");

    SlideLinkOptions options;
    // A failure is not answered at once, so that the unit and id read so far can still go into the
    // answer.
    const bool parsed = parseSlideLinkOptions(tokens, 4, options);
    detail += formatSlideLinkUnit(options);
    std::string unit;
    std::string id;
    // "deep" has no use here and is refused. A unit needs its id and the other way round, and a
    // name is allowed only with a unit. Without a unit the two texts stay empty, which makes
    // `hasSlideLink` below look at the source alone.
    if (!parsed || options.hasDeep || options.hasUnit != options.hasId ||
        (options.hasName && !options.hasUnit) ||
        (options.hasUnit && !decodeSlideLinkUnit(options, unit, id)))
        return refuse("syntax");

    std::string sourceText = source;
    std::string timeText = options.time;
    std::string nameText = options.name;
    // Decoded before the limits are checked, so these hold for the real text and not for its
    // longer percent-encoded form.
    if (!decodeInPlace(client().getName() +
                           ": slidelink update: cannot decode the source, the time or the name",
                       {&sourceText, &timeText, &nameText}) ||
        !isSourceText(sourceText) || !isTimeText(timeText) || !Util::fitsNameLimits(nameText))
        return refuse("syntax");

    if (client().isReadOnly())
    {
        LOG_ERR(client().getName()
                << ": slidelink update: a read-only view does not refresh links");
        return refuse("failed");
    }
    // A missing file is answered with "failed" here, while the slide import answers it with
    // "cantload".
    if (const std::string_view kind = staged.refusal("failed"); !kind.empty())
        return refuse(kind);
    const std::shared_ptr<TVKitDocument> doc = viewDocument();
    if (!doc)
        return false;

    const std::string url = FileInsertion::fileUrlOf(staged.path());
    std::string notUpdated;
    // With a unit the one link named by unit and id is updated, otherwise the links that come from
    // the source. Both calls may fill `notUpdated`, which goes into the answer below.
    const int updated =
        options.hasUnit ? ovkit::updateSlideLink(doc.get(), unit, id, sourceText, url, timeText,
                                                 nameText, notUpdated, options.keep != 0)
                        : ovkit::updateSlideLinksFromSource(doc.get(), sourceText, url, timeText,
                                                            notUpdated, options.keep != 0);
    // Only a negative result is a failure; 0 is answered as a success with a count of 0. The
    // current links then decide the kind: "failed" when a matching link is listed, "notlinked"
    // when there is none.
    if (updated < 0)
        return refuse(hasSlideLink(getSlideLinks(), sourceText, unit, id) ? "failed" : "notlinked");

    // The new list goes to all clients before the requesting one gets its own answer. If it cannot
    // be sent, the command ends without that answer, although the document has been changed.
    DocumentServices* const docManager = _session.getDocManager();
    if (!docManager || !docManager->sendToAllClients("slidelinks: " + getSlideLinks()))
        return false;
    std::string reply = "slidelink: {\"status\":\"updated\",\"source\":\"" +
                        JsonUtil::escapeJSONString(sourceText) + '"';
    // `unit` needs no escaping, as it passed the check for the three known words.
    if (options.hasUnit)
        reply += ",\"unit\":\"" + unit + "\",\"id\":\"" + JsonUtil::escapeJSONString(id) + '"';
    // `notUpdated` is inserted as JSON text, not as a quoted string, so an empty one has to be
    // replaced by an empty array to keep the answer well-formed.
    reply += ",\"count\":" + std::to_string(updated) +
             ",\"notUpdated\":" + (notUpdated.empty() ? std::string("[]") : notUpdated) + '}';
    return client().sendTextFrame(reply);
}

bool SlideOperations::slideLinkBreak(const StringVector& tokens)
{
    SlideLinkOptions options;
    // Options start at token 2, as this command has neither source nor file. The result is judged
    // only after `detail` is built, so a syntax error also names the unit and id.
    const bool parsed = parseSlideLinkOptions(tokens, 2, options);
    const std::string detail = formatSlideLinkUnit(options);
    const auto refuse = [this, &detail](std::string_view kind)
    {
        client().sendTextFrameAndLogError("error: cmd=slidelink kind=" + std::string(kind) +
                                          detail);
        return false;
    };
    std::string unit;
    std::string id;
    // Only "deep" is allowed beside the unit and id, and both of these are required:
    // `decodeSlideLinkUnit` refuses when one is missing.
    if (!parsed || options.hasTime || options.hasName || options.hasKeep ||
        !decodeSlideLinkUnit(options, unit, id))
        return refuse("syntax");
    if (client().isReadOnly())
    {
        LOG_ERR(client().getName() << ": slidelink break: a read-only view does not change links");
        return refuse("failed");
    }
    const std::shared_ptr<TVKitDocument> doc = viewDocument();
    if (!doc)
        return false;

    // A false result is answered as "notlinked", whatever the engine's reason was.
    if (!ovkit::breakSlideLink(doc.get(), unit, id, options.deep != 0))
        return refuse("notlinked");
    return client().sendTextFrame("slidelink: {\"status\":\"broken\",\"unit\":\"" + unit +
                                  "\",\"id\":\"" + JsonUtil::escapeJSONString(id) + "\"}");
}

// Unlike the other link commands, this one sends the client no answer: failures are only logged,
// and success shows in the return value.
bool SlideOperations::slideLinkKeepSource(const StringVector& tokens)
{
    const std::string word = tokens[1];
    const bool adding = word == "addsource";
    std::string source;
    std::string name;
    // "addsource" takes a source and, if wanted, a name (3 or 4 tokens); "removesource" takes the
    // source alone (exactly 3).
    if (!(tokens.size() == 3 || (adding && tokens.size() == 4)) ||
        !ZIRAProtocol::getTokenString(tokens.view(2), "source", source) ||
        (tokens.size() == 4 && !ZIRAProtocol::getTokenString(tokens.view(3), "name", name)))
    {
        LOG_ERR(client().getName() << ": slidelink " << word << ": bad syntax");
        return false;
    }
    // A name that was not given is empty and decodes to empty, so both words can share this call.
    if (!decodeInPlace(client().getName() + ": slidelink " + word + ": cannot decode",
                       {&source, &name}))
        return false;
    if (client().isReadOnly())
    {
        LOG_ERR(client().getName()
                << ": slidelink " << word << ": a read-only view does not change sources");
        return false;
    }
    const std::shared_ptr<TVKitDocument> doc = viewDocument();
    if (!doc)
        return false;

    // Keeping a source that leaves the list unchanged is no error; the result is only logged and
    // the command still succeeds.
    const bool changed = adding ? ovkit::keepSlideLinkSource(doc.get(), source, name)
                                : ovkit::removeKeptSlideLinkSource(doc.get(), source);
    LOG_DBG(client().getName() << ": slidelink " << word << ": the kept sources "
                               << (changed ? "changed" : "stay as they are"));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Slide export

bool SlideOperations::exportSlides(const StringVector& tokens)
{
    const auto refuse = [this]
    {
        // This command reports failure as a status object instead of an "error:" line. Its callers
        // log the reason before they call it.
        client().sendTextFrame("exportslides: {\"status\":\"failed\",\"kind\":\"syntax\"}");
        return false;
    };
    // Stays empty when the request has no argument or an empty list; the engine then gets an empty
    // list of pages.
    std::string exportList;
    if (tokens.size() > 1)
    {
        std::string slides;
        std::string guids;
        // Exactly one argument is accepted, either "slides=" or "guids=". At most one of the two
        // texts is filled, so only one of the list checks below can apply.
        const bool isSlides =
            tokens.size() == 2 && ZIRAProtocol::getTokenString(tokens.view(1), "slides", slides);
        const bool isGuids = tokens.size() == 2 && !isSlides &&
                             ZIRAProtocol::getTokenString(tokens.view(1), "guids", guids);
        if (!isSlides && !isGuids)
        {
            LOG_ERR(client().getName()
                    << ": exportslides: the request names no pages this document can "
                       "write");
            return refuse();
        }
        std::vector<std::string> entries;
        if (!slides.empty() && !exportEntries(slides, entries,
                                              [](std::string_view entry) {
                                                  // Chosen for each entry by its first character, so a
                                                  // list may mix both forms, as in "2,{...}".
                                                  return entry.starts_with('{')
                                                             ? Util::isBracedGuid(entry)
                                                             : isPartNumber(entry);
                                              }))
        {
            LOG_ERR(client().getName() << ": exportslides: [" << slides << "] is no list of parts");
            return refuse();
        }
        if (!guids.empty() &&
            !exportEntries(guids, entries,
                           [](std::string_view entry) { return Util::isBracedGuid(entry); }))
        {
            LOG_ERR(client().getName()
                    << ": exportslides: [" << guids << "] is no list of slide identifiers");
            return refuse();
        }
        // The list is put together again from the checked entries, which drops empty pieces:
        // "1,,3" goes on as "1,3".
        for (const std::string& entry : entries)
            exportList += (exportList.empty() ? "" : ",") + entry;
    }
    DocumentServices* const docManager = _session.getDocManager();
    if (!docManager)
        return false;
    // The Document runs it at once, or after the exports queued before it.
    // Held through the session's ownership: an export of a session that went is dropped.
    docManager->addWaitingSlideExport(
        std::shared_ptr<SlideOperations>(client().shared_from_this(), this), exportList);
    // True means that the export was handed over, not that it succeeded; the client learns the
    // outcome from `completeSlideExport`.
    return true;
}

bool SlideOperations::completeSlideExport(const std::string& exportList)
{
    // From here on every path sends the client an answer, either the file or a failed status.
    const std::string dir = createSlideExportDirectory();
    if (dir.empty())
        return client().sendTextFrame("exportslides: {\"status\":\"failed\",\"kind\":\"failed\"}");
    // A failed write is passed on rather than answered here, because `sendWrittenSlides` also
    // removes the directory.
    const bool written = writeExportedSlides(exportList, dir);
    return sendWrittenSlides(written, dir);
}

std::string SlideOperations::createSlideExportDirectory()
{
    const std::string dir = FileUtil::createRandomTmpDir();
    // Getting the system's temporary directory itself means that no directory was made for this
    // export. It must not be used: `sendWrittenSlides` removes the directory with all its
    // contents. The empty result tells the caller to stop.
    if (dir == FileUtil::getSysTempDirectoryPath())
    {
        LOG_ERR(client().getName()
                << ": exportslides: there is no directory of this document's own to "
                   "write in");
        return {};
    }
    return dir;
}

bool SlideOperations::writeExportedSlides(const std::string& exportList, const std::string& dir)
{
    const std::shared_ptr<TVKitDocument> doc = viewDocument();
    if (!doc)
        return false;
    return ovkit::exportSlides(doc.get(), exportList,
                               FileInsertion::fileUrlOf(dir + std::string(ExportFileName)));
}

bool SlideOperations::sendWrittenSlides(bool written, const std::string& dir)
{
    // The directory goes on every way out.
    const FileInsertion::TemporaryFile exportDir(dir, /*recursive=*/true);
    // An exception while reading or sending is logged and ends in the failed answer at the bottom,
    // so the client is not left waiting.
    try
    {
        const std::string path = dir + std::string(ExportFileName);
        bool tooLarge = false;
        std::vector<char> message;
        // A file that cannot be queried was not written.
        const FileUtil::Stat st(path);
        // Both are needed: a file left by an export that failed is not sent, and neither is a
        // reported success without a file.
        if (written && st.good())
        {
            // A file of exactly the limit still goes out. The limit is for the file alone; the
            // header comes on top of it.
            if (st.size() > MaxExportBytes)
            {
                tooLarge = true;
                LOG_ERR(client().getName()
                        << ": exportslides: the pages of this document come to " << st.size()
                        << " bytes, over the " << MaxExportBytes << " one export carries");
            }
            else
            {
                // The header is put in first and the file's bytes are read in behind it. Clearing
                // the message on an empty or failed read keeps a header without slides from being
                // sent, since an empty message means failure below.
                message.assign(WrittenHeader.begin(), WrittenHeader.end());
                // An empty file is no presentation: nothing goes out for it.
                if (FileUtil::readFile(path, message, MaxExportBytes) <= 0)
                    message.clear();
            }
        }
        if (tooLarge)
            return client().sendTextFrame(
                "exportslides: {\"status\":\"failed\",\"kind\":\"toolarge\"}");
        if (!message.empty())
            return client().sendBinaryFrame(message);
        // Reached when the write failed, the file could not be queried, or it gave no bytes; the
        // answer follows after the try block.
        LOG_ERR(client().getName()
                << ": exportslides: the pages of this document were not written");
    }
    catch (const std::exception& ex)
    {
        LOG_ERR(client().getName()
                << ": exportslides: the written pages could not be sent: " << ex.what());
    }
    return client().sendTextFrame("exportslides: {\"status\":\"failed\",\"kind\":\"failed\"}");
}

// ---------------------------------------------------------------------------------------------
// Presentation info, sections and content hashes

bool SlideOperations::getPresentationInfo()
{
    // A missing document is not an error here: nothing is sent and the command counts as handled.
    // `getSlideContentHashes` returns false in the same case.
    const std::shared_ptr<TVKitDocument> doc = viewDocument();
    if (!doc)
        return true;
    client().sendTextFrame("presentationinfo: " + ovkit::getPresentationInfo(doc.get()));
    return true;
}

bool SlideOperations::getSlideSections()
{
    const std::shared_ptr<TVKitDocument> doc = viewDocument();
    if (!doc)
        return true;
    const std::string info = ovkit::getPresentationInfo(doc.get());
    // The answer when the engine gives no information, when it names no sections, or when its text
    // cannot be used, so the client gets an array in all these cases.
    std::string sections = "[]";
    if (!info.empty())
    {
        try
        {
            // Objects without their order: the sections go out with sorted members.
            const Poco::JSON::Object::Ptr object = JsonUtil::parseObject(info);
            // Thrown only to reach the handler below, so that a wrong shape is logged and answered
            // like text that does not parse.
            if (!object)
                throw BadRequestException("the presentation information is no JSON object");
            if (object->has("sections"))
            {
                const Poco::Dynamic::Var value = object->get("sections");
                // The member may hold any JSON value. Without this test an object or a number
                // would go out where the client expects an array.
                if (value.type() != typeid(Poco::JSON::Array::Ptr))
                    throw BadRequestException("\"sections\" is not an array");
                std::ostringstream os;
                // Written without line breaks or indentation, so the array follows the message's
                // name on one line.
                Poco::JSON::Stringifier::condense(value, os);
                sections = os.str();
            }
        }
        catch (const std::exception& ex)
        {
            LOG_ERR(client().getName()
                    << ": Failed to parse presentation info for sections: " << ex.what());
            sections = "[]";
        }
    }
    client().sendTextFrame("slidesections: " + sections);
    return true;
}

bool SlideOperations::getSlideContentHashes()
{
    const std::shared_ptr<TVKitDocument> doc = viewDocument();
    if (!doc)
        return false;
    const std::string hashes = ovkit::getCommandValues(doc.get(), ".kemo:SlideContentHashes");
    // An empty answer of the engine is replaced by an object with no slides, so that the client
    // can still parse the message.
    return client().sendTextFrame("slidecontenthashes: " +
                                  (hashes.empty() ? "{\"slides\":[]}" : hashes));
}
