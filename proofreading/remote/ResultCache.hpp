// The remote checkers' cache of answers: the error lists of the last 10 distinct request
// bodies, least recently used first out.
//
// Threads: guarded by the engine's linguistic mutex; `get` takes it itself, `put` and `clear`
// are called with it held.
#pragma once

#include "platform/kemo/api/Linguistic.hpp"

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lingucomponent::remote
{

using Errors = std::vector<com::pelzeph::linguistic2::SingleProofreadingError>;

/// The key's hash: h starts at the key's length, then h = h * 37 + b for each byte b read as a
/// signed 8-bit value, modulo 2^64.
std::uint64_t cacheHash(std::string_view key) noexcept;

class ResultCache
{
public:
    static constexpr std::size_t Capacity = 10;

    /// A copy of the list cached for `key`, which becomes the most recently used; none on a
    /// miss.
    std::optional<Errors> get(std::string_view key);
    /// Caches `errors` for `key` as the most recently used, dropping the least recently used
    /// past the capacity.
    void put(std::string_view key, Errors errors);
    void clear();
    std::size_t size() const { return _order.size(); }

private:
    struct Hash
    {
        std::size_t operator()(std::string_view key) const noexcept { return cacheHash(key); }
    };
    using Entry = std::pair<std::string, Errors>;

    /// Most recently used first.
    std::list<Entry> _order;
    /// Keys view the entries' own keys, which a list keeps in place.
    std::unordered_map<std::string_view, std::list<Entry>::iterator, Hash> _index;
};

} // namespace lingucomponent::remote
