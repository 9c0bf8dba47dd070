// C++ holders of the runtime's reference-counted strings (header only): `kvt::UString` over a
// `kvt_uString` record and `kvt::String` over a `kvt_String` record. Each owns one reference
// (none for the empty string, which needs no record), so copies share the record and cost one
// atomic increment. Any thread may use its own holders; records are immutable, so holders of
// one record on several threads are safe.
//
// Failures of the runtime become exceptions here: std::bad_alloc when memory ran out,
// std::length_error for a text longer than the runtime's records hold.
#pragma once

#include "platform/kemo/kvt/string.h"
#include "platform/kemo/kvt/textcvt.h"
#include "platform/kemo/kvt/ustring.h"

#include <cerrno>
#include <compare>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace kvt
{

namespace internal
{

/// Throws the exception for a runtime result; returns for 0.
inline void check(kvt_Result result)
{
    if (result == 0)
        return;
    if (result == ENOMEM)
        throw std::bad_alloc();
    throw std::invalid_argument("component runtime: invalid argument");
}

inline std::int32_t checkedLength(std::size_t length)
{
    if (length > static_cast<std::size_t>(INT32_MAX))
        throw std::length_error("component runtime: text too long");
    return static_cast<std::int32_t>(length);
}

/// The holder's logic for both record types: the record's acquire and release functions.
template <typename Record, void (*Acquire)(Record*) noexcept, void (*Release)(Record*) noexcept>
class Holder
{
public:
    Holder() noexcept = default;
    Holder(const Holder& other) noexcept : _record(other._record)
    {
        if (_record)
            Acquire(_record);
    }
    Holder(Holder&& other) noexcept : _record(std::exchange(other._record, nullptr)) {}
    Holder& operator=(const Holder& other) noexcept
    {
        Holder copy(other);
        std::swap(_record, copy._record);
        return *this;
    }
    Holder& operator=(Holder&& other) noexcept
    {
        Holder moved(std::move(other));
        std::swap(_record, moved._record);
        return *this;
    }
    ~Holder()
    {
        if (_record)
            Release(_record);
    }

    /// The record (null for the empty string), still owned by this holder.
    const Record* get() const noexcept { return _record; }

    /// Gives the record and its reference to the caller (null for the empty string).
    Record* detach() noexcept { return std::exchange(_record, nullptr); }

    std::int32_t length() const noexcept { return _record ? _record->length : 0; }
    bool empty() const noexcept { return length() == 0; }

protected:
    explicit Holder(Record* adopted) noexcept : _record(adopted) {}

    Record* _record = nullptr;
};

} // namespace internal

/// A byte string of the runtime (UTF-8 where it comes from a conversion).
class String : public internal::Holder<kvt_String, kvt_string_acquire, kvt_string_release>
{
public:
    String() noexcept = default;

    /// Takes over the caller's reference to `record` (may be null).
    static String adopt(kvt_String* record) noexcept { return String(record); }

    /// The bytes, zero-terminated.
    const char* cStr() const noexcept { return _record ? _record->buffer : ""; }
    std::string_view view() const noexcept
    {
        return _record
                   ? std::string_view(_record->buffer, static_cast<std::size_t>(_record->length))
                   : std::string_view();
    }

private:
    explicit String(kvt_String* record) noexcept : Holder(record) {}
};

/// A UTF-16 string of the runtime.
class UString : public internal::Holder<kvt_uString, kvt_uString_acquire, kvt_uString_release>
{
public:
    UString() noexcept = default;

    /// A copy of `text`.
    explicit UString(std::u16string_view text)
    {
        if (text.empty())
            return;
        internal::check(kvt_uString_newFromStr_WithLength(&_record, text.data(),
                                                          internal::checkedLength(text.size())));
    }
    UString(const char16_t* text) : UString(std::u16string_view(text)) {}

    /// Takes over the caller's reference to `record` (may be null).
    static UString adopt(kvt_uString* record) noexcept { return UString(record); }

    /// A new string of `length` code units written by `fill(char16_t* units)`, which writes
    /// exactly that many before the string is shared.
    template <typename Fill> static UString build(std::size_t length, Fill fill)
    {
        if (length == 0)
            return UString();
        kvt_uString* record = nullptr;
        internal::check(kvt_uString_alloc(&record, internal::checkedLength(length)));
        UString result(record);
        fill(record->buffer);
        return result;
    }

    /// The UTF-8 bytes as text (invalid sequences become U+FFFD).
    static UString fromUtf8(std::string_view bytes)
    {
        kvt_uString* record = nullptr;
        internal::check(kvt_string2UString(&record, bytes.data(),
                                           internal::checkedLength(bytes.size()),
                                           KVT_TEXTENCODING_UTF8, KVT_TOUNICODE_FLAGS_REPLACE));
        return adopt(record);
    }

    /// The text as UTF-8 (unpaired surrogates become U+FFFD).
    String toUtf8() const
    {
        kvt_String* record = nullptr;
        internal::check(kvt_uString2String(&record, data(), length(), KVT_TEXTENCODING_UTF8,
                                           KVT_FROMUNICODE_FLAGS_REPLACE));
        return String::adopt(record);
    }

    /// The code units, zero-terminated.
    const char16_t* data() const noexcept { return _record ? _record->buffer : u""; }
    std::u16string_view view() const noexcept
    {
        return _record
                   ? std::u16string_view(_record->buffer, static_cast<std::size_t>(_record->length))
                   : std::u16string_view();
    }
    char16_t operator[](std::int32_t index) const noexcept { return data()[index]; }

    /// Code-unit order, as the runtime compares UTF-16 strings.
    friend bool operator==(const UString& a, const UString& b) noexcept
    {
        return a.view() == b.view();
    }
    friend std::strong_ordering operator<=>(const UString& a, const UString& b) noexcept
    {
        return a.view() <=> b.view();
    }

private:
    explicit UString(kvt_uString* record) noexcept : Holder(record) {}
};

} // namespace kvt
