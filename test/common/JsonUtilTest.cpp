/*
 * Feeds the JSON helpers small literal documents and compares results, out parameters and the
 * exact log lines they leave. The parsing tests use a shared parse helper, while the lookup tests
 * share a fixture that holds one object and one log capture. Misses and escapes run from tables,
 * where a new row is a new test. A capture has to exist before the call it observes, because the
 * counts cover what was logged during its life.
 */
#include "common/JsonUtil.hpp"

#include "common/Log.hpp"
#include "test/CaseNames.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

using Poco::JSON::Object;

Object::Ptr parse(const std::string& text)
{
    Object::Ptr object;
    // A failed parse is reported with the text but does not stop the test, so callers can get a
    // null pointer back and have to check before they dereference it.
    EXPECT_TRUE(JsonUtil::parseJSON(text, object)) << text;
    return object;
}

// --- parseJSON -------------------------------------------------------------------------------

TEST(JsonUtilParseTest, ObjectAfterCommandWord)
{
    Log::CaptureForTest capture;
    const Object::Ptr object = parse("load {\"a\":1,\"b\":\"x\"}");
    ASSERT_FALSE(object.isNull());
    EXPECT_EQ(1, object->getValue<int>("a"));
    EXPECT_EQ("{\"a\":1,\"b\":\"x\"}", JsonUtil::stringifyObject(object));
    EXPECT_TRUE(capture.lines().empty());
}

TEST(JsonUtilParseTest, FailuresKeepTheOutObject)
{
    Log::CaptureForTest capture;
    const Object::Ptr before = parse("{\"keep\":true}");
    // Both pointers share one object. Since "before" keeps it alive, the later address comparison
    // shows that no failing call replaced or cleared the out parameter.
    Object::Ptr object = before;

    EXPECT_FALSE(JsonUtil::parseJSON("", object));
    // A valid array still fails here, because parsing starts at the first '{' and this text has
    // none.
    EXPECT_FALSE(JsonUtil::parseJSON("[1, 2, 3]", object));
    EXPECT_TRUE(capture.lines().empty()) << "no '{': nothing to log";

    EXPECT_FALSE(JsonUtil::parseJSON("cmd {\"a\": [1, 2", object));
    EXPECT_EQ(before.get(), object.get());
    // The warning quotes the text from the first '{' on, so the leading "cmd " is absent from the
    // expected line.
    ASSERT_EQ(1u, capture.count("parseJSON: failed to parse '{\"a\": [1, 2': '"));
    EXPECT_TRUE(capture.lines()[0].find("WRN") != std::string::npos);
}

TEST(JsonUtilParseTest, HugeNumberIsMalformedInput)
{
    Log::CaptureForTest capture;
    Object::Ptr object;
    // The number has more digits than a 64-bit integer can hold. It has to end as a false return
    // and one logged failure, not as an exception that reaches the caller.
    EXPECT_FALSE(JsonUtil::parseJSON("{\"a\":88888888888888888888888888888}", object));
    EXPECT_EQ(1u, capture.count("parseJSON: failed to parse '"));
}

TEST(JsonUtilParseTest, DeepNestingIsRefusedNotACrash)
{
    // At the fatal level the expected failure warning is not written, which would otherwise
    // involve an input of 100000 * 5 = 500000 characters.
    Log::CaptureForTest capture(Log::Level::Fatal);
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "{\"a\":";
    Object::Ptr object;
    EXPECT_FALSE(JsonUtil::parseJSON(deep, object));
}

