// Names for the cases of parameterised suites (header only). Every case runs as its own ctest
// test under its name, so a name says which case failed and stays the same between runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace testsupport
{

/// `text` as a test name: letters, digits and "_" are kept, every other byte becomes "_"; an
/// empty text is "Empty".
inline std::string caseName(std::string_view text)
{
    if (text.empty())
        return "Empty";
    std::string name(text);
    for (char& c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            c = '_';
    return name;
}

/// Names each case by its parameter's `name` field.
struct ByName
{
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& testCase) const
    {
        return caseName(testCase.param.name);
    }
};

/// Names each case by `caseName` of the text that `textOf` gives for its parameter.
template <typename TextOf> auto byText(TextOf textOf)
{
    return [textOf](const auto& testCase) { return caseName(textOf(testCase.param)); };
}

} // namespace testsupport
