// The stand-in engine's slide model: presentation info with sections and content hashes, slides
// imported from another presentation and the links that keep them tied to it, and slides
// exported as a presentation of their own.

#include "platform/engine/Document.hpp"
#include "platform/engine/Engine.hpp"
#include "platform/engine/Guarded.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>

namespace tvengine
{

namespace
{

// Keys come out in the order they are set. Poco's plain objects sort them by name, which would put
// "hash" before "index" in a slide's entry.
Poco::JSON::Object::Ptr orderedObject()
{
    return new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
}

// The text has no added spaces or line breaks, so equal values set in the same order give equal
// text.
std::string condensed(const Poco::Dynamic::Var& value)
{
    std::ostringstream os;
    Poco::JSON::Stringifier::condense(value, os);
    return os.str();
}

/// The content hash of a slide: 64-bit FNV-1a over its name, lines and slide model, each ended
/// by a NUL, in 16 hex digits.
std::string contentHash(const Part& part)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto add = [&hash](const std::string& text)
    {
        // Each byte is taken as unsigned. A plain char may be negative, and its sign bits would
        // then flip the upper part of the hash, so text beyond ASCII would hash differently
        // between platforms.
        for (const char c : text)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        // An exclusive or with 0 changes nothing, so only the multiplication is left of the NUL's
        // step. It keeps the borders between texts in the hash: "ab" then "c" differs from "a"
        // then "bc".
        hash *= 0x100000001b3ULL; // the NUL that ends it
    };
    // The section name is not part of the hash, so a slide that starts or stops heading a section
    // keeps its hash while its content is the same.
    add(part.name);
    for (const std::string& line : part.paragraphs)
        add(line);
    // The slide model's members only when the slide has them, so that a slide of plain lines
    // keeps its hash.
    if (!part.layout.empty() || !part.objects.empty() || !part.images.empty() ||
        !part.notes.empty() || !part.outlinePart.empty() || !part.intent.empty() ||
        !part.formatting.empty())
    {
        // Once one member is present all the fixed marks go in, even for empty members. The marks
        // tell the members apart, so the same text as a layout or as an intent gives different
        // hashes.
        add("@layout " + part.layout);
        for (const auto& [number, paragraphs] : part.objects)
        {
            add("@object " + std::to_string(number));
            for (const std::string& line : paragraphs)
                add(line);
        }
        for (const auto& [number, image] : part.images)
            add("@image " + std::to_string(number) + ' ' + image.url + ' ' + image.alt);
        add("@notes");
        for (const std::string& line : part.notes)
            add(line);
        add("@part " + part.outlinePart);
        add("@intent " + part.intent);
        for (const std::string& format : part.formatting)
            add("@format " + format);
    }
    // Sixteen hex digits and the closing NUL. The format pads with zeros, so a small hash keeps
    // its full width.
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

/// The presentation at a "file:" URL; throws ContentError when it cannot be read or is none.
Content readPresentation(const std::string& url)
{
    const std::string path = pathOfFileUrl(url);
    if (path.empty())
        throw ContentError("Not a file URL: " + url);
    Content content = readContent(path);
    if (content.type != DocumentType::Presentation)
        throw ContentError("Not a presentation: " + path);
    return content;
}

/// The indexes of the section of `content` whose identifier is `id`; empty for none. A source
/// file's slides are numbered as they are loaded, by index.
std::vector<int> sectionSlides(const Content& content, const std::string& id)
{
    std::vector<int> slides;
    const int count = static_cast<int>(content.parts.size());
    // A slide with a section name starts a section, which runs up to the next slide with one. With
    // the section names "", "A", "", "B", the identifier of start 1 gives the slides 1 and 2, and
    // slide 0 belongs to no section.
    for (int start = 0; start < count; ++start)
    {
        if (content.parts[static_cast<std::size_t>(start)].section.empty() ||
            EngineDocument::sectionIdentifier(start) != id)
            continue;
        slides.push_back(start);
        for (int i = start + 1;
             i < count && content.parts[static_cast<std::size_t>(i)].section.empty(); ++i)
            slides.push_back(i);
        // An identifier is made from the start index alone, so no later start can match.
        break;
    }
    return slides;
}

/// The slides of `content` that a link's unit stands for; empty when the source lacks it.
std::vector<Part> unitSlides(const Content& content, const std::string& unit, const std::string& id)
{
    // A whole presentation needs no identifier, so `id` is ignored for it. Any unit other than
    // "presentation" and "section" is taken as a single slide. Slides are found by their index in
    // the source, so a slide link follows the position there, not the slide's content.
    std::vector<int> indexes;
    if (unit == "presentation")
        for (int i = 0; i < static_cast<int>(content.parts.size()); ++i)
            indexes.push_back(i);
    else if (unit == "section")
        indexes = sectionSlides(content, id);
    else
        for (int i = 0; i < static_cast<int>(content.parts.size()); ++i)
            if (EngineDocument::slideIdentifier(i) == id)
                indexes.push_back(i);
    std::vector<Part> slides;
    for (const int index : indexes)
        slides.push_back(content.parts[static_cast<std::size_t>(index)]);
    return slides;
}

std::string textMember(const Poco::JSON::Object::Ptr& object, const std::string& name)
{
    // A missing member reads as empty text, so callers can't tell it from one that is present but
    // empty. A value that can't be converted to text throws.
    return object->has(name) ? object->getValue<std::string>(name) : std::string();
}

// The kit's slide operations.

EngineDocument* documentOf(TVKitDocument* doc)
{
    return EngineDocument::fromHandle(doc);
}

// A std::string must not be built from a null pointer, so null arguments of the kit become empty
// text here, before they reach the document's methods.
std::string text(const char* value)
{
    return value != nullptr ? value : "";
}

// Like the other kit functions below, it logs the call before doing the work, so a call that fails
// is in the log too. The work runs inside `guarded`, whose first argument is the result for
// failure.
bool docImportSlides(TVKitDocument* doc, const char* fileUrl, const char* options)
{
    return guarded<bool>(false,
                         [=]
                         {
                             EngineDocument* d = documentOf(doc);
                             d->log("document.importSlides(" + logText(fileUrl) + ", " +
                                    logText(options) + ")");
                             return d->importSlides(text(fileUrl), text(options));
                         });
}

char* docGetPresentationInfo(TVKitDocument* doc)
{
    return guarded<char*>(nullptr,
                          [=]
                          {
                              EngineDocument* d = documentOf(doc);
                              d->log("document.getPresentationInfo()");
                              // The JSON text is a temporary that ends with this statement, so the
                              // caller gets a copy and not a pointer into it.
                              return mallocCopy(d->getPresentationInfo());
                          });
}

char* docGetSlideLinks(TVKitDocument* doc)
{
    return guarded<char*>(nullptr,
                          [=]
                          {
                              EngineDocument* d = documentOf(doc);
                              d->log("document.getSlideLinks()");
                              return mallocCopy(d->getSlideLinks());
                          });
}

/// Hands a not-updated array to the caller: null for none.
void giveNotUpdated(const std::string& notUpdated, char** out)
{
    // The caller may pass null when it doesn't want the list. Otherwise the pointer is written
    // even when nothing was missed, so it never keeps an earlier value after this call.
    if (out != nullptr)
        *out = notUpdated.empty() ? nullptr : mallocCopy(notUpdated);
}

int docUpdateSlideLink(TVKitDocument* doc, const char* unit, const char* identifier,
                       const char* source, const char* sourceUrl, const char* time,
                       const char* name, char** notUpdated, bool keep)
{
    return guarded<int>(
        -1,
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.updateSlideLink(" + logText(unit) + ", " + logText(identifier) + ", " +
                   logText(source) + ", " + logText(sourceUrl) + ", " + logText(time) + ", " +
                   logText(name) + ", " + logBool(keep) + ")");
            std::string missed;
            const int updated = d->updateSlideLink(text(unit), text(identifier), text(source),
                                                   text(sourceUrl), text(time), missed);
            // Also reached when the update gave -1. `missed` is still empty then, so the caller
            // gets null.
            giveNotUpdated(missed, notUpdated);
            return updated;
        });
}

int docUpdateSlideLinksFromSource(TVKitDocument* doc, const char* source, const char* sourceUrl,
                                  const char* time, char** notUpdated, bool keep)
{
    return guarded<int>(
        -1,
        [=]
        {
            EngineDocument* d = documentOf(doc);
            d->log("document.updateSlideLinksFromSource(" + logText(source) + ", " +
                   logText(sourceUrl) + ", " + logText(time) + ", " + logBool(keep) + ")");
            std::string missed;
            const int updated =
                d->updateSlideLinksFromSource(text(source), text(sourceUrl), text(time), missed);
            giveNotUpdated(missed, notUpdated);
            return updated;
        });
}

bool docBreakSlideLink(TVKitDocument* doc, const char* unit, const char* identifier, bool deep)
{
    return guarded<bool>(false,
                         [=]
                         {
                             EngineDocument* d = documentOf(doc);
                             d->log("document.breakSlideLink(" + logText(unit) + ", " +
                                    logText(identifier) + ", " + logBool(deep) + ")");
                             return d->breakSlideLink(text(unit), text(identifier));
                         });
}

bool docKeepSlideLinkSource(TVKitDocument* doc, const char* source, const char* name)
{
    return guarded<bool>(false,
                         [=]
                         {
                             EngineDocument* d = documentOf(doc);
                             d->log("document.keepSlideLinkSource(" + logText(source) + ", " +
                                    logText(name) + ")");
                             return d->keepSlideLinkSource(text(source), text(name));
                         });
}

bool docRemoveKeptSlideLinkSource(TVKitDocument* doc, const char* source)
{
    return guarded<bool>(false,
                         [=]
                         {
                             EngineDocument* d = documentOf(doc);
                             d->log("document.removeKeptSlideLinkSource(" + logText(source) + ")");
                             return d->removeKeptSlideLinkSource(text(source));
                         });
}

bool docExportSlides(TVKitDocument* doc, const char* exportList, const char* fileUrl)
{
    return guarded<bool>(false,
                         [=]
                         {
                             EngineDocument* d = documentOf(doc);
                             d->log("document.exportSlides(" + logText(exportList) + ", " +
                                    logText(fileUrl) + ")");
                             return d->exportSlides(text(exportList), text(fileUrl));
                         });
}

} // namespace

