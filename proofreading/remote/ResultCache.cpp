// The remote checkers' cache of answers; see ResultCache.hpp.

#include "proofreading/remote/ResultCache.hpp"

#include <mutex>

namespace lingucomponent::remote
{

namespace
{

constexpr std::uint64_t Factor = 37;

std::uint64_t byteAt(std::string_view key, std::size_t i)
{
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(key[i])));
}

/// The same sum as one multiply-add per byte, taken eight bytes a step so that the products do
/// not wait on each other: h' = h * 37^8 + b0 * 37^7 + ... + b7.
std::uint64_t hashByEights(std::string_view key)
{
    constexpr std::uint64_t P1 = Factor, P2 = P1 * P1, P3 = P2 * P1, P4 = P3 * P1, P5 = P4 * P1,
                            P6 = P5 * P1, P7 = P6 * P1, P8 = P7 * P1;
    std::uint64_t h = key.size();
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8)
        h = h * P8 + byteAt(key, i) * P7 + byteAt(key, i + 1) * P6 + byteAt(key, i + 2) * P5 +
            byteAt(key, i + 3) * P4 + byteAt(key, i + 4) * P3 + byteAt(key, i + 5) * P2 +
            byteAt(key, i + 6) * P1 + byteAt(key, i + 7);
    for (; i < key.size(); ++i)
        h = h * P1 + byteAt(key, i);
    return h;
}

#if defined(__x86_64__)
/// The same sum over 32 lanes, which vector units with 64-bit multiplies run side by side:
/// lane j sums the bytes j, j + 32, ... with the factor 37^32, and the lanes are weighed
/// together at the end (byte m * 32 + j of the first 32 * M has the weight
/// 37^((M - 1 - m) * 32 + 31 - j)); the last bytes go on one by one.
__attribute__((target("avx512f,avx512dq,avx512vl"))) std::uint64_t hashByLanes(std::string_view key)
{
    constexpr std::size_t Lanes = 32;
    std::uint64_t step = 1;
    for (std::size_t i = 0; i < Lanes; ++i)
        step *= Factor;
    std::uint64_t lanes[Lanes] = {};
    const std::size_t blocks = key.size() / Lanes;
    const auto* bytes = reinterpret_cast<const std::int8_t*>(key.data());
    for (std::size_t block = 0; block < blocks; ++block)
        for (std::size_t j = 0; j < Lanes; ++j)
            lanes[j] = lanes[j] * step + static_cast<std::uint64_t>(
                                             static_cast<std::int64_t>(bytes[block * Lanes + j]));
    std::uint64_t blocksPower = 1; // step^blocks
    for (std::uint64_t base = step, e = blocks; e != 0; e >>= 1, base *= base)
        if (e & 1)
            blocksPower *= base;
    std::uint64_t h = key.size() * blocksPower;
    std::uint64_t weight = 1;
    for (std::size_t j = Lanes; j-- > 0; weight *= Factor)
        h += lanes[j] * weight;
    for (std::size_t i = blocks * Lanes; i < key.size(); ++i)
        h = h * Factor + byteAt(key, i);
    return h;
}
#endif

} // namespace

std::uint64_t cacheHash(std::string_view key) noexcept
{
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512dq") &&
                             __builtin_cpu_supports("avx512vl");
    if (wide && key.size() >= 256)
        return hashByLanes(key);
#endif
    return hashByEights(key);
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
