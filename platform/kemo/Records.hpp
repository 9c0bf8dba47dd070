// The runtime's string records inside the library: allocation and reference counting shared by
// the UTF-16 and the byte strings, and the conversions' use of them.
#pragma once

#include "platform/kemo/kvt/string.h"
#include "platform/kemo/kvt/ustring.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace kvbov
{

/// A new record of `length` units, zeroed, with one reference; null when memory ran out.
template <typename Record> Record* allocRecord(std::int32_t length) noexcept
{
    using Unit = std::remove_extent_t<decltype(Record::buffer)>;
    const std::size_t bytes =
        offsetof(Record, buffer) + (static_cast<std::size_t>(length) + 1) * sizeof(Unit);
    auto* record = static_cast<Record*>(std::calloc(1, bytes));
    if (!record)
        return nullptr;
    record->refCount = 1;
    record->length = length;
    return record;
}

template <typename Record> void acquireRecord(Record* record) noexcept
{
    if (record)
        std::atomic_ref<std::uint32_t>(record->refCount).fetch_add(1, std::memory_order_relaxed);
}

template <typename Record> void releaseRecord(Record* record) noexcept
{
    if (record &&
        std::atomic_ref<std::uint32_t>(record->refCount).fetch_sub(1, std::memory_order_acq_rel) ==
            1)
        std::free(record);
}

/// Shortens a record that nobody else has seen yet (its allocation keeps the old size).
template <typename Record> void truncateRecord(Record* record, std::int32_t length) noexcept
{
    record->length = length;
    record->buffer[length] = 0;
}

/// The longest record.
constexpr std::int64_t MaxLength = INT32_MAX;

} // namespace kvbov