// The functions above are local to this source file, so this table is how the kit's callers reach
// them. A new slide operation needs its line here as well.
void EngineDocument::addSlideOperations(TVKitDocumentClass& table)
{
    table.importSlides = docImportSlides;
    table.getPresentationInfo = docGetPresentationInfo;
    table.getSlideLinks = docGetSlideLinks;
    table.updateSlideLink = docUpdateSlideLink;
    table.updateSlideLinksFromSource = docUpdateSlideLinksFromSource;
    table.breakSlideLink = docBreakSlideLink;
    table.keepSlideLinkSource = docKeepSlideLinkSource;
    table.removeKeptSlideLinkSource = docRemoveKeptSlideLinkSource;
    table.exportSlides = docExportSlides;
}

// The number fills the last group in hex: 10 gives {5D1DE000-7E57-4000-8001-00000000000A}. That is
// 38 characters and a NUL, which fits the buffer. The group 8001 sets sections apart from linked
// presentations, which use 8002.
std::string EngineDocument::sectionIdentifier(int id)
{
    char text[40];
    std::snprintf(text, sizeof(text), "{5D1DE000-7E57-4000-8001-%012X}", static_cast<unsigned>(id));
    return text;
}

// ---------------------------------------------------------------------------------------------
// Presentation info

std::string EngineDocument::getPresentationInfo() const
{
    MutexLock lock(_mutex);
    // A document of another type gives empty text, not an empty JSON object.
    if (static_cast<DocumentType>(_type) != DocumentType::Presentation)
        return {};
    Poco::JSON::Array::Ptr slides = new Poco::JSON::Array();
    Poco::JSON::Array::Ptr sections = new Poco::JSON::Array();
    // Stays null until the first slide with a section name, so slides before it are listed but
    // counted in no section.
    Poco::JSON::Object::Ptr section;
    for (std::size_t i = 0; i < _content.parts.size(); ++i)
    {
        const Part& part = _content.parts[i];
        Poco::JSON::Object::Ptr slide = orderedObject();
        slide->set("index", static_cast<int>(i));
        // The identifier comes from the part's lasting id and not from its index, so it stays with
        // the slide when others are added or removed before it.
        slide->set("id", slideIdentifier(_partIds[i]));
        slide->set("name", part.name);
        slide->set("hash", contentHash(part));
        slides->add(slide);
        if (!part.section.empty())
        {
            section = orderedObject();
            section->set("name", part.section);
            // A section is known by the id of its first slide. When that slide is replaced, the
            // section gets a new identifier even if its name stays.
            section->set("id", sectionIdentifier(_partIds[i]));
            section->set("start", static_cast<int>(i));
            section->set("count", 0);
            sections->add(section);
        }
        // The array holds a pointer to the same object, so counting goes on after the section was
        // added. The first slide counts itself. With the section names "", "A", "", "B", section A
        // gets start 1 and count 2, and B gets start 3 and count 1.
        if (section)
            section->set("count", section->getValue<int>("count") + 1);
    }
    Poco::JSON::Object::Ptr info = orderedObject();
    info->set("slides", slides);
    info->set("sections", sections);
    return condensed(info);
}

