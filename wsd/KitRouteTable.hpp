// The shape of the route tables of the kit's messages: rows of a first word, the stage in which
// it is routed, a handler and how the dispatcher turns the row into its answer, found by word
// and stage. The views' table (ClientSessionKitRoutes.hpp) and the broker's (BrokerKitRoutes.hpp)
// are of it.
//
// Constants only: a table is built once and then only read.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <vector>

/// One row. `Conversion` has a value `Handler`: the handler's answer is the dispatcher's.
template <typename Stage, typename Handler, typename Conversion> struct KitRoute
{
    /// The first word, with its colon ("status:").
    std::string_view word;
    Stage stage{};
    /// Null exactly when the conversion is not `Handler`.
    Handler handler = nullptr;
    Conversion conversion = Conversion::Handler;
};

/// The rows of `Route` (a `KitRoute`), whose stage has `StageCount` values from 0. A word has at
/// most one row per stage.
template <typename Route, std::size_t StageCount> class KitRouteTable
{
public:
    using Stage = decltype(Route::stage);

    explicit KitRouteTable(std::initializer_list<Route> rows) : _rows(rows)
    {
        for (const Route& route : _rows)
            _index[static_cast<std::size_t>(route.stage)].emplace(route.word, &route);
    }
    // The index points into the rows.
    KitRouteTable(const KitRouteTable&) = delete;
    KitRouteTable& operator=(const KitRouteTable&) = delete;

    /// In the order they were given.
    const std::vector<Route>& rows() const { return _rows; }

    /// The row of `word` in `stage`, or null.
    const Route* find(std::string_view word, Stage stage) const
    {
        const Index& index = _index[static_cast<std::size_t>(stage)];
        const auto it = index.find(word);
        return it == index.end() ? nullptr : it->second;
    }

private:
    using Index = std::unordered_map<std::string_view, const Route*>;

    const std::vector<Route> _rows;
    std::array<Index, StageCount> _index;
};
