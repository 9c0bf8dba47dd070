/*
 * Answers the CALL instruction of rule code: callFunction picks a function by number, reads its
 * arguments by position and returns one Value for the caller to push. Word counting and the
 * word-set search are worked out here from the text and the rule file, while spelling, morphology,
 * measurements and number words go to the context's host. The word-set search also spends from the
 * run's budget, and it ends the run by an exception when its result grows past the text bound.
 */
#include "proofreading/zelvo/RuleCalls.hpp"

#include "proofreading/zelvo/Limits.hpp"
#include "proofreading/zelvo/RuleFile.hpp"

#include <unicode/uchar.h>

#include <string>
#include <string_view>

namespace zelvo::internal
{

namespace
{

/// Entries of a word set that `linesStartingWith` reads for one instruction of the budget.
constexpr std::uint32_t EntriesPerInstruction = 64;

bool isWordChar(char16_t c)
{
    // Tests one UTF-16 code unit, so either half of a surrogate pair ends a word.
    return u_isalnum(c) || c == u'%' || c == u'-' || c == u'.' || c == u'_';
}

/// The count-th blank-separated word from the start: each step needs a blank followed by a
/// non-empty word.
kvt::UString wordAfter(const kvt::UString& text, std::int32_t count)
{
    const std::u16string_view t = text.view();
    std::size_t position = 0;
    std::size_t start = 0;
    for (std::int32_t step = 0; step < count; ++step)
    {
        // With " very big" and count 2, the first step takes units 1 to 4 and stops on the blank
        // at 5, and the second takes "big". Two blanks in a row, or a blank at the very end, give
        // the empty text.
        if (position + 1 >= t.size() || t[position] != u' ')
            return kvt::UString();
        start = position + 1;
        position = start;
        while (position < t.size() && isWordChar(t[position]))
            ++position;
        if (position == start)
            return kvt::UString();
    }
    return count < 1 ? kvt::UString() : kvt::UString(t.substr(start, position - start));
}

/// The count-th blank-separated word from the end: each step needs a blank that is not the
/// first code unit, preceded by a non-empty word.
kvt::UString wordBefore(const kvt::UString& text, std::int32_t count)
{
    const std::u16string_view t = text.view();
    std::size_t position = t.size();
    std::size_t end = 0;
    for (std::int32_t step = 0; step < count; ++step)
    {
        // Works leftwards from the end: in "a big " with count 1 the blank at 5 is skipped and
        // units 2 to 4 are taken. With count 2 the next blank is at 1, and "a" is found at 0.
        if (position < 2 || t[position - 1] != u' ')
            return kvt::UString();
        end = position - 1;
        position = end;
        while (position > 0 && isWordChar(t[position - 1]))
            --position;
        if (position == end)
            return kvt::UString();
    }
    return count < 1 ? kvt::UString() : kvt::UString(t.substr(position, end - position));
}

Value linesStartingWith(const RuleFile& file, const kvt::UString& word, const Value& list,
                        Budget& budget)
{
    if (list.kind != Value::Kind::ListRef || word.empty())
        return Value::makeString(kvt::UString());
    const auto index = static_cast<std::uint32_t>(list.integer);
    const std::uint32_t size = file.listSize(index);
    // Paid before the loop: a set of 6,400 entries costs 100 instructions, and one below 64 costs
    // nothing beyond the CALL itself.
    budget.charge(size / EntriesPerInstruction);
    const std::size_t cap = limits().textUnits;
    std::u16string lines;
    for (std::uint32_t entry = 0; entry < size; ++entry)
    {
        const kvt::UString item = file.listItem(index, entry);
        const std::u16string_view text = item.view();
        // An entry without a blank is compared whole, since find then gives npos and substr takes
        // all of it.
        if (text.substr(0, text.find(u' ')) != word.view())
            continue;
        if (!lines.empty())
            lines += u'\n';
        lines += text;
        // Tested after each line, so the text outgrows the bound by one line at most before the
        // run ends.
        if (lines.size() > cap)
            reachLimit();
    }
    return Value::makeString(kvt::UString(lines));
}

} // namespace

[[gnu::cold]] void reachLimit()
{
    throw LimitReached();
}

Value callFunction(const EvalContext& context, std::uint8_t function, std::span<const Value> args,
                   Budget& budget)
{
    // Static, because the lambda below hands out references to it.
    static const kvt::UString empty;
    const std::size_t n = args.size();
    const auto text = [&](std::size_t i) -> const kvt::UString&
    { return i < n ? args[i].text : empty; };
    // Without a host or a rule file every service answers as it would on failure.
    Host* host = context.host;
    const Locale& locale = context.locale;

    const auto f = static_cast<Function>(function);
    switch (f)
    {
    case Function::Option:
    {
        if (n != 2 || !context.ruleFile || !context.optionBits)
            return Value::makeBool(false);
        const std::int32_t option = context.ruleFile->optionIndex(text(1));
        const std::vector<bool>& bits = *context.optionBits;
        // A negative index, or one past the end of the bit vector, reads as false.
        return Value::makeBool(option >= 0 && static_cast<std::size_t>(option) < bits.size() &&
                               bits[static_cast<std::size_t>(option)]);
    }
    case Function::Spell:
        return Value::makeBool(host && host->spell(locale, text(1)));
    case Function::Morph:
    case Function::MorphPart:
    {
        const bool all = n < 4 || args[3].truth();
        kvt::UString result =
            host ? host->morph(locale, text(1), text(2), all, f == Function::MorphPart)
                 : kvt::UString();
        return result.empty() ? Value() : Value::makeString(std::move(result));
    }
    case Function::Stem:
        return Value::makeList(host ? host->stem(locale, text(1)) : std::vector<kvt::UString>());
    case Function::Generate:
        return Value::makeList(host ? host->generate(locale, text(1), text(2))
                                    : std::vector<kvt::UString>());
    case Function::Suggest:
        return Value::makeString(host ? host->suggest(locale, text(1)) : kvt::UString());
    case Function::WordAfter:
    case Function::WordBefore:
    {
        const std::int32_t count = n >= 2 && args[1].kind == Value::Kind::Int ? args[1].integer : 1;
        return Value::makeString(f == Function::WordAfter ? wordAfter(text(0), count)
                                                          : wordBefore(text(0), count));
    }
    case Function::Service:
        if (text(0).view() != u"NUMBERTEXT")
            return Value();
        return Value::makeString(host ? host->numberText(text(1), text(2)) : kvt::UString());
    case Function::Measurement:
    {
        const bool full = n >= 6;
        static const kvt::UString comma(u",");
        return Value::makeString(host ? host->measurement(text(0), text(1), text(2), text(3),
                                                          full ? text(4) : comma,
                                                          full ? text(5) : empty, full)
                                      : kvt::UString());
    }
    case Function::LinesStartingWith:
        if (!context.ruleFile)
            return Value::makeString(kvt::UString());
        return linesStartingWith(*context.ruleFile, text(0), n >= 2 ? args[1] : Value(), budget);
    }
    // Numbers from 12 to 255 match no case above and end up here as None.
    return Value();
}

} // namespace zelvo::internal
