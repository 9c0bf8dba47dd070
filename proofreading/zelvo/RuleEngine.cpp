/*
 * Runs the bytecode of a rule on a small stack machine and returns the resulting Value. evaluate
 * checks that the code pointer lies within the rule file, then Machine::run decodes one
 * instruction after another, pops operands, pushes results and charges the run's Budget. Malformed
 * code ends in None by a plain return; a bound that is reached throws LimitReached, which evaluate
 * catches and also turns into None. Regular expressions run on matchers borrowed from the host, so
 * MatcherInput and StepMeter take their input and callback off again when a use ends. The stack's
 * storage passes from one run to the next on the same thread.
 */
#include "proofreading/zelvo/RuleEngine.hpp"

#include "proofreading/zelvo/Limits.hpp"
#include "proofreading/zelvo/RuleCalls.hpp"
#include "proofreading/zelvo/RuleFile.hpp"

#include "platform/kemo/kvt/ustring.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <span>
#include <cstring>
#include <string>
#include <utility>

namespace zelvo
{

Value Value::makeBool(bool flag)
{
    Value value;
    value.kind = Kind::Bool;
    value.flag = flag;
    return value;
}

Value Value::makeInt(std::int32_t integer)
{
    Value value;
    value.kind = Kind::Int;
    value.integer = integer;
    return value;
}

Value Value::makeString(kvt::UString text)
{
    Value value;
    value.kind = Kind::String;
    value.text = std::move(text);
    return value;
}

Value Value::makeList(std::vector<kvt::UString> items)
{
    Value value;
    value.kind = Kind::List;
    value.list = std::move(items);
    return value;
}

Value Value::makeListRef(std::int32_t list)
{
    Value value;
    value.kind = Kind::ListRef;
    value.integer = list;
    return value;
}

bool Value::truth() const
{
    switch (kind)
    {
    case Kind::None:
        return false;
    case Kind::Bool:
        return flag;
    case Kind::Int:
        return integer != 0;
    case Kind::String:
        return !text.empty();
    case Kind::List:
        return !list.empty();
    case Kind::ListRef:
        // A list reference counts as true without a look at the list, even an empty one.
        return true;
    }
    return false;
}

namespace
{

using internal::Budget;
using internal::reachLimit;

enum Opcode : std::uint8_t
{
    Return = 0,
    PushString = 1,
    PushInt = 2,
    PushBool = 3,
    PushNone = 4,
    PushList = 5,
    PushText = 6,
    PushTextAlias = 7,
    PushNoneAlias = 8,
    PushLanguage = 9,
    PushCountry = 10,
    Group = 11,
    GroupStart = 12,
    GroupEnd = 13,
    Not = 14,
    JumpIfFalse = 15,
    JumpIfTrue = 16,
    Jump = 17,
    Pop = 18,
    Equal = 19,
    NotEqual = 20,
    In = 21,
    NotIn = 22,
    Concat = 23,
    Lower = 24,
    Upper = 25,
    Capitalize = 26,
    Replace = 27,
    Translate = 28,
    Slice = 29,
    Index = 30,
    RegexSearch = 31,
    RegexMatch = 32,
    RegexSub = 33,
    Call = 34,
    ToBool = 35,
    OpcodeCount = 36
};

/// Operand bytes after each opcode.
constexpr std::array<std::uint8_t, OpcodeCount> OperandBytes = []
{
    // Opcodes not named here keep zero operand bytes, so a new opcode with an operand must be
    // added here, or run would decode its operand as instructions.
    std::array<std::uint8_t, OpcodeCount> bytes{};
    for (const Opcode op : {PushString, PushInt, PushBool, PushList, Group, GroupStart, GroupEnd,
                            JumpIfFalse, JumpIfTrue, Jump, RegexSearch, RegexMatch, RegexSub})
        bytes[op] = 4;
    bytes[Call] = 2;
    return bytes;
}();

/// Code units of a pushed text that cost one more instruction.
constexpr std::uint32_t UnitsPerInstruction = 1024;

/// Search texts longer than this are translated through a table instead of a scan.
constexpr std::size_t TranslateScanMax = 16;

using internal::readU32;

icu::UnicodeString icuText(const kvt::UString& text)
{
    return icu::UnicodeString(text.data(), text.length());
}

kvt::UString fromIcu(const icu::UnicodeString& text)
{
    return kvt::UString(
        std::u16string_view(text.getBuffer(), static_cast<std::size_t>(text.length())));
}

/// Leaves a host matcher on an empty input when a use of it ends, so that it never keeps a
/// reference to the run's text.
class MatcherInput
{
public:
    // The string aliases the caller's text instead of copying it (false: no terminating zero is
    // promised), so that text must outlive this object. ICU keeps a reference to the UnicodeString
    // too, hence a member rather than a local.
    MatcherInput(icu::RegexMatcher& matcher, const kvt::UString& text)
        : _matcher(matcher), _input(false, text.data(), text.length())
    {
        _matcher.reset(_input);
    }
    // Runs before _input is destroyed, so the matcher already points elsewhere by then.
    ~MatcherInput() { _matcher.reset(emptyInput()); }
    MatcherInput(const MatcherInput&) = delete;
    MatcherInput& operator=(const MatcherInput&) = delete;

private:
    static const icu::UnicodeString& emptyInput()
    {
        // Static, as the matcher goes on referring to it after this object is gone.
        static const icu::UnicodeString empty;
        return empty;
    }

