// What the engine wrapper's sources share (kit/TVKitWrapper*.cpp): the lookup of an engine
// operation, which turns a null handle or a missing operation into `ovkit::EngineError`, and
// the conversions of the engine's arguments and returned memory. Only those sources include it.
//
// Threads: as the wrapper's; no state.
#pragma once

#include "kit/TVKitWrapper.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ovkit::internal
{

/// The engine's operation `slot` of `handle`, or EngineError when it cannot be called.
template <typename Handle, typename Table, typename Function>
Function operation(Handle* handle, Function Table::*slot, const char* name)
{
    if (handle == nullptr || handle->pClass == nullptr)
        throw EngineError(std::string(name) + ": no engine object");
    Function fn = handle->pClass->*slot;
    if (fn == nullptr)
        throw EngineError(std::string(name) + ": not provided by the engine");
    return fn;
}

#define KIT_OPERATION(KIT, NAME)                                                                   \
    ::ovkit::internal::operation(KIT, &TVKitClass::NAME, "TVKit::" #NAME)
#define DOC_OPERATION(DOC, NAME)                                                                   \
    ::ovkit::internal::operation(DOC, &TVKitDocumentClass::NAME, "TVKitDocument::" #NAME)

/// A text argument that may be absent.
inline const char* optionalText(const std::optional<std::string>& text)
{
    return text ? text->c_str() : nullptr;
}

/// The engine's returned text, if any, as an optional string; frees the engine's copy.
inline std::optional<std::string> takeOptionalText(char* text)
{
    if (text == nullptr)
        return std::nullopt;
    return takeText(text);
}

/// The engine's returned bytes as a string; frees the engine's copy.
inline std::string takeBytes(char* bytes, std::size_t size)
{
    if (bytes == nullptr)
        return {};
    std::string result(bytes, size);
    std::free(bytes);
    return result;
}

/// The engine's malloc'd pixels of width x height as an image (empty for none); frees them.
inline PixelImage takePixels(unsigned char* pixels, int width, int height)
{
    PixelImage image;
    if (pixels != nullptr && width > 0 && height > 0)
    {
        const std::size_t size =
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        image.pixels.assign(pixels, pixels + size);
        image.width = width;
        image.height = height;
    }
    std::free(pixels);
    return image;
}

/// The items of the engine's clipboard record when `ok` (none otherwise); frees the engine's
/// copies either way.
std::vector<ClipboardItem> takeClipboardItems(TVKitClipboardItems& raw, bool ok);

/// Pointers to the texts, null-terminated, for a list argument; they borrow `texts`.
inline std::vector<const char*> textPointers(const std::vector<std::string>& texts)
{
    std::vector<const char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const std::string& text : texts)
        pointers.push_back(text.c_str());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace ovkit::internal
