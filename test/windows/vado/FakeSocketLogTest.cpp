// The shell's emulated-socket logging callback.

#include "windows/vado/FakeSocketLog.hpp"

#include "common/Log.hpp"

#include <gtest/gtest.h>

TEST(FakeSocketLogTest, WritesOneTraceLineAtTraceLevel)
{
    Log::CaptureForTest capture("trace");
    fakeSocketLogCallback("FakeSocket Write #3: 5 bytes");
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(1u, lines.size());
    // The sockets' text ends the line: no source location follows it.
    EXPECT_TRUE(lines[0].ends_with(" TRC  FakeSocket Write #3: 5 bytes")) << lines[0];
    EXPECT_EQ((std::vector<std::string>{"FakeSocket Write #3: 5 bytes"}), capture.messages());
}

TEST(FakeSocketLogTest, SilentBelowTrace)
{
    Log::CaptureForTest capture("debug");
    fakeSocketLogCallback("FakeSocket Poll");
    EXPECT_TRUE(capture.raw().empty());
}