    icu::RegexMatcher& _matcher;
    const icu::UnicodeString _input;
};

/// While it lives, each ICU step of the matcher costs the run's budget `cost` instructions; the
/// callback that the matcher had (the paragraph's budget) still sees every step. A step the
/// run cannot pay ends the match, and `settle` then ends the run.
class StepMeter
{
public:
    StepMeter(icu::RegexMatcher& matcher, Budget& budget, std::uint64_t cost)
        : _matcher(matcher), _budget(budget), _cost(cost)
    {
        UErrorCode status = U_ZERO_ERROR;
        // The old callback has to be read before it is replaced. The destructor puts it back;
        // otherwise the matcher would keep a pointer to a dead meter.
        _matcher.getMatchCallback(_outer, _outerContext, status);
        _matcher.setMatchCallback(onStep, this, status);
    }
    ~StepMeter()
    {
        UErrorCode status = U_ZERO_ERROR;
        _matcher.setMatchCallback(_outer, _outerContext, status);
    }
    StepMeter(const StepMeter&) = delete;
    StepMeter& operator=(const StepMeter&) = delete;

    /// After a match operation: a match stopped by a budget ends the run.
    static void settle(UErrorCode status)
    {
        if (status == U_REGEX_STOPPED_BY_CALLER)
            reachLimit();
    }

private:
    static UBool U_CALLCONV onStep(const void* context, std::int32_t steps)
    {
        const auto* meter = static_cast<const StepMeter*>(context);
        // The run pays first; when it cannot, the outer callback is not asked and the paragraph's
        // budget stays as it was.
        if (!meter->_budget.tryCharge(meter->_cost))
            return false;
        return !meter->_outer || meter->_outer(meter->_outerContext, steps);
    }

    icu::RegexMatcher& _matcher;
    Budget& _budget;
    const std::uint64_t _cost;
    URegexMatchCallback* _outer = nullptr;
    const void* _outerContext = nullptr;
};

/// The stack of the thread's last run, kept so that a run does not allocate its stack (a
/// thread runs one evaluation at a time; one that starts inside another takes a new one).
thread_local std::vector<Value> spareStack;

/// Stacks that grew beyond this are not kept.
constexpr std::size_t SpareStackMax = 64;

class Machine
{
public:
    // Copies the limits, so they stay fixed for the run, and takes over the thread's spare stack.
    // _limits must stay declared before _budget, which is initialised from it.
    explicit Machine(const EvalContext& context)
        : _context(context), _file(*context.ruleFile), _limits(limits()),
          _budget(_limits.instructions), _stack(std::move(spareStack))
    {
        // An evaluation started inside this one then finds an empty spare and grows its own.
        spareStack = {};
        _stack.reserve(8);
    }

    ~Machine()
    {
        // Clearing frees the values but keeps the storage, and only storage for up to 64 values
        // goes back to the thread. This also happens when a reached bound unwinds the run.
        _stack.clear();
        if (_stack.capacity() <= SpareStackMax)
            spareStack = std::move(_stack);
    }

    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Value run(std::size_t entry);

private:
    Value pop()
    {
        // Missing operands read as None, so code that pops too much still yields a result instead
        // of failing.
        if (_stack.empty())
            return Value();
        Value top = std::move(_stack.back());
        _stack.pop_back();
        return top;
    }