TEST(JsonUtilParseTest, ParseObjectTakesOnlyAWholeObjectAndLogsNothing)
{
    Log::CaptureForTest capture;
    EXPECT_EQ(1u, JsonUtil::parseObject(R"({"a":1})")->size());
    // The command word before the brace, which parseJSON accepts, is refused here, as are the
    // empty text, the array, the bare string and the unterminated object.
    for (const char* text : {"", "[1]", "\"text\"", R"(cmd {"a":1})", R"({"SignatureKey":"k)"})
        EXPECT_FALSE(JsonUtil::parseObject(text)) << text;
    EXPECT_TRUE(capture.lines().empty());
}

TEST(JsonUtilParseTest, ParseValueTakesAnObjectOrAnArrayAndRaisesForMalformedText)
{
    Log::CaptureForTest capture;
    // The type held by the result tells an object from an array, so callers can branch on it
    // before extracting.
    EXPECT_EQ(typeid(Poco::JSON::Object::Ptr), JsonUtil::parseValue(R"({"a":1})").type());
    EXPECT_EQ(typeid(Poco::JSON::Array::Ptr), JsonUtil::parseValue("[1]").type());
    for (const char* text : {"not json", R"({"SignatureKey":"k)", R"(cmd {"a":1})"})
        EXPECT_THROW(JsonUtil::parseValue(text), Poco::Exception) << text;
    EXPECT_TRUE(capture.lines().empty()) << "the text may hold secrets";
}

// --- findJSONValue / getJSONValue ------------------------------------------------------------

class FindJsonValueTest : public testing::Test
{
protected:
    FindJsonValueTest()
        : _object(parse("{\"Name\":\"n\",\"colour\":\"red\",\"zebra\":1,\"text\":\"abc\","
                        "\"nothing\":null,\"count\":7,\"flag\":true}"))
    {
    }

    // Declared before the object, so it is constructed first and the capture is already running
    // when the constructor parses the text.
    Log::CaptureForTest _capture;
    Object::Ptr _object;
};

TEST_F(FindJsonValueTest, PresentValueIsFoundAndTraced)
{
    std::string text;
    EXPECT_TRUE(JsonUtil::findJSONValue(_object, "colour", text));
    EXPECT_EQ("red", text);
    EXPECT_EQ(1u, _capture.count("Found JSON property [colour] => [red]"));

    int count = 0;
    EXPECT_TRUE(JsonUtil::findJSONValue(_object, "count", count));
    EXPECT_EQ(7, count);
    bool flag = false;
    EXPECT_TRUE(JsonUtil::findJSONValue(_object, "flag", flag));
    // Flags are traced as words, not as 1 or 0.
    EXPECT_EQ(1u, _capture.count("Found JSON property [flag] => [true]"));
}

TEST_F(FindJsonValueTest, NullValueIsFoundAsDefault)
{
    // The starting text differs from the default, so the test can tell an overwritten value from
    // an untouched one. A null property counts as present: the call returns true, stores "" and
    // logs both the failed conversion and the find.
    std::string value = "caller";
    EXPECT_TRUE(JsonUtil::findJSONValue(_object, "nothing", value));
    EXPECT_EQ("", value);
    EXPECT_EQ(1u, _capture.count("getJSONValue for [nothing]: "));
    EXPECT_EQ(1u, _capture.count("Found JSON property [nothing] => []"));
}

TEST_F(FindJsonValueTest, NotANumberConvertsToZero)
{
    // Starts at 5 so that the 0 stored after the failed conversion is visible. The key exists,
    // hence the true result.
    int value = 5;
    EXPECT_TRUE(JsonUtil::findJSONValue(_object, "text", value));
    EXPECT_EQ(0, value);
    EXPECT_EQ(1u, _capture.count("getJSONValue for [text]: "));
}

struct MissCase
{
    const char* name;
    const char* key;
    const char* line;
};

class FindJsonMissTest : public FindJsonValueTest, public testing::WithParamInterface<MissCase>
{
};

TEST_P(FindJsonMissTest, LeavesValueAndReports)
{
    // On a miss the caller's value is the default and has to survive, unlike the null and
    // bad-conversion cases, which overwrite it.
    std::string value = "default";
    EXPECT_FALSE(JsonUtil::findJSONValue(_object, GetParam().key, value));
    EXPECT_EQ("default", value);
    EXPECT_EQ(1u, _capture.count(GetParam().line)) << testing::PrintToString(_capture.messages());
}

// Distances ignore case: "name" against "Name" gives 0, "color" against "colour" one insertion,
// "zebraxx" against "zebra" two edits. In the message the first bracket holds the key found in the
// object and the second the key that was asked for. A key far from all others gets the "Missing"
// line with the default instead.
INSTANTIATE_TEST_SUITE_P(
    Keys, FindJsonMissTest,
    testing::Values(
        MissCase{"CaseDiffers", "name",
                 "Incorrect JSON property [Name]. Did you mean [name] ? (Levenshtein distance: 0)"},
        MissCase{
            "OneEdit", "color",
            "Incorrect JSON property [colour]. Did you mean [color] ? (Levenshtein distance: 1)"},
        MissCase{
            "TwoEdits", "zebraxx",
            "Incorrect JSON property [zebra]. Did you mean [zebraxx] ? (Levenshtein distance: 2)"},
        MissCase{"FarFromEveryKey", "somethingelse",
                 "Missing JSON property [somethingelse] will default to [default]"}),
    testsupport::ByName());

TEST_F(FindJsonValueTest, GetJSONValueByKey)
{
    EXPECT_FALSE(JsonUtil::getJSONValue<bool>(_object, "absent"));
    EXPECT_EQ(1u, _capture.count("getJSONValue for [absent]: "));
    EXPECT_EQ("7", JsonUtil::getJSONValue<std::string>(_object, "count"));
    EXPECT_TRUE(JsonUtil::getJSONValue<bool>(_object, "flag"));
}

TEST(JsonUtilNullTest, NullObjectThrows)
{
    const Object::Ptr null;
    std::string value;
    EXPECT_THROW(JsonUtil::findJSONValue(null, "a", value), Poco::NullPointerException);
    EXPECT_THROW(JsonUtil::getJSONValue<int>(null, "a"), Poco::NullPointerException);
    EXPECT_THROW(JsonUtil::stringifyObject(null), Poco::NullPointerException);
}

// --- escapeJSONString and escapeJSONControls -------------------------------------------------

struct EscapeCase
{
    const char* name;
    // A std::string, not a character pointer, because one input contains a NUL byte in its middle.
    std::string input;
    std::string expected;         ///< by escapeJSONString
    std::string expectedControls; ///< by escapeJSONControls
};

class EscapeJsonTest : public testing::TestWithParam<EscapeCase>
{
};

TEST_P(EscapeJsonTest, Escapes)
{
    const EscapeCase& c = GetParam();
    // Both functions run on the same input and then pass the same read-back check, though their
    // outputs may differ: "/" becomes "\/" in one and stays "/" in the other.
    for (const auto& [escaped, expected] :
         {std::pair(JsonUtil::escapeJSONString(c.input), c.expected),
          std::pair(JsonUtil::escapeJSONControls(c.input), c.expectedControls)})
    {
        EXPECT_EQ(expected, escaped);

        // The result always makes a valid JSON string that reads back as the input.
        Poco::JSON::Parser parser;
        const std::string json = "{\"v\":\"" + escaped + "\"}";
        const Object::Ptr object = parser.parse(json).extract<Object::Ptr>();
        EXPECT_EQ(c.input, object->getValue<std::string>("v"));
    }
}

// The separator literals are split before "b" because a hex escape takes in every hex digit that
// follows it. The explicit length 4 keeps the leading NUL in the control characters.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeJsonTest,
    testing::Values(
        EscapeCase{"Plain", "abc", "abc", "abc"}, EscapeCase{"Empty", "", "", ""},
        EscapeCase{"Path", "/home/user/a.odt", "\\/home\\/user\\/a.odt", "/home/user/a.odt"},
        EscapeCase{"QuoteAndBackslash", "a\"b\\c", "a\\\"b\\\\c", "a\\\"b\\\\c"},
        EscapeCase{"ShortForms", "\b\t\n\f\r", "\\b\\t\\n\\f\\r", "\\b\\t\\n\\f\\r"},
        EscapeCase{"OtherControls", std::string("\0\x01\x0b\x1f", 4),
                   "\\u0000\\u0001\\u000b\\u001f", "\\u0000\\u0001\\u000b\\u001f"},
        EscapeCase{"LineSeparators",
                   "a\xE2\x80\xA8"
                   "b\xE2\x80\xA9",
                   "a\\u2028b\\u2029",
                   "a\xE2\x80\xA8"
                   "b\xE2\x80\xA9"},
        EscapeCase{"Utf8Unchanged", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC",
                   "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"}),
    testsupport::ByName());

TEST(EscapeJsonTest, CutSeparatorPassesThrough)
{
    // These two bytes begin a line separator that never ends, so they are copied as they are. In
    // the next check the third byte is A7, not A8 or A9, so the first two alone must not trigger
    // an escape.
    EXPECT_EQ("x\xE2\x80", JsonUtil::escapeJSONString("x\xE2\x80"));
    EXPECT_EQ("\xE2\x80\xA7", JsonUtil::escapeJSONString("\xE2\x80\xA7"));
}

} // namespace
