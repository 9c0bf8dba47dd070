// The version store tests' fixture: a store on a root of its own and a clock of the test's
// (header only).

#pragma once

#include "common/FileUtil.hpp"
#include "common/VersionStore.hpp"

#include "test/TempFolder.hpp"
#include "test/WaitFor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport
{

constexpr std::int64_t Second = 10'000'000;
constexpr std::int64_t Minute = 60 * Second;
constexpr std::int64_t Hour = 60 * Minute;
constexpr std::int64_t Day = 24 * Hour;

/// 2024-05-01 10:30:00 UTC.
constexpr std::int64_t Start = 1714559400 * Second;

/// A store initialised on a root of its own, with documents in "docs" and a clock that moves only
/// when the test moves it.
class VersionStoreTest : public testing::Test
{
public:
    void SetUp() override
    {
        versioning::resetForTest();
        versioning::setClockForTest([this] { return _now.load(); });
        ASSERT_TRUE(versioning::initialise(config()));
    }

    void TearDown() override
    {
        EXPECT_TRUE(
            testsupport::waitFor([] { return versioning::backgroundSnapshotsForTest() == 0; }));
        versioning::setSyncPointForTest({});
        versioning::setClockForTest({});
        versioning::resetForTest();
    }

    versioning::Config config() const
    {
        versioning::Config c;
        c.root = _temp.path("store");
        c.exportFolder = _temp.path("export");
        return c;
    }

    /// Re-initialises the store with `change` applied to the configuration.
    void configure(const std::function<void(versioning::Config&)>& change)
    {
        versioning::Config c = config();
        change(c);
        versioning::resetForTest();
        ASSERT_TRUE(versioning::initialise(c));
    }

    /// Writes the document and returns its path.
    std::string document(const std::string& name, const std::string& content) const
    {
        _temp.write("docs/" + name, content);
        return _temp.path("docs/" + name);
    }

    std::string documentDir(const std::string& path) const
    {
        return _temp.path("store/" + versioning::docKeyForPath(FileUtil::resolvePath(path)));
    }

    std::vector<std::string> versionNames(const std::string& path) const
    {
        std::vector<std::string> names;
        for (const versioning::VersionInfo& v : versioning::listVersions(path))
            names.push_back(v.name);
        return names;
    }

    /// Every entry of the store's root and its folders, relative to it, sorted.
    std::vector<std::string> storeFiles() const
    {
        std::vector<std::string> files;
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(_temp.path("store"), ec), end;
             !ec && it != end; it.increment(ec))
            files.push_back(std::filesystem::relative(it->path(), _temp.path("store")).string());
        std::sort(files.begin(), files.end());
        return files;
    }

    void advance(std::int64_t ticks) { _now += ticks; }

    testsupport::TempFolder _temp;
    std::atomic<std::int64_t> _now{Start};
};

} // namespace testsupport
