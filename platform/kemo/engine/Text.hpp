// The engine's text helpers for components: translated resource texts (English here) and its
// JSON writer.
//
// Threads: each object belongs to one thread.
#pragma once

#include "platform/kemo/api/Linguistic.hpp"

#include <cstdint>
#include <locale>
#include <string>
#include <string_view>

// NOLINTBEGIN(readability-identifier-naming): the engine's own names

/// A resource text: its context (the resource's name) and its English text.
struct TranslateId
{
    const char* mpContext;
    const char* mpId;
};

namespace Translate
{
/// The locale of a module's translations for `tag`; the stand-in has only English.
KVBOV_API std::locale Create(std::string_view module, const LanguageTag& tag);
/// The text of `id` in `locale`.
KVBOV_API kvt::UString get(const TranslateId& id, const std::locale& locale);
} // namespace Translate

namespace tools
{

/// Writes one JSON object: members in the order they are put, strings escaped as JSON needs
/// (quotes, backslashes and control characters), UTF-16 written as UTF-8.
class KVBOV_API JsonWriter
{
public:
    /// An open array; closed when it goes.
    class KVBOV_API ScopedArray
    {
    public:
        explicit ScopedArray(JsonWriter& writer) : _writer(&writer) {}
        ScopedArray(ScopedArray&& other) noexcept : _writer(other._writer)
        {
            other._writer = nullptr;
        }
        ScopedArray(const ScopedArray&) = delete;
        ScopedArray& operator=(const ScopedArray&) = delete;
        ScopedArray& operator=(ScopedArray&&) = delete;
        ~ScopedArray();

    private:
        JsonWriter* _writer;
    };

    JsonWriter();

    void put(std::string_view name, const kvt::UString& value);
    void put(std::string_view name, std::string_view value);
    void put(std::string_view name, const char* value) { put(name, std::string_view(value)); }
    void put(std::string_view name, bool value);
    void put(std::string_view name, std::int64_t value);
    void put(std::string_view name, std::int32_t value) { put(name, std::int64_t(value)); }
    [[nodiscard]] ScopedArray startArray(std::string_view name);
    /// A string element of the open array.
    void putSimpleValue(const kvt::UString& value);
    /// The whole object, closed; the writer is done.
    std::string finishAndGetAsOString();

private:
    void name(std::string_view name);
    void separate();
    void endArray();

    std::string _text;
    bool _first = true;
};

} // namespace tools

// NOLINTEND(readability-identifier-naming)
