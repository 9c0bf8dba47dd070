// The remote checkers' cache of answers; see ResultCache.hpp.

#include "proofreading/remote/ResultCache.hpp"

#include <mutex>

namespace lingucomponent::remote
{

std::uint64_t cacheHash(std::string_view key) noexcept
{
    // The same sum as one multiply-add per byte, taken eight bytes a step so that the products
    // do not wait on each other: h' = h * 37^8 + b0 * 37^7 + ... + b7.
    constexpr std::uint64_t P1 = 37, P2 = P1 * P1, P3 = P2 * P1, P4 = P3 * P1, P5 = P4 * P1,
                            P6 = P5 * P1, P7 = P6 * P1, P8 = P7 * P1;
    const auto byte = [&key](std::size_t i) {
        return static_cast<std::uint64_t>(
            static_cast<std::int64_t>(static_cast<std::int8_t>(key[i])));
    };
    std::uint64_t h = key.size();
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8)
        h = h * P8 + byte(i) * P7 + byte(i + 1) * P6 + byte(i + 2) * P5 + byte(i + 3) * P4 +
            byte(i + 4) * P3 + byte(i + 5) * P2 + byte(i + 6) * P1 + byte(i + 7);
    for (; i < key.size(); ++i)
        h = h * P1 + byte(i);
    return h;
}

std::optional<Errors> ResultCache::get(std::string_view key)
{
    const std::lock_guard<std::recursive_mutex> lock(linguistic::GetLinguMutex());
    const auto found = _index.find(key);
    if (found == _index.end())
        return std::nullopt;
    _order.splice(_order.begin(), _order, found->second);
    return found->second->second;
}

void ResultCache::put(std::string_view key, Errors errors)
{
    if (const auto found = _index.find(key); found != _index.end())
    {
        found->second->second = std::move(errors);
        _order.splice(_order.begin(), _order, found->second);
        return;
    }
    _order.emplace_front(std::string(key), std::move(errors));
    _index.emplace(_order.front().first, _order.begin());
    while (_order.size() > Capacity)
    {
        _index.erase(_order.back().first);
        _order.pop_back();
    }
}

void ResultCache::clear()
{
    _index.clear();
    _order.clear();
}

} // namespace lingucomponent::remote
