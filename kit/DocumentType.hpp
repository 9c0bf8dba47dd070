// The names of the engine's document type numbers, shared by the kit's loading code and its
// session handlers. Internal to the kit.
//
// Threads: stateless; safe from any thread.
#pragma once

#include <string_view>

namespace KitInternal
{

/// "text", "spreadsheet", "presentation" or "drawing" for the engine's type numbers 0 to 3;
/// empty for any other number.
constexpr std::string_view documentTypeName(int type)
{
    switch (type)
    {
    case 0:
        return "text";
    case 1:
        return "spreadsheet";
    case 2:
        return "presentation";
    case 3:
        return "drawing";
    default:
        return {};
    }
}

} // namespace KitInternal
