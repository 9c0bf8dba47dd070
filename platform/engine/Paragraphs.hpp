// A part's paragraphs: a list of texts whose copies share each text until it is changed.
//
// Parts are copied all the time: an edit keeps the part it changes from, a paint or a query
// takes a copy to work on outside the document's lock, the painter keeps the parts it laid out.
// A copy of this list shares the list with its original until one of them changes; the change
// copies the list of references to the texts, not the texts, and texts that two lists share
// compare equal without reading them. So copying and comparing parts costs what the paragraphs
// that differ cost, not the whole document.
//
// Reading is as with a std::vector<std::string>; a paragraph is changed in place through
// `edit`, which makes its text the list's own first.
//
// Threads: a value like std::vector; copies may be used on different threads at once (a shared
// text is never written: `edit` copies it first).
#pragma once

#include <boost/iterator/indirect_iterator.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tvengine
{

/// The lengths of the common start and of the common end (not overlapping it) of two sequences
/// of `sizeA` and `sizeB` entries, `same(i, j)` saying whether entry i of the first is entry j of
/// the second: what an edit between them left.
template <typename Same>
std::pair<std::size_t, std::size_t> commonEndsOf(std::size_t sizeA, std::size_t sizeB, Same same)
{
    const std::size_t shorter = std::min(sizeA, sizeB);
    std::size_t head = 0;
    while (head < shorter && same(head, head))
        ++head;
    std::size_t tail = 0;
    while (tail < shorter - head && same(sizeA - 1 - tail, sizeB - 1 - tail))
        ++tail;
    return {head, tail};
}

/// A value held by reference count, which its only holder may change in place. Whether a holder
/// is the only one is read with acquire order, so that what the others did with the value
/// happens before the change (a count read relaxed, as std::shared_ptr's use_count, would not
/// order their reads before it).
template <typename T> class SharedValue
{
public:
    using element_type = const T;

    SharedValue() = default;
    template <typename... Args> static SharedValue make(Args&&... args)
    {
        SharedValue made;
        made._box = new Box{{1}, T(std::forward<Args>(args)...)};
        return made;
    }
    SharedValue(const SharedValue& other) noexcept : _box(other._box)
    {
        if (_box != nullptr)
            _box->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SharedValue(SharedValue&& other) noexcept : _box(std::exchange(other._box, nullptr)) {}
    SharedValue& operator=(SharedValue other) noexcept
    {
        std::swap(_box, other._box);
        return *this;
    }
    ~SharedValue()
    {
        if (_box != nullptr && _box->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete _box;
    }

    explicit operator bool() const { return _box != nullptr; }
    const T& operator*() const { return _box->value; }
    const T* operator->() const { return &_box->value; }
    bool operator==(const SharedValue& other) const { return _box == other._box; }

    /// The value to change: this holder's own, copied first when others hold it too.
    T& own()
    {
        if (_box->refs.load(std::memory_order_acquire) != 1)
            *this = make(_box->value);
        return _box->value;
    }

private:
    struct Box
    {
        std::atomic<std::size_t> refs;
        T value;
    };

    Box* _box = nullptr;
};

class Paragraphs
{
    using Text = SharedValue<std::string>;
    using Texts = std::vector<Text>;

public:
    using value_type = std::string;
    using size_type = std::size_t;
    using const_reference = const std::string&;
    using reference = const_reference;
    using const_iterator = boost::indirect_iterator<Texts::const_iterator, const std::string>;
    using iterator = const_iterator;

    Paragraphs() = default;
    Paragraphs(std::initializer_list<std::string> texts) : Paragraphs(texts.begin(), texts.end()) {}
    /// A list of texts is a list of paragraphs.
    // NOLINTNEXTLINE(google-explicit-constructor)
    Paragraphs(const std::vector<std::string>& texts) : Paragraphs(texts.begin(), texts.end()) {}
    template <typename Iterator> Paragraphs(Iterator first, Iterator last)
    {
        insert(end(), first, last);
    }

    std::size_t size() const { return list().size(); }
    bool empty() const { return list().empty(); }
    const std::string& operator[](std::size_t index) const { return *list()[index]; }
    const std::string& front() const { return *list().front(); }
    const std::string& back() const { return *list().back(); }
    const_iterator begin() const { return const_iterator(list().begin()); }
    const_iterator end() const { return const_iterator(list().end()); }

    /// The paragraph at `index` to change in place: its text, the list's own from now on.
    std::string& edit(std::size_t index) { return own()[index].own(); }
    /// Makes the paragraph at `index` the text `text`.
    void set(std::size_t index, std::string text) { own()[index] = make(std::move(text)); }

    // The standard containers' names, so that code written for a list of strings reads the same.
    // NOLINTNEXTLINE(readability-identifier-naming)
    void push_back(std::string text) { own().push_back(make(std::move(text))); }
    // NOLINTNEXTLINE(readability-identifier-naming)
    template <typename... Args> void emplace_back(Args&&... args)
    {
        own().push_back(Text::make(std::forward<Args>(args)...));
    }
    // NOLINTNEXTLINE(readability-identifier-naming)
    void pop_back() { own().pop_back(); }
    const_iterator insert(const_iterator at, std::string text)
    {
        const std::ptrdiff_t index = offsetOf(at);
        Texts& texts = own();
        return const_iterator(texts.insert(texts.begin() + index, make(std::move(text))));
    }
    template <typename Iterator>
    const_iterator insert(const_iterator at, Iterator first, Iterator last)
    {
        const std::ptrdiff_t index = offsetOf(at);
        Texts made;
        for (; first != last; ++first)
            made.push_back(make(std::string(*first)));
        Texts& texts = own();
        return const_iterator(texts.insert(texts.begin() + index,
                                           std::make_move_iterator(made.begin()),
                                           std::make_move_iterator(made.end())));
    }
    const_iterator erase(const_iterator first, const_iterator last)
    {
        const std::ptrdiff_t from = offsetOf(first);
        const std::ptrdiff_t to = offsetOf(last);
        Texts& texts = own();
        return const_iterator(texts.erase(texts.begin() + from, texts.begin() + to));
    }
    const_iterator erase(const_iterator at) { return erase(at, at + 1); }
    void clear() { _list = {}; }

    /// Whether paragraph `index` and paragraph `otherIndex` of `other` have the same text; at
    /// once when the two lists share it.
    bool same(std::size_t index, const Paragraphs& other, std::size_t otherIndex) const
    {
        const Text& mine = list()[index];
        const Text& theirs = other.list()[otherIndex];
        return mine == theirs || *mine == *theirs;
    }

    /// How many paragraphs this list and `other` have the same at their start, and then how
    /// many at their end (not those of the start again): what an edit between them left.
    std::pair<std::size_t, std::size_t> commonEnds(const Paragraphs& other) const
    {
        if (_list == other._list)
            return {size(), 0};
        return commonEndsOf(size(), other.size(),
                            [&](std::size_t i, std::size_t j) { return same(i, other, j); });
    }

    /// The texts as a plain list.
    std::vector<std::string> texts() const { return {begin(), end()}; }

    /// Which list this one is a copy or a changed copy of, through any number of copies and
    /// changes; lists made apart have different ones (a document's text keeps its own while it
    /// is edited).
    std::uint64_t origin() const { return _origin; }

    bool operator==(const Paragraphs& other) const
    {
        if (_list == other._list)
            return true;
        if (size() != other.size())
            return false;
        for (std::size_t i = 0; i < size(); ++i)
            if (!same(i, other, i))
                return false;
        return true;
    }
    friend bool operator==(const Paragraphs& paragraphs, const std::vector<std::string>& texts)
    {
        return paragraphs.size() == texts.size() &&
               std::equal(texts.begin(), texts.end(), paragraphs.begin());
    }

private:
    static Text make(std::string text) { return Text::make(std::move(text)); }

    const Texts& list() const
    {
        static const Texts none;
        return _list ? *_list : none;
    }
    /// The list to change: the object's own, copied first when another list shares it.
    Texts& own()
    {
        if (!_list)
            _list = SharedValue<Texts>::make();
        return _list.own();
    }
    std::ptrdiff_t offsetOf(const_iterator at) const { return at.base() - list().begin(); }

    static std::uint64_t newOrigin()
    {
        static std::atomic<std::uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }

    /// Shared by the copies of the list until one of them changes; null when empty.
    SharedValue<Texts> _list;
    std::uint64_t _origin = newOrigin();
};

} // namespace tvengine