// Uses the same identifiers and hashes as the presentation info, so the two can be compared. For
// other document types the slide list is empty, but the object around it is still given.
std::string EngineDocument::slideContentHashes() const
{
    MutexLock lock(_mutex);
    Poco::JSON::Array::Ptr slides = new Poco::JSON::Array();
    if (static_cast<DocumentType>(_type) == DocumentType::Presentation)
        for (std::size_t i = 0; i < _content.parts.size(); ++i)
        {
            Poco::JSON::Object::Ptr slide = orderedObject();
            slide->set("id", slideIdentifier(_partIds[i]));
            slide->set("hash", contentHash(_content.parts[i]));
            slides->add(slide);
        }
    Poco::JSON::Object::Ptr values = orderedObject();
    values->set("commandName", ".kemo:SlideContentHashes");
    values->set("slides", slides);
    return condensed(values);
}

// ---------------------------------------------------------------------------------------------
// Changing the slides

bool EngineDocument::slideOperationFails()
{
    // Reading the flag also clears it, so one request fails one operation. The caller must hold
    // `_mutex`. Operations ask once near their start, before they change anything.
    const bool fails = _failNextSlideOperation;
    _failNextSlideOperation = false;
    return fails;
}

void EngineDocument::failNextSlideOperationForTest()
{
    MutexLock lock(_mutex);
    _failNextSlideOperation = true;
}