    /// A new None on top of the stack, for the push to fill in.
    Value& pushSlot()
    {
        if (_stack.size() >= _limits.stackValues) [[unlikely]]
            reachLimit();
        return _stack.emplace_back();
    }

    void push(Value&& value)
    {
        checkText(value.text.length());
        if (value.list.size() > _limits.listItems) [[unlikely]]
            reachLimit();
        // A text of 2,500 units costs 2 instructions on top of the one that run charges; below
        // 1,024 units it costs none.
        _budget.charge(static_cast<std::uint32_t>(value.text.length()) / UnitsPerInstruction);
        pushSlot() = std::move(value);
    }

    void pushNone() { pushSlot(); }

    void pushBool(bool flag)
    {
        Value& slot = pushSlot();
        slot.kind = Value::Kind::Bool;
        slot.flag = flag;
    }

    void pushInt(std::int32_t integer, Value::Kind kind = Value::Kind::Int)
    {
        Value& slot = pushSlot();
        slot.kind = kind;
        slot.integer = integer;
    }

    void pushString(kvt::UString text)
    {
        checkText(text.length());
        _budget.charge(static_cast<std::uint32_t>(text.length()) / UnitsPerInstruction);
        Value& slot = pushSlot();
        slot.kind = Value::Kind::String;
        slot.text = std::move(text);
    }

    /// Replaces the top (or None when the stack is empty) by Bool `flag(truth of the top)`.
    template <typename Flag> void replaceTopByBool(Flag flag)
    {
        if (_stack.empty())
        {
            // An empty stack grows by one here: Not then pushes true, ToBool false.
            pushBool(flag(false));
            return;
        }
        Value& top = _stack.back();
        const bool result = flag(top.truth());
        // Whatever text, list or integer the old value held is cleared, because Equal compares
        // integer and text even between two Bools.
        if (top.kind != Value::Kind::Bool)
            top = Value();
        top.kind = Value::Kind::Bool;
        top.flag = result;
    }

    void checkText(std::int64_t length) const
    {
        if (length > static_cast<std::int64_t>(_limits.textUnits)) [[unlikely]]
            reachLimit();
    }

    void pushPoolString(std::uint32_t offset);
    void pushGroup(std::uint32_t group, Opcode op);
    bool in(const Value& a, const Value& b) const;
    void concat();
    void caseMap(Opcode op);
    void replace();
    kvt::UString replaceSteps(const kvt::UString& text, std::u16string_view search,
                              const kvt::UString& replacement, std::int32_t count);
    void translate();
    void slice();
    void index();
    void regex(Opcode op, std::uint32_t list);
    void call(std::uint8_t function, std::uint8_t count);

