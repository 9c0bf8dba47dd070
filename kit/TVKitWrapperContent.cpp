// The engine wrapper's calls on a document's content: selection text, the clipboard, paste and
// insertion, windows and painting, accessibility, forms and signatures, and presentations (see
// TVKitWrapper.hpp).

#include "kit/TVKitWrapper.hpp"

#include "kit/TVKitWrapperInternal.hpp"

namespace ovkit
{

using namespace internal;

// ---- selection text, clipboard, paste and insertion ----

std::string getTextSelectionSimple(TVKitDocument* doc, const std::string& mimeType)
{
    return takeText(DOC_OPERATION(doc, getTextSelectionSimple)(doc, mimeType.c_str()));
}

SelectionText getSelectionTypeAndText(TVKitDocument* doc, const std::string& mimeType)
{
    // Null at the start, so a call that sets no text gives an empty string through takeText.
    char* text = nullptr;
    SelectionText selection;
    // The engine returns the kind and fills the text pointer in the same call, so the text can be
    // taken only afterwards. Callers should look at the kind before reading an empty text as an
    // empty selection.
    selection.kind = DOC_OPERATION(doc, getSelectionTypeAndText)(doc, mimeType.c_str(), &text);
    selection.text = takeText(text);
    return selection;
}

std::vector<ClipboardItem> getClipboard(TVKitDocument* doc,
                                        const std::optional<std::vector<std::string>>& mimeTypes,
                                        bool flag)
{
    const auto get = DOC_OPERATION(doc, getClipboard);
    // Holds pointers into the caller's strings, not copies, and is declared out here so that it
    // lives until the engine call is over.
    std::vector<const char*> wanted;
    if (mimeTypes)
        wanted = textPointers(*mimeTypes);
    TVKitClipboardItems raw{0, nullptr, nullptr, nullptr};
    // Null stands for every format and is sent for std::nullopt alone; a list that is present but
    // empty still goes through textPointers. No length accompanies the list.
    const bool ok = get(doc, mimeTypes ? wanted.data() : nullptr, flag, &raw);
    return takeClipboardItems(raw, ok);
}

std::vector<ClipboardItem> getClipboardContent(TVKit* kit,
                                               const std::vector<std::string>& mimeTypes)
{
    const auto get = KIT_OPERATION(kit, getClipboardContent);
    const std::vector<const char*> wanted = textPointers(mimeTypes);
    // Zeroed so that a call which fills in nothing leaves a list takeClipboardItems can handle: no
    // items to walk, and freeing null does nothing.
    TVKitClipboardItems raw{0, nullptr, nullptr, nullptr};
    const bool ok = get(kit, wanted.data(), &raw);
    return takeClipboardItems(raw, ok);
}

namespace internal
{

// The common end of getClipboard and getClipboardContent. It takes ownership of everything in the
// raw list, the strings as well as the three arrays, and turns it into items.
std::vector<ClipboardItem> takeClipboardItems(TVKitClipboardItems& raw, bool ok)
{
    std::vector<ClipboardItem> items;
    // The loop runs even when the call failed, because items already filled in still have to be
    // freed. With a count of 3 and ok false, three types and three contents are released and the
    // result is empty.
    for (std::size_t i = 0; i < raw.count; ++i)
    {
        ClipboardItem item;
        item.mimeType = takeText(raw.mimeTypes ? raw.mimeTypes[i] : nullptr);
        // The content is taken by size, as it may be binary with zero bytes inside. A missing
        // sizes array counts as size 0.
        item.content =
            takeBytes(raw.contents ? raw.contents[i] : nullptr, raw.sizes ? raw.sizes[i] : 0);
        // Tested only after both takes, so a failure drops the item but not the freeing.
        if (ok)
            items.push_back(std::move(item));
    }
    // The arrays go last, since the loop reads the string pointers out of them.
    std::free(raw.mimeTypes);
    std::free(raw.sizes);
    std::free(raw.contents);
    // Leaves no dangling pointers in the caller's struct; handling it a second time would find
    // nothing to free.
    raw = TVKitClipboardItems{0, nullptr, nullptr, nullptr};
    return items;
}

} // namespace internal

bool setClipboard(TVKitDocument* doc, const std::vector<ClipboardItem>& items)
{
    const auto set = DOC_OPERATION(doc, setClipboard);
    // Three parallel arrays: index i in each describes the same item. The pointers borrow from the
    // items, which must stay unchanged until the engine call returns.
    std::vector<const char*> mimeTypes;
    std::vector<std::size_t> sizes;
    std::vector<const char*> contents;
    for (const ClipboardItem& item : items)
    {
        mimeTypes.push_back(item.mimeType.c_str());
        // The length without the terminator: content "abc" is sent as 3.
        sizes.push_back(item.content.size());
        contents.push_back(item.content.data());
    }
    // data() of an empty vector may or may not be null, so an empty list is sent explicitly as
    // count 0 with three null pointers.
    return set(doc, items.size(), items.empty() ? nullptr : mimeTypes.data(),
               items.empty() ? nullptr : sizes.data(), items.empty() ? nullptr : contents.data());
}

bool paste(TVKitDocument* doc, const std::string& mimeType, std::string_view data)
{
    // The data goes with its size and may be binary, while the MIME type is sent as
    // zero-terminated text.
    return DOC_OPERATION(doc, paste)(doc, mimeType.c_str(), data.data(), data.size());
}

int insertReadableFiles(TVKitDocument* doc, const std::vector<std::string>& fileUrls)
{
    const std::vector<const char*> urls = textPointers(fileUrls);
    // The count comes from fileUrls, not from the pointer array, so it is the number of files
    // whatever textPointers puts in the array.
    return DOC_OPERATION(doc, insertReadableFiles)(doc, urls.data(), fileUrls.size());
}

bool importSlides(TVKitDocument* doc, const std::string& fileUrl, const std::string& options)
{
    return DOC_OPERATION(doc, importSlides)(doc, fileUrl.c_str(), options.c_str());
}

std::string renderShapeSelection(TVKitDocument* doc)
{
    char* image = nullptr;
    // The call is a statement of its own because it also sets image. Nested inside the takeBytes
    // arguments, image could be read before the engine had set it, as C++ leaves the order of
    // arguments open.
    const std::size_t size = DOC_OPERATION(doc, renderShapeSelection)(doc, &image);
    return takeBytes(image, size);
}

PixelImage renderSearchResult(TVKitDocument* doc, const std::string& searchResult)
{
    // Zero until the engine writes the real size, so a failed call does not hand random dimensions
    // to takePixels.
    int width = 0;
    int height = 0;
    unsigned char* pixels =
        DOC_OPERATION(doc, renderSearchResult)(doc, searchResult.c_str(), &width, &height);
    return takePixels(pixels, width, height);
}

// ---- windows and painting ----

void paintWindow(TVKitDocument* doc, std::uint64_t windowId, unsigned char* buffer, int x, int y,
                 int width, int height, double dpiScale, int viewId)
{
    // Unlike paintTile, this operation has no argument for the buffer's size, so the caller must
    // make the buffer large enough for the area it asks for.
    DOC_OPERATION(doc, paintWindow)(doc, windowId, buffer, x, y, width, height, dpiScale, viewId);
}

void postWindow(TVKitDocument* doc, std::uint64_t windowId, int action,
                const std::optional<std::string>& data)
{
    DOC_OPERATION(doc, postWindow)(doc, windowId, action, optionalText(data));
}

void resizeWindow(TVKitDocument* doc, std::uint64_t windowId, int width, int height)
{
    DOC_OPERATION(doc, resizeWindow)(doc, windowId, width, height);
}

void paintTile(TVKitDocument* doc, unsigned char* canvas, std::size_t canvasSize, int canvasWidth,
               int canvasHeight, int tilePosX, int tilePosY, int tileWidth, int tileHeight)
{
    // The macro gives the function and the next line calls it. canvasSize is in bytes: a canvas of
    // 256 x 256 pixels needs 256 x 256 x 4 = 262144.
    DOC_OPERATION(doc, paintTile)
    (doc, canvas, canvasSize, canvasWidth, canvasHeight, tilePosX, tilePosY, tileWidth, tileHeight);
}

void setClientZoom(TVKitDocument* doc, int tilePixelWidth, int tilePixelHeight, int tileTwipWidth,
                   int tileTwipHeight)
{
    // The zoom is the ratio of the two sizes: 256 pixels for 3840 twips means 15 twips per pixel.
    // All four are plain ints, so the compiler does not notice swapped pairs.
    DOC_OPERATION(doc, setClientZoom)
    (doc, tilePixelWidth, tilePixelHeight, tileTwipWidth, tileTwipHeight);
}

void setClientVisibleArea(TVKitDocument* doc, int x, int y, int width, int height)
{
    DOC_OPERATION(doc, setClientVisibleArea)(doc, x, y, width, height);
}

void setOutlineState(TVKitDocument* doc, bool column, int level, int index, bool hidden)
{
    DOC_OPERATION(doc, setOutlineState)(doc, column, level, index, hidden);
}

void notifyFirstTileSent(TVKitDocument* doc, int viewId)
{
    DOC_OPERATION(doc, notifyFirstTileSent)(doc, viewId);
}

// ---- accessibility, forms and signatures ----

std::string getA11yFocusedParagraph(TVKitDocument* doc)
{
    return takeText(DOC_OPERATION(doc, getA11yFocusedParagraph)(doc));
}

int getA11yCaretPosition(TVKitDocument* doc)
{
    return DOC_OPERATION(doc, getA11yCaretPosition)(doc);
}

void setA11yCaretInCell(TVKitDocument* doc, int row, int column, bool atEnd)
{
    // Row comes before column here, the reverse of the x, y order used by the painting calls.
    DOC_OPERATION(doc, setA11yCaretInCell)(doc, row, column, atEnd);
}

void completeFunction(TVKitDocument* doc, const std::string& name)
{
    DOC_OPERATION(doc, completeFunction)(doc, name.c_str());
}

void sendFormFieldEvent(TVKitDocument* doc, const std::string& arguments)
{
    DOC_OPERATION(doc, sendFormFieldEvent)(doc, arguments.c_str());
}

void sendContentControlEvent(TVKitDocument* doc, const std::string& arguments)
{
    DOC_OPERATION(doc, sendContentControlEvent)(doc, arguments.c_str());
}

bool addCertificate(TVKitDocument* doc, const std::vector<unsigned char>& certificate)
{
    // Raw bytes with their count, so zero bytes within the certificate are kept.
    return DOC_OPERATION(doc, addCertificate)(doc, certificate.data(), certificate.size());
}

int getSignatureState(TVKitDocument* doc)
{
    return DOC_OPERATION(doc, getSignatureState)(doc);
}

// ---- presentations ----

std::string getPresentationInfo(TVKitDocument* doc)
{
    // A null answer becomes an empty string, so callers that parse the text must expect an empty
    // one.
    return takeText(DOC_OPERATION(doc, getPresentationInfo)(doc));
}

std::string getSlideLinks(TVKitDocument* doc)
{
    return takeText(DOC_OPERATION(doc, getSlideLinks)(doc));
}

int updateSlideLink(TVKitDocument* doc, const std::string& unit, const std::string& identifier,
                    const std::string& source, const std::string& sourceUrl,
                    const std::string& time, const std::string& name, std::string& notUpdated,
                    bool keep)
{
    char* missed = nullptr;
    const int updated = DOC_OPERATION(doc, updateSlideLink)(
        doc, unit.c_str(), identifier.c_str(), source.c_str(), sourceUrl.c_str(), time.c_str(),
        name.c_str(), &missed, keep);
    // Assigned on failure too, so no text from an earlier call remains. If the engine cannot be
    // reached, the exception comes first and notUpdated keeps its old value.
    notUpdated = takeText(missed);
    return updated;
}

int updateSlideLinksFromSource(TVKitDocument* doc, const std::string& source,
                               const std::string& sourceUrl, const std::string& time,
                               std::string& notUpdated, bool keep)
{
    // Same handling as in updateSlideLink, for a call that names a source but no single link.
    char* missed = nullptr;
    const int updated = DOC_OPERATION(doc, updateSlideLinksFromSource)(
        doc, source.c_str(), sourceUrl.c_str(), time.c_str(), &missed, keep);
    notUpdated = takeText(missed);
    return updated;
}

bool breakSlideLink(TVKitDocument* doc, const std::string& unit, const std::string& identifier,
                    bool deep)
{
    return DOC_OPERATION(doc, breakSlideLink)(doc, unit.c_str(), identifier.c_str(), deep);
}

bool keepSlideLinkSource(TVKitDocument* doc, const std::string& source, const std::string& name)
{
    return DOC_OPERATION(doc, keepSlideLinkSource)(doc, source.c_str(), name.c_str());
}

bool removeKeptSlideLinkSource(TVKitDocument* doc, const std::string& source)
{
    return DOC_OPERATION(doc, removeKeptSlideLinkSource)(doc, source.c_str());
}

bool exportSlides(TVKitDocument* doc, const std::string& exportList, const std::string& fileUrl)
{
    return DOC_OPERATION(doc, exportSlides)(doc, exportList.c_str(), fileUrl.c_str());
}

SlideRendering beginSlideRendering(TVKitDocument* doc, const std::string& slideHash, int part,
                                   int width, int height, bool renderBackground,
                                   bool renderMasterPage)
{
    SlideRendering rendering;
    // Width and height go in as the size asked for and may come back changed. If 1920 x 1080 is
    // asked and 1440 x 1080 comes back, each layer buffer needs 1440 x 1080 x 4 = 6220800 bytes.
    // Size buffers from the returned values, and only when ok is true.
    rendering.width = width;
    rendering.height = height;
    rendering.ok = DOC_OPERATION(doc, beginSlideRendering)(doc, slideHash.c_str(), part,
                                                           &rendering.width, &rendering.height,
                                                           renderBackground, renderMasterPage);
    return rendering;
}

SlideLayer renderSlideLayer(TVKitDocument* doc, unsigned char* buffer, double devicePixelRatio)
{
    // done starts as true, so if the engine leaves the struct untouched, a caller that repeats
    // until done stops instead of looping forever.
    TVKitSlideLayer raw{true, false, nullptr};
    DOC_OPERATION(doc, renderSlideLayer)(doc, buffer, devicePixelRatio, &raw);
    SlideLayer layer;
    layer.done = raw.done;
    layer.isBitmap = raw.isBitmap;
    layer.description = takeText(raw.description);
    return layer;
}

// Closes what beginSlideRendering opened, after the last layer. SlideRendering is plain data with
// no destructor to do this, so the caller must also make this call when it leaves early.
void endSlideRendering(TVKitDocument* doc)
{
    DOC_OPERATION(doc, endSlideRendering)(doc);
}

} // namespace ovkit
