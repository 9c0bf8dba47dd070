// The Windows path form of file addresses, beside the local path that file operations use.

#include "windows/vado/FileAddresses.hpp"

#include "common/FileUtil.hpp"
#include "common/Log.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The two expected paths are separate because the conversions differ: for a server address the
// Windows path is "\\server\share\x.odt", while the local path is empty.
struct AddressCase
{
    const char* name;
    std::string uri;
    std::string windowsPath;
    std::string localPath;
};

class FileAddressTest : public testing::TestWithParam<AddressCase>
{
};

TEST_P(FileAddressTest, WindowsPathAndLocalPath)
{
    // Capturing starts before the conversions, so the last check covers both: even an empty or
    // foreign address logs no error.
    Log::CaptureForTest capture("warning");
    EXPECT_EQ(GetParam().windowsPath, fileUriToWindowsPath(GetParam().uri));
    EXPECT_EQ(GetParam().localPath, FileUtil::localPathOf(GetParam().uri));
    EXPECT_TRUE(capture.messagesAt("ERR").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Uris, FileAddressTest,
    testing::Values(AddressCase{"DriveInCapitals", "FILE:///C:/My%20Docs/a.odt",
                                "C:\\My Docs\\a.odt", "C:/My Docs/a.odt"},
                    AddressCase{"Server", "file://server/share/x.odt", "\\\\server\\share\\x.odt",
                                ""},
                    AddressCase{"Localhost", "file://localhost/tmp/a.odt",
                                "\\\\localhost\\tmp\\a.odt", "/tmp/a.odt"},
                    AddressCase{"HostPath", "file:///home/u/a%23b.odt", "\\home\\u\\a#b.odt",
                                "/home/u/a#b.odt"},
                    AddressCase{"NoDriveAtThirdCharacter", "file:///ab:/x", "\\ab:\\x", "/ab:/x"},
                    AddressCase{"BareDrive", "file:///C:", "\\C:", "/C:"},
                    AddressCase{"DriveRoot", "file:///C:/", "C:\\", "/C:/"},
                    AddressCase{"OtherScheme", "https://host/a/b.odt", "https://host/a/b.odt", ""},
                    AddressCase{"NoScheme", "C:/a.odt", "C:/a.odt", ""},
                    AddressCase{"Empty", "", "", ""}),
    testsupport::ByName());

TEST(FileAddressBadTest, UnparsableAddressComesBackUnchangedAfterOneError)
{
    // One address has an escape that is not hexadecimal, the other a bracketed host that is not
    // closed.
    for (const std::string uri : {"file:///tmp/%zz.odt", "File://[::1/a.odt"})
    {
        // A new capture for each address, so that the count of one error starts from zero.
        Log::CaptureForTest capture("warning");
        EXPECT_EQ(uri, fileUriToWindowsPath(uri));
        const std::vector<std::string> errors = capture.messagesAt("ERR");
        ASSERT_EQ(1u, errors.size()) << uri;
        const std::string prefix = "Bad file URI [" + uri + "]: ";
        EXPECT_EQ(prefix, errors[0].substr(0, prefix.size())) << errors[0];
        // Something has to follow the prefix: the reason for the failure.
        EXPECT_GT(errors[0].size(), prefix.size());
        EXPECT_EQ("", FileUtil::localPathOf(uri));
    }
}

} // namespace