    const EvalContext& _context;
    const RuleFile& _file;
    const Limits _limits;
    Budget _budget;
    std::vector<Value> _stack;
};

// Executes from entry until Return, a malformed instruction or the end of the code. entry must be
// less than the code length, as evaluate ensures; the jump test subtracts it from the end.
Value Machine::run(std::size_t entry)
{
    const std::uint8_t* const code = _file.codeBegin();
    const std::size_t end = _file.codeLength();
    std::size_t pc = entry;
    while (pc < end)
    {
        // Charged before decoding, so a backward jump that would loop forever ends when the budget
        // is used up.
        _budget.charge(1);
        const std::uint8_t op = code[pc];
        if (op >= OpcodeCount)
            return Value();
        const std::size_t length = 1 + OperandBytes[op];
        // PushInt takes 5 bytes; with 4 left in the code the run ends here, before readU32 could
        // read past the end.
        if (end - pc < length)
            return Value(); // a truncated operand
        const std::uint32_t operand = OperandBytes[op] == 4 ? readU32(code + pc + 1) : 0;
        std::size_t next = pc + length;

        // A jump lands at entry + operand, and only before the code end.
        const auto jump = [&]
        {
            // With entry 100 and end 160, operand 59 lands on 159 and 60 is refused. The operand
            // is unsigned, so no jump goes before the entry.
            if (operand >= end - entry)
                return false;
            next = entry + operand;
            return true;
        };

        switch (static_cast<Opcode>(op))
        {
        case Return:
            return _stack.empty() ? Value() : _stack.back();
        case PushString:
            pushPoolString(operand);
            break;
        case PushInt:
            pushInt(static_cast<std::int32_t>(operand));
            break;
        case PushBool:
            pushBool(operand != 0);
            break;
        case PushNone:
        case PushNoneAlias:
            pushNone();
            break;
        case PushList:
            pushInt(static_cast<std::int32_t>(operand), Value::Kind::ListRef);
            break;
        case PushText:
        case PushTextAlias:
            pushString(_context.text);
            break;
        case PushLanguage:
            pushString(_context.locale.language);
            break;
        case PushCountry:
            pushString(_context.locale.country);
            break;
        case Group:
        case GroupStart:
        case GroupEnd:
            pushGroup(operand, static_cast<Opcode>(op));
            break;
        case Not:
            replaceTopByBool([](bool truth) { return !truth; });
            break;
        case JumpIfFalse:
        case JumpIfTrue:
            // The tested value stays on the stack whether or not the jump is taken, so code that
            // no longer needs it must Pop it. On an empty stack neither instruction jumps.
            if (!_stack.empty() && _stack.back().truth() == (op == JumpIfTrue) && !jump())
                return Value();
            break;
        case Jump:
            if (!jump())
                return Value();
            break;
        case Pop:
            pop();
            break;
        case Equal:
        case NotEqual:
        {
            const Value b = pop();
            const Value a = pop();
            const bool equal = a.kind == b.kind && a.integer == b.integer && a.text == b.text;
            pushBool(equal == (op == Equal));
            break;
        }
        case In:
        case NotIn:
        {
            const Value b = pop();
            const Value a = pop();
            pushBool(in(a, b) == (op == In));
            break;
        }
        case Concat:
            concat();
            break;
        case Lower:
        case Upper:
        case Capitalize:
            caseMap(static_cast<Opcode>(op));
            break;
        case Replace:
            replace();
            break;
        case Translate:
            translate();
            break;
        case Slice:
            slice();
            break;
        case Index:
            index();
            break;
        case RegexSearch:
        case RegexMatch:
        case RegexSub:
            regex(static_cast<Opcode>(op), operand);
            break;
        case Call:
            // Call's operand is two single bytes, function then argument count, so the 32-bit
            // operand above is 0 and not used.
            call(code[pc + 1], code[pc + 2]);
            break;
        case ToBool:
            replaceTopByBool([](bool truth) { return truth; });
            break;
        case OpcodeCount:
            return Value();
        }
        pc = next;
    }
    // Code that runs off its end without Return gives None, whatever is on the stack.
    return Value();
}

void Machine::pushPoolString(std::uint32_t offset)
{
    const char* bytes = _file.cString(offset);
    // At the default bound of 1,048,576 units, 3,145,731 bytes or more end the run before any
    // conversion. A shorter text can still turn out too long and is then stopped by pushString.
    const std::size_t length = std::strlen(bytes);
    // Never fewer code units than a third of the bytes: a text surely too long is not made.
    checkText(static_cast<std::int64_t>(length / 3));
    pushString(kvt::UString::fromUtf8(std::string_view(bytes, length)));
}

// Group numbers come straight from the code: ICU reports one out of range through status, and
// start gives -1 for a group that took no part. With (a)?b on "b", group 1 pushes None and its
// start and end push -1, while a group that took part but matched nothing pushes an empty String.
void Machine::pushGroup(std::uint32_t group, Opcode op)
{
    icu::RegexMatcher* match = _context.match;
    const auto number = static_cast<std::int32_t>(group);
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t start = match ? match->start(number, status) : -1;
    const bool took = match && U_SUCCESS(status) && start >= 0;
    if (op == GroupStart)
    {
        pushInt(took ? start : -1);
        return;
    }
    const std::int32_t end = took ? match->end(number, status) : -1;
    if (op == GroupEnd)
    {
        pushInt(took && U_SUCCESS(status) ? end : -1);
        return;
    }
    if (!took)
    {
        pushNone();
        return;
    }
    const icu::UnicodeString text = match->group(number, status);
    push(U_SUCCESS(status) ? Value::makeString(fromIcu(text)) : Value());
}

bool Machine::in(const Value& a, const Value& b) const
{
    // The lookup in a list uses a's text alone, so a value without text, such as an Int, is looked
    // up as the empty text.
    if (b.kind == Value::Kind::ListRef)
        return _file.listContains(static_cast<std::uint32_t>(b.integer), a.text.toUtf8().cStr());
    if (a.kind != Value::Kind::String || b.kind != Value::Kind::String)
        return false;
    return kvt_ustr_indexOfStr_WithLength(b.text.data(), b.text.length(), a.text.data(),
                                          a.text.length()) >= 0;
}

// Kinds are not looked at: None or an Int adds its empty text, so None and "ab" give the String
// "ab".
void Machine::concat()
{
    const Value b = pop();
    const Value a = pop();
    const std::u16string_view left = a.text.view();
    const std::u16string_view right = b.text.view();
    checkText(static_cast<std::int64_t>(left.size() + right.size()));
    pushString(kvt::UString::build(
        left.size() + right.size(), [&](char16_t* out)
        { std::copy(right.begin(), right.end(), std::copy(left.begin(), left.end(), out)); }));
}

void Machine::caseMap(Opcode op)
{
    const Value a = pop();
    icu::UnicodeString text = icuText(a.text);
    const icu::Locale& root = icu::Locale::getRoot();
    if (op == Lower)
        text.toLower(root);
    else if (op == Upper)
        text.toUpper(root);
    else if (!text.isEmpty())
    {
        // The first code unit on its own, then the rest on its own.
        icu::UnicodeString first(text, 0, 1);
        icu::UnicodeString rest(text, 1);
        text = first.toUpper(root) + rest.toLower(root);
    }
    // Case mapping can lengthen a text: "ß" becomes "SS".
    checkText(text.length());
    pushString(fromIcu(text));
}

void Machine::replace()
{
    // Pushed in the order subject, search, replacement, count, hence popped in reverse.
    const Value n = pop();
    const Value r = pop();
    const Value f = pop();
    const Value s = pop();
    const std::u16string_view search = f.text.view();
    // An empty search text replaces nothing, and a replacement by the same text changes
    // nothing however often it is made.
    if (search.empty() || search == r.text.view())
    {
        pushString(s.text);
        return;
    }
    // With an Int count each step starts over on the text already changed: "aab" with "ab"
    // replaced by "b" gives "ab" after one step and "b" after two, while the path for other kinds
    // of count makes one pass and gives "ab". Zero or a negative count changes nothing.
    if (n.kind == Value::Kind::Int)
    {
        pushString(replaceSteps(s.text, search, r.text, n.integer));
        return;
    }
    // A replacement no longer than the search text cannot make the subject longer, so it needs no
    // counting.
    if (r.text.length() > f.text.length())
    {
        // Counted first, so that a result beyond the bound is never made.
        const std::int64_t growth = r.text.length() - f.text.length();
        std::int64_t length = s.text.length();
        const std::u16string_view text = s.text.view();
        for (std::size_t at = 0;;)
        {
            const std::int32_t hit = kvt_ustr_indexOfStr_WithLength(
                text.data() + at, static_cast<std::int32_t>(text.size() - at), search.data(),
                static_cast<std::int32_t>(search.size()));
            if (hit < 0)
                break;
            // Doubling "-" in "a-b-c" goes from 5 to 6 to 7 units. The scan then moves on past the
            // hit, so that hits do not overlap.
            length += growth;
            checkText(length);
            at += static_cast<std::size_t>(hit) + search.size();
        }
    }
    kvt_uString* result = nullptr;
    kvt::internal::check(kvt_uString_newReplaceAllFromIndexUtf16LUtf16L(
        &result, s.text.get(), search.data(), f.text.length(), r.text.data(), r.text.length(), 0));
    pushString(kvt::UString::adopt(result));
}

kvt::UString Machine::replaceSteps(const kvt::UString& text, std::u16string_view search,
                                   const kvt::UString& replacement, std::int32_t count)
{
    kvt::UString current = text;
    // Each step searches from the start of the text. A step cannot find anything that starts
    // more than the search text's length before its own replacement (that would have been found
    // by the step before), so the search starts there: the same occurrence, found sooner.
    std::size_t from = 0;
    for (std::int32_t step = 0; step < count; ++step)
    {
        const std::int32_t hit = kvt_ustr_indexOfStr_WithLength(
            current.data() + from, current.length() - static_cast<std::int32_t>(from),
            search.data(), static_cast<std::int32_t>(search.size()));
        if (hit < 0)
            break;
        const std::size_t at = from + static_cast<std::size_t>(hit);
        const std::int64_t length =
            std::int64_t(current.length()) - std::int64_t(search.size()) + replacement.length();
        checkText(length);
        // A step that builds 5,000 units costs 1 + 4 instructions, which keeps a huge count within
        // the run's budget.
        _budget.charge(1 + static_cast<std::uint64_t>(length) / UnitsPerInstruction);
        kvt_uString* next = nullptr;
        kvt::internal::check(kvt_uString_newReplaceStrAt(
            &next, current.get(), static_cast<std::int32_t>(at),
            static_cast<std::int32_t>(search.size()), replacement.get()));
        current = kvt::UString::adopt(next);
        // Replacing "ab" by "b" in "xxxxaab" hits at 5, so the next search starts at 5 + 1 - 2 =
        // 4, where "xxxxab" has its next "ab". Near the start, where the difference would be
        // negative, 0 is used.
        from = at + 1 > search.size() ? at + 1 - search.size() : 0;
    }
    return current;
}

void Machine::translate()
{
    const Value to = pop();
    const Value from = pop();
    const Value s = pop();
    const std::u16string_view source = s.text.view();
    const std::u16string_view map = from.text.view();
    const std::u16string_view target = to.text.view();
    // The code unit that c becomes: the unit of `target` at c's first position in `map`.
    std::vector<std::int32_t> table;
    if (map.size() > TranslateScanMax)
    {
        table.assign(0x10000, -1);
        // Filled from the back so that the first position wins: for a unit at 0 and 20, 20 is
        // stored first and then overwritten by 0.
        for (std::size_t k = map.size(); k-- > 0;)
            table[map[k]] = static_cast<std::int32_t>(k);
    }
    const auto translated = [&](char16_t c)
    {
        const std::size_t k = table.empty()  ? map.find(c)
                              : table[c] < 0 ? std::u16string_view::npos
                                             : static_cast<std::size_t>(table[c]);
        // npos is not less than the target's size either, so one test covers units missing from
        // the map and units whose position the target lacks: from "abc" to "xy", c stays c.
        return k < target.size() ? target[k] : c;
    };
    pushString(
        kvt::UString::build(source.size(), [&](char16_t* out)
                            { std::transform(source.begin(), source.end(), out, translated); }));
}

void Machine::slice()
{
    const Value endValue = pop();
    const Value startValue = pop();
    const Value t = pop();
    if (t.kind != Value::Kind::String)
    {
        pushNone();
        return;
    }
    const std::int64_t length = t.text.length();
    // A bound that is not an Int takes the open end. In "hello" a start of -3 becomes 2 and an
    // absent end 5, giving "llo"; -9 becomes -4 and is clamped to 0.
    const auto position = [length](const Value& v, std::int64_t otherwise)
    {
        std::int64_t at = v.kind == Value::Kind::Int ? v.integer : otherwise;
        if (at < 0)
            at += length;
        return std::clamp<std::int64_t>(at, 0, length);
    };
    const std::int64_t start = position(startValue, 0);
    const std::int64_t end = position(endValue, length);
    if (end <= start)
    {
        pushString(kvt::UString());
        return;
    }
    pushString(kvt::UString(t.text.view().substr(static_cast<std::size_t>(start),
                                                 static_cast<std::size_t>(end - start))));
}

void Machine::index()
{
    const Value k = pop();
    const Value c = pop();
    if (c.kind == Value::Kind::ListRef)
    {
        std::optional<kvt::UString> found =
            _file.listLookup(static_cast<std::uint32_t>(c.integer), k.text.toUtf8().cStr());
        push(found ? Value::makeString(std::move(*found)) : Value());
        return;
    }
    if (k.kind != Value::Kind::Int ||
        (c.kind != Value::Kind::List && c.kind != Value::Kind::String))
    {
        pushNone();
        return;
    }
    const std::int64_t size =
        c.kind == Value::Kind::List ? static_cast<std::int64_t>(c.list.size()) : c.text.length();
    std::int64_t at = k.integer;
    // With 3 items, -1 becomes 2 and picks the last; -4 becomes -1 and gives None.
    if (at < 0)
        at += size;
    if (at < 0 || at >= size)
    {
        pushNone();
        return;
    }
    const auto i = static_cast<std::size_t>(at);
    // A String yields one code unit, which may be half of a surrogate pair.
    pushString(c.kind == Value::Kind::List ? c.list[i] : kvt::UString(c.text.view().substr(i, 1)));
}

void Machine::regex(Opcode op, std::uint32_t list)
{
    const Value r = op == RegexSub ? pop() : Value();
    const Value s = pop();
    icu::RegexMatcher* matcher = _context.host ? _context.host->regexMatcher(list) : nullptr;
    if (!matcher)
    {
        push(op == RegexSub ? Value::makeString(s.text) : Value::makeBool(false));
        return;
    }
    const MatcherInput input(*matcher, s.text);
    // At the default limits a run has at most 99,999 instructions left here, which pay for 99 ICU
    // steps at 1,000 each; the 100th ends the match.
    const StepMeter meter(*matcher, _budget, _limits.instructionsPerMatchStep);
    // Each match operation: the paragraph's budget pays for it, or the run ends.
    const auto operation = [&]
    {
        if (_context.matchBudget && !_context.matchBudget->spendOperation())
            reachLimit();
    };
    UErrorCode status = U_ZERO_ERROR;
    if (op == RegexSearch || op == RegexMatch)
    {
        operation();
        const bool found = op == RegexSearch ? matcher->find(status) : matcher->lookingAt(status);
        // Comes before the push, so a match cut short by a budget ends the run rather than reading
        // as not found. Other ICU errors, such as the time limit, push false.
        StepMeter::settle(status);
        pushBool(found && U_SUCCESS(status));
        return;
    }
    // replaceAll, appended match by match so that a result beyond the bound is never made.
    const icu::UnicodeString replacement = icuText(r.text);
    icu::UnicodeString result;
    for (;;)
    {
        operation();
        if (!matcher->find(status) || U_FAILURE(status))
            break;
        // ICU interprets $ and backslash in the replacement, so $1 inserts group 1; a reference to
        // a group the pattern lacks sets status.
        matcher->appendReplacement(result, replacement, status);
        if (U_FAILURE(status))
            break;
        checkText(result.length());
    }
    StepMeter::settle(status);
    if (U_SUCCESS(status))
        matcher->appendTail(result);
    if (U_FAILURE(status))
    {
        // After an ICU error the partly built result is thrown away and the subject comes back
        // whole.
        pushString(s.text);
        return;
    }
    checkText(result.length());
    pushString(fromIcu(result));
}

void Machine::call(std::uint8_t function, std::uint8_t count)
{
    // The arguments are the top `count` values, a0 the deepest; those the stack lacks are
    // None below them, as popping an empty stack gives.
    if (_stack.size() < count)
        _stack.insert(_stack.begin(), count - _stack.size(), Value());
    // With 2 values on the stack and a count of 4, two None went in at the bottom, so a0 and a1
    // are None and the values are a2 and a3. The span points into the stack, which must not change
    // until the call has returned.
    const std::span<const Value> args(_stack.data() + (_stack.size() - count), count);
    Value result = internal::callFunction(_context, function, args, _budget);
    _stack.resize(_stack.size() - count);
    push(std::move(result));
}

} // namespace

Value evaluate(const EvalContext& context, const std::uint8_t* code)
{
    if (!code || !context.ruleFile)
        return Value();
    const RuleFile& file = *context.ruleFile;
    // Compared as addresses: a pointer from elsewhere gives None rather than a wild offset.
    const auto at = reinterpret_cast<std::uintptr_t>(code);
    const auto begin = reinterpret_cast<std::uintptr_t>(file.codeBegin());
    if (file.codeLength() == 0 || at < begin || at - begin >= file.codeLength())
        return Value();
    try
    {
        // Built inside the try block, so its destructor has run and handed the stack back before
        // the handler returns None. Other exceptions, such as std::bad_alloc, go on to the caller.
        Machine machine(context);
        return machine.run(at - begin);
    }
    catch (const internal::LimitReached&)
    {
        return Value();
    }
}

} // namespace zelvo
