// What a browser view shows, as its page last reported it (`ClientSession::ViewState`): the
// broker remembers it for the next view of a detached document.
//
// A plain record of its client session: the session's thread.
#pragma once

#include "wsd/Rectangle.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

struct ClientViewState
{
    static constexpr std::int32_t Unset = std::numeric_limits<std::int32_t>::max();

    /// The part and mode the page has selected.
    std::string part;
    /// The document's parts, as the kit's last status gave them; 0 before one came.
    std::int32_t partsCount = 0;
    std::int32_t selectedMode = 0;
    std::int32_t zoomPercent = 0;
    /// Editing or viewing, once the page said.
    std::optional<bool> editMode;
    Rectangle visibleArea{0, 0, 0, 0};
    std::string visibleAreaPart;
    std::int32_t visibleAreaMode = 0;
    std::int32_t splitX = 0;
    std::int32_t splitY = 0;
    std::int32_t tileWidthPixel = 0;
    std::int32_t tileHeightPixel = 0;
    std::int32_t tileWidthTwips = 0;
    std::int32_t tileHeightTwips = 0;
    Rectangle cursor{Unset, Unset, Unset, Unset};
    Rectangle selectionStart{Unset, Unset, Unset, Unset};
    Rectangle selectionEnd{Unset, Unset, Unset, Unset};
    std::string cellAddress;
};
