// A rectangle in document coordinates (twips): the cursor, the selection ends and the visible
// area of a view, and the view a document broker remembers for the next view.
//
// Threads: a plain value type.
#pragma once

#include <cstdint>
#include <limits>

struct Rectangle
{
    /// The empty rectangle: no point lies in it, and any real one is larger.
    std::int32_t left = std::numeric_limits<std::int32_t>::max();
    std::int32_t top = std::numeric_limits<std::int32_t>::max();
    std::int32_t right = std::numeric_limits<std::int32_t>::min();
    std::int32_t bottom = std::numeric_limits<std::int32_t>::min();

    /// {x, y, x + width, y + height}; a sum beyond the 32-bit range is clamped to it (the values
    /// come from the page).
    static Rectangle fromXYWH(std::int32_t x, std::int32_t y, std::int32_t width,
                              std::int32_t height)
    {
        return Rectangle{x, y, clampedSum(x, width), clampedSum(y, height)};
    }

    /// No point lies in it: the empty rectangle, or any whose edges are crossed.
    bool isEmpty() const { return right < left || bottom < top; }

    std::int64_t width() const { return std::int64_t(right) - left; }
    std::int64_t height() const { return std::int64_t(bottom) - top; }

    friend bool operator==(const Rectangle&, const Rectangle&) = default;

private:
    static std::int32_t clampedSum(std::int32_t a, std::int32_t b)
    {
        const std::int64_t sum = std::int64_t(a) + b;
        if (sum > std::numeric_limits<std::int32_t>::max())
            return std::numeric_limits<std::int32_t>::max();
        if (sum < std::numeric_limits<std::int32_t>::min())
            return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(sum);
    }
};