// Rebuilds the slide list and moves everything that refers to slides by index along with it. The
// caller holds `_mutex`. An entry of `order` from 0 up is an old index, and a negative one is a
// fresh slide: -1 is fresh[0], -2 is fresh[1]. Old slides not named are dropped. For three slides,
// {0, -1, -2, 2} replaces slide 1 by two fresh ones. `order` must not be empty and must name no
// slide twice, because slides are moved out as they are placed.
void EngineDocument::rebuildParts(const std::vector<int>& order, std::vector<Part> fresh)
{
    const int count = static_cast<int>(_content.parts.size());
    std::vector<Part> parts;
    std::vector<int> ids;
    std::map<int, std::vector<PaintMark>> marks;
    // Holds -1 for a dropped slide. In the example above it ends as {0, -1, 3}.
    std::vector<int> newIndexOf(static_cast<std::size_t>(count), -1);
    for (std::size_t j = 0; j < order.size(); ++j)
    {
        if (order[j] < 0)
        {
            parts.push_back(std::move(fresh[static_cast<std::size_t>(-1 - order[j])]));
            // Ids are given in the order the fresh slides are placed. Callers rely on this: they
            // read `_nextPartId` beforehand and take the id of fresh slide k to be that value plus
            // k.
            ids.push_back(_nextPartId++);
            continue;
        }
        const int from = order[j];
        parts.push_back(std::move(_content.parts[static_cast<std::size_t>(from)]));
        ids.push_back(_partIds[static_cast<std::size_t>(from)]);
        // Paint marks are keyed by slide index, so they must move to the new one. Marks of dropped
        // slides go with the old map.
        if (const auto it = _marks.find(from); it != _marks.end())
            marks[static_cast<int>(j)] = std::move(it->second);
        newIndexOf[static_cast<std::size_t>(from)] = static_cast<int>(j);
    }
    // The new slides must be in place before the views are mended, because the cursor below is set
    // from the slide that is now at the view's index.
    _content.parts = std::move(parts);
    _partIds = std::move(ids);
    _marks = std::move(marks);

    const int last = static_cast<int>(_content.parts.size()) - 1;
    // Gives -1 for a dropped slide and also for an index that was out of range before.
    const auto remap = [&](int index)
    { return index >= 0 && index < count ? newIndexOf[static_cast<std::size_t>(index)] : -1; };
    for (auto& item : _views)
    {
        View& view = item.second;
        const int moved = remap(view.part);
        if (moved < 0)
        {
            // Its slide went: the one that took its place.
            view.part = std::clamp(view.part, 0, last);
            // The old cursor pointed into the text of the dropped slide, so it can't be kept. A
            // view on slide 4 of five, with three left, lands at the end of slide 2.
            view.cursor = cursorAtEnd(view.part);
        }
        else
            view.part = moved;
        // Built as a new set because indexes shift. Dropped slides leave the selection, and fresh
        // ones are not selected.
        std::set<int> selected;
        for (const int index : view.selectedParts)
            if (remap(index) >= 0)
                selected.insert(remap(index));
        view.selectedParts = std::move(selected);
    }
    for (std::deque<Edit>* edits : {&_undo, &_redo})
    {
        // Edits of dropped slides go first, as there is no text left to apply them to. The loop
        // after it can then count on a valid index for each remaining edit.
        std::erase_if(*edits, [&](const Edit& edit) { return remap(edit.part) < 0; });
        for (Edit& edit : *edits)
            edit.part = remap(edit.part);
    }
    markModified();
}

