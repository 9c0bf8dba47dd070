// Document kinds, Save As file types, application document ids and recovered-document lookup.

#include "windows/vado/DocumentKinds.hpp"

#include "common/DocumentData.hpp"
#include "common/RecoveredDocuments.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{

// Checks the lookups that work on a document's name or address, mostly as tables of inputs and
// expected results. A file name gives the document kind, a document type gives the Save As
// filters, and the two together give the filter to preselect. Application document ids come from a
// counter seeded by a replaceable clock, and a recovered document is found by its address. The id
// counter and the recovery registry outlive a single test, so the tests that use them reset them
// before and after.
struct KindCase
{
    std::string fileName;
    std::string kind;
};

class DocumentKindTest : public testing::TestWithParam<KindCase>
{
};

TEST_P(DocumentKindTest, ByLastExtension)
{
    EXPECT_EQ(GetParam().kind, documentKindOf(GetParam().fileName));
}

// Only what follows the last dot of the last path segment counts, in any case: archive.odt.zip is
// "other" although it contains .odt, data.zip.ods is "calc", and the dot in folder.odt/file
// belongs to the folder. A name that is nothing but an extension, .odt, still has a kind.
INSTANTIATE_TEST_SUITE_P(
    Names, DocumentKindTest,
    testing::Values(KindCase{"a.odt", "writer"}, KindCase{"Report.DOCX", "writer"},
                    KindCase{"notes.txt", "writer"}, KindCase{"a.fodt", "writer"},
                    KindCase{"b.xlsm", "calc"}, KindCase{"b.csv", "calc"},
                    KindCase{"c.ppsx", "impress"}, KindCase{"c.fodp", "impress"},
                    KindCase{"Plan.ODG", "draw"}, KindCase{"d.fodg", "draw"},
                    KindCase{"archive.odt.zip", "other"}, KindCase{"data.zip.ods", "calc"},
                    KindCase{"README", "other"}, KindCase{"ends.", "other"}, KindCase{"", "other"},
                    KindCase{"folder.odt/file", "other"}, KindCase{".odt", "writer"},
                    KindCase{"a.md", "other"}),
    testsupport::byText([](const KindCase& c) { return c.fileName; }));

// The order is part of the result, because a chosen type is reported as an index into this list.
TEST(SaveAsFileTypesTest, NativeTypeFirstForEachDocumentType)
{
    EXPECT_EQ(
        (FileTypeFilters{
            {u"ODT", u"*.odt"}, {u"RTF", u"*.rtf"}, {u"DOCX", u"*.docx"}, {u"DOC", u"*.doc"}}),
        saveAsFileTypes(0));
    EXPECT_EQ((FileTypeFilters{{u"ODS", u"*.ods"}, {u"XLSX", u"*.xlsx"}, {u"XLS", u"*.xls"}}),
              saveAsFileTypes(1));
    EXPECT_EQ((FileTypeFilters{{u"ODP", u"*.odp"}, {u"PPTX", u"*.pptx"}, {u"PPT", u"*.ppt"}}),
              saveAsFileTypes(2));
    EXPECT_EQ((FileTypeFilters{{u"ODG", u"*.odg"}}), saveAsFileTypes(3));
    // Types past the last known one, 3, give an empty list, not a default one.
    EXPECT_TRUE(saveAsFileTypes(4).empty());
    EXPECT_TRUE(saveAsFileTypes(~0u).empty());
}

// The search compares patterns as they are, so callers must bring the extension into lower case
// first. Of two equal patterns the first is found; no match gives end().
TEST(FindFileTypeTest, ExactPatternOnly)
{
    const FileTypeFilters filters{{u"A", u"*.odt"}, {u"B", u"*.doc"}, {u"C", u"*.odt"}};
    EXPECT_EQ(filters.begin(), findFileType(filters, u"*.odt"));
    EXPECT_EQ(filters.begin() + 1, findFileType(filters, u"*.doc"));
    for (const std::u16string pattern : {u"*.ODT", u"*.od", u"*.odtx", u"odt", u""})
        EXPECT_EQ(filters.end(), findFileType(filters, pattern));
    EXPECT_EQ(FileTypeFilters().end(), findFileType(FileTypeFilters(), u"*.odt"));
}

struct SaveAsCase
{
    const char* name;
    unsigned documentType;
    std::string documentName;
    FileTypeFilters fileTypes;
    // Zero-based position in fileTypes, or nullopt when the name has no usable extension and
    // nothing is preselected.
    std::optional<std::size_t> typeIndex;
};

class SaveAsChoiceTest : public testing::TestWithParam<SaveAsCase>
{
};

TEST_P(SaveAsChoiceTest, SelectsTheNamesExtension)
{
    const SaveAsChoice choice =
        chooseSaveAsFileTypes(GetParam().documentType, GetParam().documentName);
    EXPECT_EQ(GetParam().fileTypes, choice.fileTypes);
    EXPECT_EQ(GetParam().typeIndex, choice.typeIndex);
}

// Taken from saveAsFileTypes itself: the cases below test the choice, while SaveAsFileTypesTest
// pins the contents.
const FileTypeFilters TextTypes = saveAsFileTypes(0);
const FileTypeFilters SheetTypes = saveAsFileTypes(1);

// The list comes by value, so the shared constant passed in stays as it was.
FileTypeFilters with(FileTypeFilters filters, FileTypeFilter added)
{
    filters.push_back(std::move(added));
    return filters;
}

