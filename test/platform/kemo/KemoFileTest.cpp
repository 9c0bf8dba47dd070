// The component runtime's files: opening by file URL (and refusing every other URL), size,
// read-only mappings, and every entry's refusal of bad arguments.

#include "platform/kemo/kvs/file.h"
#include "platform/kemo/kvt/UString.hpp"

#include "test/CaseNames.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace
{

// The temporary string lives as long as the call. The result is 0 on success and otherwise an
// errno value, which the tests compare directly.
kvt_Result open(const std::string& url, kvs_File** file)
{
    return kvs_openFile(kvt::UString::fromUtf8(url).get(), file, KVS_OPEN_READ);
}

/// The whole file at `url` read through a mapping, or "<error N>".
std::string readMapped(const std::string& url)
{
    kvs_File* file = nullptr;
    if (const kvt_Result error = open(url, &file))
        return "<error " + std::to_string(error) + ">";
    // The mapping takes its length from here. A length of 0 is refused, as the MapNothing case
    // shows, so this helper is only for files with content.
    uint64_t size = 0;
    EXPECT_EQ(0, kvs_getFileSize(file, &size));
    void* address = nullptr;
    EXPECT_EQ(0, kvs_mapFile(file, &address, size, 0, KVS_MAP_READONLY));
    // The mapping outlives the handle.
    EXPECT_EQ(0, kvs_closeFile(file));
    // Copied out before the unmapping, after which the address must not be read.
    const std::string content(static_cast<const char*>(address), size);
    // The handle is already closed, so unmapping has to work without the file behind it. Null
    // would not do in its place, as UnmapNullFile shows.
    EXPECT_EQ(0, kvs_unmapMappedFile(file, address, size));
    return content;
}

TEST(KemoFileTest, MapsAFileNamedByItsUrl)
{
    const testsupport::TempFolder folder("kemotest");
    // The name holds a space and a percent sign, both of which have to be escaped in a URL.
    folder.write("a b%.txt", "chat noir");
    const std::string path = folder.path("a b%.txt");
    // Keeps the folder with its slash and replaces the file name by its escaped form. The folder's
    // own path is not escaped, so it must not need it.
    std::string encoded = path.substr(0, path.rfind('/') + 1) + "a%20b%25.txt";
    // The path begins with a slash, so this URL has three in a row and an empty host, which means
    // the same as localhost.
    EXPECT_EQ("chat noir", readMapped("file://" + encoded));
    EXPECT_EQ("chat noir", readMapped("file://localhost" + encoded));
    // Scheme and host match in any case. The path is left as it is, since file names may depend on
    // case.
    EXPECT_EQ("chat noir", readMapped("FILE://LOCALHOST" + encoded));
}

struct UrlCase
{
    const char* name;
    std::string url; // "{dir}" stands for the test folder
    kvt_Result expected;
};

// Lets the test framework print a case by its name.
std::ostream& operator<<(std::ostream& os, const UrlCase& c)
{
    return os << c.name;
}

// Only the first two are well-formed names of local files, so they alone bring errors from the
// file system; for the rest the URL itself is refused. Query and Port, for example, name the file
// that the test does write, so only their form can be at fault. The escaped zero byte must be
// caught because it would end a C path early, at "fi".
const UrlCase urlCases[] = {
    {"Missing", "file://{dir}/missing", ENOENT},
    {"Folder", "file://{dir}", EISDIR},
    {"OtherHost", "file://elsewhere{dir}/file", EINVAL},
    {"UserInfo", "file://me@localhost{dir}/file", EINVAL},
    {"Port", "file://localhost:80{dir}/file", EINVAL},
    {"OtherScheme", "http://localhost{dir}/file", EINVAL},
    {"BarePath", "{dir}/file", EINVAL},
    {"RelativePath", "file:file", EINVAL},
    {"Query", "file://{dir}/file?x=1", EINVAL},
    {"Fragment", "file://{dir}/file#top", EINVAL},
    {"EncodedZeroByte", "file://{dir}/fi%00le", EINVAL},
    {"BadEscape", "file://{dir}/fi%zzle", EINVAL},
    {"Empty", "", EINVAL},
};

class KemoFileUrlTest : public ::testing::TestWithParam<UrlCase>
{
};

TEST_P(KemoFileUrlTest, RefusesWhatNamesNoLocalFile)
{
    const testsupport::TempFolder folder("kemotest");
    folder.write("file", "x");
    std::string url = GetParam().url;
    // Cases without the placeholder, such as Empty and RelativePath, stay as they are. The 5 is
    // the length of "{dir}".
    if (const auto at = url.find("{dir}"); at != std::string::npos)
        url.replace(at, 5, folder.path());
    kvs_File* file = nullptr;
    EXPECT_EQ(GetParam().expected, open(url, &file)) << url;
    // A refused URL must not leave a handle behind that a caller might try to use or close.
    EXPECT_EQ(nullptr, file);
}

INSTANTIATE_TEST_SUITE_P(Table, KemoFileUrlTest, ::testing::ValuesIn(urlCases),
                         testsupport::ByName());

struct ErrorCase
{
    const char* name;
    // Each call spoils one argument and keeps the others usable, so the refusal can be traced to
    // that argument.
    std::function<kvt_Result(kvs_File*)> call; // given an open file of 10 bytes
};

std::ostream& operator<<(std::ostream& os, const ErrorCase& c)
{
    return os << c.name;
}

// Shared by all cases because their functions capture nothing. The test sets it to null before
// each call and then checks that a refused mapping has not written to it.
void* noAddress = nullptr;
// Also lends its address to unmapping cases that need some address that is not null; they are
// refused before anything is unmapped.
uint64_t noSize = 0;
// A valid URL, but of a folder. Opening a folder for reading gives EISDIR, as in the Folder case,
// so EINVAL shows that the bad argument is noticed before the file is opened.
const kvt::UString someUrl(u"file:///");

const ErrorCase errorCases[] = {
    {"OpenNullHandle",
     [](kvs_File*) { return kvs_openFile(someUrl.get(), nullptr, KVS_OPEN_READ); }},
    {"OpenNullUrl",
     [](kvs_File*)
     {
         kvs_File* file = nullptr;
         return kvs_openFile(nullptr, &file, KVS_OPEN_READ);
     }},
    {"OpenForWriting",
     [](kvs_File*)
     {
         kvs_File* file = nullptr;
         return kvs_openFile(someUrl.get(), &file, 2);
     }},
    {"SizeNullFile", [](kvs_File*) { return kvs_getFileSize(nullptr, &noSize); }},
    {"SizeNullOut", [](kvs_File* file) { return kvs_getFileSize(file, nullptr); }},
    {"MapNullFile",
     [](kvs_File*) { return kvs_mapFile(nullptr, &noAddress, 10, 0, KVS_MAP_READONLY); }},
    {"MapNullOut",
     [](kvs_File* file) { return kvs_mapFile(file, nullptr, 10, 0, KVS_MAP_READONLY); }},
    {"MapNothing",
     [](kvs_File* file) { return kvs_mapFile(file, &noAddress, 0, 0, KVS_MAP_READONLY); }},
    {"MapUnalignedOffset",
     [](kvs_File* file) { return kvs_mapFile(file, &noAddress, 10, 1, KVS_MAP_READONLY); }},
    {"MapWritable", [](kvs_File* file) { return kvs_mapFile(file, &noAddress, 10, 0, 2); }},
    {"UnmapNullFile", [](kvs_File*) { return kvs_unmapMappedFile(nullptr, &noSize, 10); }},
    {"UnmapNullAddress", [](kvs_File* file) { return kvs_unmapMappedFile(file, nullptr, 10); }},
    {"UnmapNothing", [](kvs_File* file) { return kvs_unmapMappedFile(file, &noSize, 0); }},
    {"CloseNull", [](kvs_File*) { return kvs_closeFile(nullptr); }},
};

class KemoFileErrorTest : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(KemoFileErrorTest, RefusesBadArguments)
{
    const testsupport::TempFolder folder("kemotest");
    folder.write("file", "0123456789");
    kvs_File* file = nullptr;
    // An assertion, since the cases that spoil another argument rely on this handle being real.
    ASSERT_EQ(0, open("file://" + folder.path("file"), &file));
    noAddress = nullptr;
    EXPECT_EQ(EINVAL, GetParam().call(file));
    EXPECT_EQ(nullptr, noAddress);
    // A refused call leaves the handle usable, so closing it still succeeds.
    EXPECT_EQ(0, kvs_closeFile(file));
}

INSTANTIATE_TEST_SUITE_P(Table, KemoFileErrorTest, ::testing::ValuesIn(errorCases),
                         testsupport::ByName());

} // namespace