// Puts the fresh slides where the first of the link's slides stood and drops the rest, even if
// they were scattered. With the part ids 1, 2, 3, 4, a link to 2 and 4 and three fresh slides, the
// order is {0, -1, -2, -3, 2}. The caller holds `_mutex`.
void EngineDocument::replaceLinkedSlides(SlideLink& link, std::vector<Part> fresh)
{
    const int count = static_cast<int>(_content.parts.size());
    const std::set<int> linked(link.partIds.begin(), link.partIds.end());
    std::vector<int> order;
    bool placed = false;
    const auto place = [&]
    {
        for (int k = 0; k < static_cast<int>(fresh.size()); ++k)
            order.push_back(-1 - k);
        placed = true;
    };
    for (int i = 0; i < count; ++i)
    {
        if (linked.count(_partIds[static_cast<std::size_t>(i)]) == 0)
        {
            order.push_back(i);
            continue;
        }
        if (!placed)
            place();
    }
    // None of the link's slides is left in the document, so the fresh ones go to the end.
    if (!placed)
        place();
    // A presentation never goes without a slide.
    if (order.empty())
        return;
    // Both values must be taken before the rebuild: it advances the id counter, and `fresh` is
    // moved away.
    const int first = _nextPartId;
    const std::size_t freshCount = fresh.size();
    rebuildParts(order, std::move(fresh));
    // The old ids belong to dropped slides. The link now holds the ids just given, so the next
    // update finds its slides again.
    link.partIds.clear();
    for (std::size_t k = 0; k < freshCount; ++k)
        link.partIds.push_back(first + static_cast<int>(k));
}

// Takes the lock itself, so callers must have left theirs. The views are collected under the lock,
// and the callbacks are sent after it is released.
void EngineDocument::reportSlidesChanged()
{
    std::vector<int> views;
    {
        MutexLock lock(_mutex);
        views = viewsWithCallback();
    }
    emit(views, TVKIT_CALLBACK_PRESENTATION_INFO, "");
    emit(views, TVKIT_CALLBACK_SLIDE_LINKS_CHANGED, "");
}

