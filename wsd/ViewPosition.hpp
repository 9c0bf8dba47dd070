// The view a document broker remembers for the next view of its document.
#pragma once

#include "wsd/Rectangle.hpp"

#include <cstdint>
#include <string>

/// What a view that left a detached document showed: its part, zoom, mode, visible area, text
/// cursor, selection and cell.
struct ViewPosition
{
    std::string part;
    std::int32_t zoom = 0;
    bool editMode = false;
    Rectangle visibleArea;
    Rectangle cursor;
    Rectangle selectionStart;
    Rectangle selectionEnd;
    std::string cell;
};