// letter.docx finds *.docx at index 2 of ODT, RTF, DOCX, DOC. An extension that is not in the list
// is appended, with its label in capitals and its pattern in lower case, so book.Xlsm lands behind
// the three sheet types at index 3. Type 7 has no list of its own, which leaves the added entry
// alone at index 0.
INSTANTIATE_TEST_SUITE_P(
    Names, SaveAsChoiceTest,
    testing::Values(
        SaveAsCase{"Known", 0, "letter.docx", TextTypes, 2},
        SaveAsCase{"KnownInCapitals", 0, "LETTER.DOC", TextTypes, 3},
        SaveAsCase{"Added", 1, "book.xlsm", with(SheetTypes, {u"XLSM", u"*.xlsm"}), 3},
        SaveAsCase{"AddedFromCapitals", 1, "book.Xlsm", with(SheetTypes, {u"XLSM", u"*.xlsm"}), 3},
        SaveAsCase{"NoExtension", 0, "Untitled 1", TextTypes, std::nullopt},
        SaveAsCase{"DotLast", 0, "Untitled.", TextTypes, std::nullopt},
        SaveAsCase{"DoubleExtension", 0, "a.docx.odt", TextTypes, 0},
        SaveAsCase{"UnknownDocumentType", 7, "a.odt", FileTypeFilters{{u"ODT", u"*.odt"}}, 0}),
    testsupport::ByName());

class AppDocIdTest : public testing::Test
{
protected:
    void SetUp() override { resetAppDocIdsForTest(); }
    void TearDown() override
    {
        resetAppDocIdsForTest();
        setAppDocIdClockForTest(nullptr);
        // nextAppDocId registers a DocumentData for each id, and these would otherwise stay for
        // later tests.
        for (const int id : _ids)
            DocumentData::deallocate(static_cast<std::uint32_t>(id));
    }

    int next()
    {
        _ids.push_back(nextAppDocId());
        return _ids.back();
    }

    // The extra 999 ms show that fractions are floored, not rounded. For -1 the time is -0.001 s,
    // which floors to -1, while cutting towards zero would give 0.
    static void setClock(std::int64_t seconds)
    {
        setAppDocIdClockForTest(
            [seconds]
            {
                return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)) +
                       std::chrono::milliseconds(999);
            });
    }

    std::vector<int> _ids;
};

TEST_F(AppDocIdTest, FirstIdIsSecondsModuloHundredPlus42)
{
    // 1767312345 leaves 45, and 45 + 42 = 87. A time before the epoch must still leave a remainder
    // from 0 to 99: -1 counts as 99, hence 141.
    const std::pair<std::int64_t, int> cases[] = {
        {0, 42}, {57, 99}, {99, 141}, {100, 42}, {1'767'312'345, 87}, {-1, 141}};
    for (const auto& [seconds, first] : cases)
    {
        // Without the reset the counter would go on from the row before and ignore the new clock.
        resetAppDocIdsForTest();
        setClock(seconds);
        EXPECT_EQ(first, next()) << seconds;
    }
}

TEST_F(AppDocIdTest, CountsOnFromTheFirstAndRegistersEachId)
{
    setClock(99);
    EXPECT_EQ(141, next());
    // The clock is read once: the counter goes on past 141 whatever the time.
    setClock(0);
    EXPECT_EQ(142, next());
    EXPECT_EQ(143, next());
    for (const int id : _ids)
        EXPECT_NE(nullptr, DocumentData::tryGet(static_cast<std::uint32_t>(id))) << id;
}

TEST(RecoveredDocumentForTest, LooksUpTheLocalPathOfTheAddress)
{
    RecoveredDocuments::Registry::clearForTest();
    const RecoveredDocuments::Document document{"file:///home/u/My%20Report.odt",
                                                "/data/user/backup/Report_1.odt", "Report"};
    RecoveredDocuments::Registry::add(document);

    EXPECT_EQ(document, recoveredDocumentFor("file:///home/u/My%20Report.odt"));
    // The host localhost and the "." segment drop out, so this names the same local file.
    EXPECT_EQ(document, recoveredDocumentFor("file://localhost/home/u/./My%20Report.odt"));
    // Another file, another host, a malformed escape and an empty address all end in no document
    // instead of an exception.
    for (const std::string uri :
         {"file:///home/u/Other.odt", "file://server/home/u/My%20Report.odt", "file:///home/u/%zz",
          "", "/home/u/My Report.odt.bak"})
        EXPECT_EQ(std::nullopt, recoveredDocumentFor(uri)) << uri;
    RecoveredDocuments::Registry::clearForTest();
}

TEST(EqualsIgnoringCaseTest, AsciiCaseOnlyAndSameLength)
{
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"C:/Users/A.odt", "c:/users/a.ODT", true},
        {"", "", true},
        {"a.odt", "a.odt ", false},
        {"a.odt", "b.odt", false},
        {"\xC3\x84.odt", "\xC3\xA4.odt", false}, // non-ASCII letters keep their case
        {"\xC3\x84.odt", "\xC3\x84.ODT", true},
        {std::string("a\0b", 3), std::string("A\0B", 3), true},
        {std::string("a\0b", 3), "a", false}};
    for (const auto& [a, b, equal] : cases)
    {
        EXPECT_EQ(equal, equalsIgnoringCase(a, b)) << a << " / " << b;
        // Swapped arguments must give the same answer.
        EXPECT_EQ(equal, equalsIgnoringCase(b, a)) << b << " / " << a;
    }
}

} // namespace