// Works in three steps: read the options, read the source file without the lock, then insert under
// the lock. A false result comes before any slide is changed.
bool EngineDocument::importSlides(const std::string& url, const std::string& options)
{
    Poco::JSON::Object::Ptr settings;
    try
    {
        // Text that isn't JSON, empty text included, and JSON whose top value isn't an object both
        // end here as a failed import.
        settings = Poco::JSON::Parser().parse(options).extract<Poco::JSON::Object::Ptr>();
    }
    catch (const std::exception&)
    {
        return false;
    }
    if (!settings)
        return false;
    const std::string mode = textMember(settings, "as");
    const std::string source = textMember(settings, "source");
    const bool link = settings->has("link") && settings->getValue<bool>("link");
    // A negative position means that none was asked for, so a given -1 acts like a missing one.
    const int at = settings->has("at") ? settings->getValue<int>("at") : -1;
    std::vector<int> chosen;
    // The array is null when the member is missing. `chosen` is then empty, which below means no
    // restriction and not "no slides".
    if (const Poco::JSON::Array::Ptr list = settings->getArray("slides"))
        for (std::size_t i = 0; i < list->size(); ++i)
            chosen.push_back(list->getElement<int>(static_cast<unsigned>(i)));

    {
        MutexLock lock(_mutex);
        if (slideOperationFails())
            return false;
    }
    // Reading the file may take time, so it is done between the two locked blocks. The document
    // may change meanwhile, which is why its state is looked at only in the second block.
    const Content from = readPresentation(url);
    const int sourceCount = static_cast<int>(from.parts.size());

    std::vector<int> indexes;
    std::string unit = "slide";
    std::string unitId;
    if (mode == "presentation")
    {
        unit = "presentation";
        for (int i = 0; i < sourceCount; ++i)
            indexes.push_back(i);
    }
    else if (mode == "section")
    {
        unit = "section";
        unitId = textMember(settings, "sourceId");
        // The section's own order is kept, and chosen indexes outside it are passed over. In slide
        // mode the chosen order and any repeats are kept, and a single index out of range refuses
        // the whole import.
        for (const int index : sectionSlides(from, unitId))
            if (chosen.empty() || std::find(chosen.begin(), chosen.end(), index) != chosen.end())
                indexes.push_back(index);
    }
    else if (chosen.empty())
        for (int i = 0; i < sourceCount; ++i)
            indexes.push_back(i);
    else
        for (const int index : chosen)
        {
            if (index < 0 || index >= sourceCount)
                return false;
            indexes.push_back(index);
        }
    // Reached with nothing when the source has no section of that identifier or none of its slides
    // was chosen.
    if (indexes.empty())
        return false;

    {
        MutexLock lock(_mutex);
        if (static_cast<DocumentType>(_type) != DocumentType::Presentation || !canEdit())
            return false;
        const int count = static_cast<int>(_content.parts.size());
        const auto view = _views.find(_currentView);
        // A given position is limited to the end: 9 in a document of four slides becomes 4.
        // Without one the slides go after the current view's slide, or to the end when there is no
        // such view.
        const int position =
            at >= 0 ? std::min(at, count) : (view != _views.end() ? view->second.part + 1 : count);

        std::vector<Part> fresh;
        std::vector<int> order;
        // With three slides, position 1 and two imported slides the order is {0, -1, -2, 1, 2}.
        // The loop never reaches a position equal to `count`, so inserting at the end is done
        // after it.
        for (int i = 0; i < count; ++i)
        {
            if (i == position)
                for (std::size_t k = 0; k < indexes.size(); ++k)
                    order.push_back(-1 - static_cast<int>(k));
            order.push_back(i);
        }
        if (position == count)
            for (std::size_t k = 0; k < indexes.size(); ++k)
                order.push_back(-1 - static_cast<int>(k));
        for (const int index : indexes)
        {
            // Copied and not moved, since the same source slide may be chosen more than once.
            fresh.push_back(from.parts[static_cast<std::size_t>(index)]);
            // Single slides come without the sections of their source.
            if (unit == "slide")
                fresh.back().section.clear();
        }

        // Read before the rebuild gives out ids, so that the links below can name the imported
        // slides.
        const int first = _nextPartId;
        rebuildParts(order, std::move(fresh));
        if (link && !source.empty())
        {
            // A slide unit per imported slide, a section or a presentation as one.
            std::vector<SlideLink> links;
            // The link's id names the slide in the source and its part id the slide here.
            // Importing source slides 2 and 0 when the next part id is 7 ties source slide 2 to
            // part 7 and source slide 0 to part 8.
            if (unit == "slide")
                for (std::size_t k = 0; k < indexes.size(); ++k)
                    links.push_back({source,
                                     unit,
                                     slideIdentifier(indexes[k]),
                                     textMember(settings, "sourceName"),
                                     textMember(settings, "lastModifiedTime"),
                                     {first + static_cast<int>(k)}});
            else
            {
                SlideLink one{source,
                              unit,
                              unit == "section" ? unitId : std::string(),
                              textMember(settings, "sourceName"),
                              textMember(settings, "lastModifiedTime"),
                              {}};
                // A whole presentation has no identifier in its source, so one is made from a
                // counter. It tells apart two links to the same presentation.
                if (unit == "presentation")
                {
                    char id[40];
                    std::snprintf(id, sizeof(id), "{5D1DE000-7E57-4000-8002-%012X}",
                                  static_cast<unsigned>(_nextLinkId++));
                    one.id = id;
                }
                for (std::size_t k = 0; k < indexes.size(); ++k)
                    one.partIds.push_back(first + static_cast<int>(k));
                links.push_back(std::move(one));
            }
            for (SlideLink& made : links)
                _slideLinks.push_back(std::move(made));
        }
    }
    // Must stay outside the block above, because it takes the same lock.
    reportSlidesChanged();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Links

std::string EngineDocument::getSlideLinks() const
{
    // In each entry "id" names the unit in the source, while "slides" lists the slides of this
    // document that stand for it.
    MutexLock lock(_mutex);
    Poco::JSON::Array::Ptr links = new Poco::JSON::Array();
    for (const SlideLink& link : _slideLinks)
    {
        Poco::JSON::Object::Ptr item = orderedObject();
        item->set("source", link.source);
        item->set("unit", link.unit);
        item->set("id", link.id);
        item->set("name", link.name);
        item->set("time", link.time);
        Poco::JSON::Array::Ptr slides = new Poco::JSON::Array();
        for (const int id : link.partIds)
            slides->add(slideIdentifier(id));
        item->set("slides", slides);
        links->add(item);
    }
    // Kept sources are stored apart from the links, so a source can be listed here without any
    // link to it.
    Poco::JSON::Array::Ptr kept = new Poco::JSON::Array();
    for (const auto& [source, name] : _keptSources)
    {
        Poco::JSON::Object::Ptr item = orderedObject();
        item->set("source", source);
        item->set("name", name);
        kept->add(item);
    }
    Poco::JSON::Object::Ptr result = orderedObject();
    result->set("links", links);
    result->set("keptSources", kept);
    return condensed(result);
}

// Gives the number of slides put in, 0 when the source lacks the unit, and -1 when no link matches
// or the operation was told to fail.
int EngineDocument::updateSlideLink(const std::string& unit, const std::string& id,
                                    const std::string& source, const std::string& url,
                                    const std::string& time, std::string& notUpdated)
{
    {
        MutexLock lock(_mutex);
        if (slideOperationFails())
            return -1;
        // Checked before the file is read, so an unknown link costs no file access.
        if (std::none_of(_slideLinks.begin(), _slideLinks.end(),
                         [&](const SlideLink& link)
                         { return link.source == source && link.unit == unit && link.id == id; }))
            return -1;
    }
    const Content from = readPresentation(url);
    int updated = 0;
    Poco::JSON::Array::Ptr missed = new Poco::JSON::Array();
    {
        MutexLock lock(_mutex);
        for (SlideLink& link : _slideLinks)
        {
            // Matched again because the lock was released while the file was read. A link broken
            // meanwhile is simply not found, and the result is then 0.
            if (link.source != source || link.unit != unit || link.id != id)
                continue;
            std::vector<Part> fresh = unitSlides(from, unit, id);
            if (fresh.empty())
            {
                // The source no longer has this unit. The slides already here stay as they are and
                // so does the link; the unit is only reported as missed.
                Poco::JSON::Object::Ptr item = orderedObject();
                item->set("unit", unit);
                item->set("id", id);
                missed->add(item);
                continue;
            }
            // Counted before the slides are moved into the document, which leaves `fresh` without
            // a size to rely on.
            updated += static_cast<int>(fresh.size());
            replaceLinkedSlides(link, std::move(fresh));
            // An empty time means none was given, so the link keeps the one it had.
            if (!time.empty())
                link.time = time;
        }
    }
    if (missed->size() > 0)
        notUpdated = condensed(missed);
    if (updated > 0)
        reportSlidesChanged();
    return updated;
}

int EngineDocument::updateSlideLinksFromSource(const std::string& source, const std::string& url,
                                               const std::string& time, std::string& notUpdated)
{
    // The units are copied out under the lock because updateSlideLink takes the lock itself and
    // can't be called while it is held.
    std::vector<std::pair<std::string, std::string>> units;
    {
        MutexLock lock(_mutex);
        if (slideOperationFails())
            return -1;
        for (const SlideLink& link : _slideLinks)
            if (link.source == source)
                units.emplace_back(link.unit, link.id);
    }
    if (units.empty())
        return -1;
    int updated = 0;
    Poco::JSON::Array::Ptr missed = new Poco::JSON::Array();
    for (const auto& [unit, id] : units)
    {
        std::string unitMissed;
        const int n = updateSlideLink(unit, id, source, url, time, unitMissed);
        // Ends the run at the first unit that fails. Units handled before it stay updated, and
        // their changes were already reported to the views.
        if (n < 0)
            return -1;
        updated += n;
        if (!unitMissed.empty())
        {
            // Key order is kept while parsing, so "unit" still comes before "id" when the entries
            // are written again.
            Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(/*preserveObjectOrder=*/true));
            const Poco::JSON::Array::Ptr items =
                parser.parse(unitMissed).extract<Poco::JSON::Array::Ptr>();
            // The entries are added one by one, which gives the caller one flat array and not an
            // array per unit.
            for (std::size_t i = 0; i < items->size(); ++i)
                missed->add(items->get(static_cast<unsigned>(i)));
        }
    }
    if (missed->size() > 0)
        notUpdated = condensed(missed);
    return updated;
}

