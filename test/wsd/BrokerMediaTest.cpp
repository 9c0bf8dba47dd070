// The broker's embedded media, served only from the kit's documents folder, and its insert-file
// directory.

#include "wsd/DocumentBroker.hpp"

#include "common/DesktopPaths.hpp"

#include "test/TempFolder.hpp"
#include "test/wsd/WsdTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace
{

// Points the desktop paths at a temporary data folder and gives the broker a jail, then checks
// which file paths the media store hands out and where inserted files are staged. The constructor
// sets the data folder before it asks for the documents folder, which lies below it at
// jails/jail1/docs. The tests plant files through the temporary folder and compare the broker's
// answers with paths built from that documents folder.
class BrokerMediaTest : public testing::Test
{
protected:
    BrokerMediaTest()
    {
        DesktopPaths::setAppDataDirForTest(_data.path());
        _broker->setJailIdForTest("jail1");
        _docs = DesktopPaths::getJailDocsDir("jail1");
    }
    // This body runs before the members are destroyed, so the paths stop pointing at the folder
    // while it still exists.
    ~BrokerMediaTest() override { DesktopPaths::setAppDataDirForTest(""); }

    // The strings go into the JSON unescaped, so a quote or backslash in them would change its
    // structure.
    static std::string media(const std::string& id, const std::string& url)
    {
        return R"({"id":")" + id + R"(","url":")" + url + R"("})";
    }

    testsupport::TempFolder _data;
    std::shared_ptr<DocumentBroker> _broker = wsdtest::makeBroker("media");
    std::string _docs;
};

TEST_F(BrokerMediaTest, ServesFilesOfTheDocumentsFolderOnly)
{
    ASSERT_FALSE(_docs.empty());
    _data.write("jails/jail1/docs/media/a.mp4", "video");
    _data.write("outside.mp4", "secret");
    std::filesystem::create_symlink(_data.path("outside.mp4"), _docs + "media/link.mp4");
    const std::string inside = _docs + "media/a.mp4";

    struct Row
    {
        const char* name;
        std::string description;
        std::string member;
        std::string path;
    };
    // For DotDotOut the three steps up from jails/jail1/docs end in the data folder, where
    // outside.mp4 does exist, so the empty path comes from the location and not from a missing
    // file.
    const Row rows[] = {
        {"Inside", media("m", "file://" + inside), "url", inside},
        {"UpperCaseSchemeInside", media("m", "FILE://" + inside), "url", inside},
        {"UpperCaseSchemeOutside", media("m", "FILE://" + _data.path("outside.mp4")), "url", ""},
        {"DotDotOut", media("m", "file://" + _docs + "../../../outside.mp4"), "url", ""},
        {"LinkOut", media("m", "file://" + _docs + "media/link.mp4"), "url", ""},
        {"Missing", media("m", "file://" + _docs + "media/b.mp4"), "url", ""},
        {"BareScheme", media("m", "file://"), "url", ""},
        {"OtherScheme", media("m", "https://example.invalid/a.mp4"), "url", ""},
        {"OtherMember", media("m", "file://" + inside), "str", ""},
        {"MismatchedId", media("other", "file://" + inside), "url", ""},
        {"NoJson", "not json", "url", ""},
    };
    for (const Row& row : rows)
    {
        _broker->getMedia().addEmbeddedMedia("m", row.description);
        EXPECT_EQ(row.path, _broker->getMedia().getEmbeddedMediaPath("m", row.member)) << row.name;
    }
    // Registering an id again replaced its description.
    EXPECT_EQ(1u, _broker->getMedia().getEmbeddedMediaCount());
    EXPECT_EQ("", _broker->getMedia().getEmbeddedMediaPath("unknown", "url"));
}

TEST_F(BrokerMediaTest, InsertFilesAreStagedInOnePrivateFolder)
{
    const std::string first = _broker->getMedia().makeInsertFilePath();
    const std::string second = _broker->getMedia().makeInsertFilePath();
    EXPECT_NE(first, second);
    const std::filesystem::path folder = std::filesystem::path(first).parent_path();
    EXPECT_EQ(folder, std::filesystem::path(second).parent_path());
    EXPECT_EQ(_docs + "insertfile", folder.string());
    EXPECT_EQ(16u, std::filesystem::path(first).filename().string().size());
    struct stat st
    {
    };
    ASSERT_EQ(0, ::stat(_docs.c_str(), &st));
    // The mask drops the file type bits and leaves the permissions: full access for the owner,
    // none for group and others.
    EXPECT_EQ(0700u, st.st_mode & 0777);

    _data.write("image.png", "png");
    EXPECT_TRUE(_broker->getMedia().moveToInsertFile(_data.path("image.png"), "image.png"));
    EXPECT_EQ("png", _data.read("jails/jail1/docs/insertfile/image.png"));
    EXPECT_FALSE(_broker->getMedia().moveToInsertFile(_data.path("missing.png"), "missing.png"));
    _data.write("other.png", "png");
    // The source exists here, so the refusal is due to the name that climbs out of the folder.
    EXPECT_FALSE(_broker->getMedia().moveToInsertFile(_data.path("other.png"), "../other.png"));

    // No jail: nothing to stage into.
    _broker->setJailIdForTest("");
    EXPECT_ANY_THROW(_broker->getMedia().makeInsertFilePath());
}

} // namespace