bool EngineDocument::breakSlideLink(const std::string& unit, const std::string& id)
{
    {
        MutexLock lock(_mutex);
        if (slideOperationFails())
            return false;
        // Only the tie is removed. The slides stay in the document with their ids and content, and
        // later updates pass them by.
        if (std::erase_if(_slideLinks, [&](const SlideLink& link)
                          { return link.unit == unit && link.id == id; }) == 0)
            return false;
    }
    reportSlidesChanged();
    return true;
}

bool EngineDocument::keepSlideLinkSource(const std::string& source, const std::string& name)
{
    MutexLock lock(_mutex);
    if (slideOperationFails() || source.empty())
        return false;
    // True means that something changed: keeping a source again under the same name gives false,
    // while a new name replaces the old one and gives true.
    const auto it = _keptSources.find(source);
    if (it != _keptSources.end() && it->second == name)
        return false;
    _keptSources[source] = name;
    return true;
}

bool EngineDocument::removeKeptSlideLinkSource(const std::string& source)
{
    MutexLock lock(_mutex);
    // The failure check comes first, so an operation told to fail leaves the source in place. A
    // source that was not kept gives false.
    return !slideOperationFails() && _keptSources.erase(source) != 0;
}

// ---------------------------------------------------------------------------------------------
// Export

bool EngineDocument::exportSlides(const std::string& list, const std::string& url)
{
    // The chosen slides are copied under the lock, so the file can be written after it is
    // released.
    Content exported;
    {
        MutexLock lock(_mutex);
        if (slideOperationFails() || static_cast<DocumentType>(_type) != DocumentType::Presentation)
            return false;
        exported.type = DocumentType::Presentation;
        std::vector<int> indexes;
        if (list.empty())
            for (int i = 0; i < static_cast<int>(_content.parts.size()); ++i)
                indexes.push_back(i);
        // An empty list has no entries, so the slides added just above are not added a second
        // time.
        std::istringstream entries(list);
        // Entries that name no slide are passed over. The others keep the order of the list, and a
        // repeated entry exports its slide again.
        for (std::string entry; std::getline(entries, entry, ',');)
            if (const int index = partIndexOf(entry.c_str()); index >= 0)
                indexes.push_back(index);
        for (const int index : indexes)
            exported.parts.push_back(_content.parts[static_cast<std::size_t>(index)]);
    }
    const std::string path = pathOfFileUrl(url);
    // A list in which no entry names a slide gives false and writes nothing, unlike an empty list,
    // which stands for all slides.
    return !exported.parts.empty() && !path.empty() &&
           writeReplacing(path, formatContent(exported)) == 0;
}

} // namespace tvengine
