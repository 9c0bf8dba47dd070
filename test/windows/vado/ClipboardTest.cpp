// The shell's system clipboard: the MIME types of the formats both ways, CF_HTML as it is
// written and read back, the engine's callbacks on the headless clipboard with "another program"
// played by the test, and delayed rendering of a copy made through a real kit over the stand-in
// engine.

#include "windows/vado/ShellClipboard.hpp"

#include "common/ClipboardHook.hpp"
#include "common/Log.hpp"
#include "common/ProcUtil.hpp"
#include "common/Util.hpp"
#include "platform/ui/headless/HeadlessPlatform.hpp"
#include "test/kit/InsertionTestSupport.hpp"
#include "windows/vado/DocumentWindows.hpp"
#include "windows/vado/HiddenOwnerWindow.hpp"
#include "windows/vado/ShellValues.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Lays out text as the clipboard holds it: UTF-16 code units in memory order, two bytes each. The
// buffer starts zeroed and one unit longer than the text, which is where the terminating NUL comes
// from: u"a" gives 4 bytes. With `nul` false the extra unit is left out, so a reader has to stop
// at the size of the data.
ui::Bytes wideBytes(const std::u16string& text, bool nul = true)
{
    ui::Bytes bytes((text.size() + (nul ? 1 : 0)) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

// Copies the bytes one for one with no terminator added, so a NUL inside the string survives and
// the size is exactly the string's own.
ui::Bytes bytesOf(const std::string& text)
{
    return ui::Bytes(text.begin(), text.end());
}

std::string textOf(const std::optional<ui::Bytes>& bytes)
{
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

/// A CF_HTML header with these offsets (as written, digits and all), then filler up to byte
/// 200, where `html` begins.
std::string cfHtml(const std::string& start, const std::string& end, const std::string& html)
{
    // EndHTML stays zero here, and rows built with it still yield fragments, so the reader has to
    // go by the two fragment offsets alone.
    std::string block = "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000000\r\n"
                        "StartFragment:" +
                        start + "\r\nEndFragment:" + end + "\r\n";
    // The text around the offsets takes 85 bytes, so this only pads as long as the two offsets
    // together have at most 115 characters. Longer ones would have their header cut and `html`
    // would still start at 200.
    block.resize(200, '.');
    return block + html;
}

/// The headless desktop with a hidden owner window that hands its clipboard messages to the
/// shell's clipboard, as the shell's start wires it.
class ShellClipboardTest : public testing::Test
{
protected:
    // ShellClipboard and ShellValues are process-wide, so both are reset before use and nothing of
    // an earlier test carries over. The platform is attached before the owner window is created,
    // and the window gets the clipboard last, so its messages find a clipboard that is ready.
    ShellClipboardTest()
    {
        ShellValues::resetForTest();
        clipboard().resetForTest();
        clipboard().attach(&_platform);
        EXPECT_NE(0U, _owner.create(u"Tarvel Limited.Tarveldesk /clipboard"));
        _owner.setClipboard(clipboard().ownerWindowClipboard());
    }

    // This body runs before the members are destroyed. Detaching here keeps the process-wide
    // clipboard from holding a pointer to a platform that is about to go.
    ~ShellClipboardTest() override
    {
        clipboard().attach(nullptr);
        clipboard().resetForTest();
        ShellValues::resetForTest();
    }

    static ShellClipboard& clipboard() { return ShellClipboard::get(); }
    // Gives the id the platform has for this name, registering it if need be. Ids are handed out
    // at run time, so the tests go by name and look the id up.
    ui::ClipboardFormat format(const std::u16string& name)
    {
        return _platform.registerClipboardFormat(name);
    }

    /// What the clipboard holds now, by format name ("13" for the predefined text format).
    std::vector<std::string> formatNames()
    {
        std::vector<std::string> names;
        for (const ui::ClipboardFormat f : _platform.clipboardFormats())
        {
            const std::u16string name = _platform.clipboardFormatName(f);
            // Predefined formats have no registered name and are listed by their number instead.
            names.push_back(name.empty() ? std::to_string(f) : Util::utf16ToUtf8(name));
        }
        return names;
    }

    // Plays the engine's copy. The callback takes a C array that ends with a null pointer, hence
    // the one added here. The vector is taken by value, so the caller's row keeps its length, and
    // the array lives only until this returns.
    void announce(std::vector<const char*> types)
    {
        types.push_back(nullptr);
        clipboard().setClipboardMimeTypes(types.data());
    }

    // The order of these three matters: each is constructed from the one above it, and destruction
    // runs the other way, so the window goes before the platform it was made on.
    ui::HeadlessPlatform _platform;
    DocumentWindows _windows{_platform};
    HiddenOwnerWindow _owner{_windows};
};

} // namespace

// ---------------------------------------------------------------------------------------------
// MIME types and formats

TEST_F(ShellClipboardTest, EachMimeTypeHasItsFormatsInOrder)
{
    // Used in two rows: as it stands it has a format, and with one blank added it has none. The
    // object descriptor type is looser, since its row matches with any text after the semicolon.
    const std::string embed =
        "application/x-quenby-embed-source-xml;windows_formatname=\"Zeph Embed Source (XML)\"";
    const struct
    {
        // An empty list of names means the type is not carried at all. Where two names are given
        // their order counts, because reading tries the formats in that order.
        std::string mimeType;
        std::vector<std::u16string> names;
    } rows[] = {
        {"text/plain;charset=utf-8", {u"13"}},
        {"text/rtf", {u"Rich Text Format"}},
        {"text/html", {u"HTML Format"}},
        {"text/markdown", {u"text/markdown", u"Markdown"}},
        {"image/png", {u"image/png", u"PNG"}},
        {embed, {u"Zeph Embed Source (XML)"}},
        {"application/x-quenby-objectdescriptor-xml;anything", {u"Zeph Object Descriptor (XML)"}},
        {"image/svg+xml;windows_formatname=\"image/svg+xml\"", {u"image/svg+xml"}},
        // Compared exactly.
        {"text/plain", {}},
        {"TEXT/HTML", {}},
        {embed + " ", {}},
        {"image/svg+xml", {}},
        {"text/csv", {}},
        {"", {}},
    };
    for (const auto& row : rows)
    {
        std::vector<std::u16string> names;
        for (const ui::ClipboardFormat f : clipboardFormatsOfMimeType(_platform, row.mimeType))
        {
            const std::u16string name = _platform.clipboardFormatName(f);
            names.push_back(name.empty() ? Util::utf8ToUtf16(std::to_string(f)) : name);
        }
        EXPECT_EQ(row.names, names) << row.mimeType;
    }
}

// This is not the plain inverse of the table above. The format "image/svg+xml" gives the bare type
// of that name, which leads back to no format, and "text/rtf" is understood when read although a
// copy announces only "Rich Text Format".
TEST_F(ShellClipboardTest, EachFormatHasItsMimeType)
{
    const struct
    {
        std::u16string name;
        std::string mimeType;
    } rows[] = {
        {u"text/markdown", "text/markdown"},
        {u"text/rtf", "text/rtf"},
        {u"image/png", "image/png"},
        {u"image/svg+xml", "image/svg+xml"},
        {u"Markdown", "text/markdown"},
        {u"Zeph Embed Source (XML)",
         "application/x-quenby-embed-source-xml;windows_formatname=\"Zeph Embed Source (XML)\""},
        {u"Zeph Object Descriptor (XML)", "application/x-quenby-objectdescriptor-xml;"
                                          "windows_formatname=\"Zeph Object Descriptor (XML)\""},
        {u"PNG", "image/png"},
        {u"Rich Text Format", "text/rtf"},
        {u"HTML Format", "text/html"},
        {u"FileNameW", "text/uri-list"},
        {u"FileName", ""},
        {u"Something Else", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.mimeType, mimeTypeOfClipboardFormat(_platform, format(row.name)))
            << Util::utf16ToUtf8(row.name);
    // Predefined formats are recognised by their id, since there is no name to look up.
    EXPECT_EQ("text/uri-list", mimeTypeOfClipboardFormat(_platform, ui::CF_HDROP));
    EXPECT_EQ("text/plain;charset=utf-8", mimeTypeOfClipboardFormat(_platform, ui::CF_UNICODETEXT));
    EXPECT_EQ("", mimeTypeOfClipboardFormat(_platform, 2)) << "a predefined format has no name";
}

// ---------------------------------------------------------------------------------------------
// CF_HTML

TEST(CfHtmlTest, TheHeaderCountsBytesOfTheMarkedHtml)
{
    // The header is 105 bytes long because its offsets are padded to ten digits, so its size does
    // not depend on their values. The start mark takes 20 bytes, which puts the fragment at 125;
    // the 8 bytes of HTML end at 133, and the end mark of 18 bytes closes the text at 151.
    EXPECT_EQ("Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000151\r\n"
              "StartFragment:0000000125\r\nEndFragment:0000000133\r\n"
              "<!--StartFragment--><b>x</b><!--EndFragment-->",
              wrapAsCfHtml("<b>x</b>"));

    // With a body element the marks go around that element, not around the whole page: 105 + 6 for
    // "<html>" + 20 for the mark is 131, and the 21 bytes of the body end at 152.
    const std::string wrapped = wrapAsCfHtml("<html><body><b>x</b></body></html>");
    EXPECT_EQ("Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000177\r\n"
              "StartFragment:0000000131\r\nEndFragment:0000000152\r\n"
              "<html><!--StartFragment--><body><b>x</b></body><!--EndFragment--></html>",
              wrapped);
    EXPECT_EQ("<body><b>x</b></body>", cfHtmlFragment(wrapped));
    EXPECT_EQ(wrapped.size(), 177U) << "EndHTML is the end of the text";
    // Empty HTML still gets both marks, directly after the header.
    EXPECT_EQ(105U, wrapAsCfHtml("").find("<!--StartFragment--><!--EndFragment-->"));
}

// Each row is wrapped and read back, so the fragment shows where the marks were put. A body needs
// both its opening and its closing tag; otherwise the whole HTML is the fragment. Tags inside
// comments, quoted attribute values and script, style, textarea or title elements do not count.
// With two opening tags the later one is taken, so "<body>a<body>b</body>c" gives
// "<body>b</body>".
TEST(CfHtmlTest, TheBodyIsFoundOnlyWhereItIsATag)
{
    const struct
    {
        const char* html;
        const char* fragment;
    } rows[] = {
        {"<!-- <body> --><p>x</p>", "<!-- <body> --><p>x</p>"},
        {"<!-- <body> <body>a</body>", "<!-- <body> <body>a</body>"},
        {"<script>'<body>'</script><body>a</body>", "<body>a</body>"},
        {"<SCRIPT type=x><body></Script ><body>a</body>", "<body>a</body>"},
        {"<script><body></scripts><body>", "<script><body></scripts><body>"},
        {"<style><body></style>x", "<style><body></style>x"},
        {"<textarea><body></textarea>x", "<textarea><body></textarea>x"},
        {"<title><body></title><body>t</body>", "<body>t</body>"},
        {"<HTML><BODY>a</BODY></HTML>", "<BODY>a</BODY>"},
        {"<body class=\"a>b\">x</body>!", "<body class=\"a>b\">x</body>"},
        {"<body onload='x>y'>z</body>", "<body onload='x>y'>z</body>"},
        {"<p title=\"</body>\">q</p>", "<p title=\"</body>\">q</p>"},
        {"<body>a", "<body>a"},
        {"<body>a</body", "<body>a</body"},
        {"x</body>y", "x</body>y"},
        {"<body>a<body>b</body>c", "<body>b</body>"},
        {"<!DOCTYPE html><?x?><body>a</body>", "<body>a</body>"},
        {"<!DOCTYPE html <body>a</body>", "<!DOCTYPE html <body>a</body>"},
        {"< body>x</body>", "< body>x</body>"},
        {"<bodyx>a</bodyx>", "<bodyx>a</bodyx>"},
        {"<p class='<body>'>", "<p class='<body>'>"},
        {"<p", "<p"},
        {"<", "<"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.fragment, cfHtmlFragment(wrapAsCfHtml(row.html))) << row.html;
}

// Any offset that is missing, malformed, out of order or past the end gives an empty fragment. The
// end offset is exclusive: with 210 bytes of text, 210 is still accepted and 211 is not.
TEST(CfHtmlTest, TheFragmentReaderTakesOnlyOffsetsThatFit)
{
    const std::string html = "0123456789"; // at 200
    // The row with 4294967496 guards against wrapping: that number is 2^32 + 200, so 32-bit
    // arithmetic would turn it into the valid offset 200 and give "012". Leading zeros are
    // harmless, whatever their count. A key counts only at the beginning of a line that follows a
    // line break, which is why a text that opens with "StartFragment:" gives nothing.
    const struct
    {
        std::string block;
        std::string fragment;
    } rows[] = {
        {cfHtml("0000000200", "0000000203", html), "012"},
        {cfHtml("200", "210", html), "0123456789"},
        {cfHtml("209", "210", html), "9"},
        {cfHtml("200", "211", html), ""},        // beyond the text
        {cfHtml("203", "203", html), ""},        // empty
        {cfHtml("204", "203", html), ""},        // out of order
        {cfHtml("4294967496", "203", html), ""}, // beyond 32 bits
        {cfHtml("200", "4294967295", html), ""},
        {cfHtml("200", "00000000000000000000203", html), "012"},
        {cfHtml("-1", "203", html), ""},
        {cfHtml("", "203", html), ""},
        {cfHtml("200", "203", html).substr(0, 76), ""}, // the header ends inside the offset
        {"StartFragment:0000000040\r\nEndFragment:0000000043\r\n" + html, ""},
        {"x\nStartFragment:40\nEndFragment:43\n" + std::string(6, '.') + "abcdef", "abc"},
        {"x\rStartFragment:40 \rEndFragment:43\r" + std::string(5, '.') + "abcdef", ""},
        {"x\rXStartFragment:40\rEndFragment:43\r" + std::string(5, '.') + "abcdef", ""},
        // A later header line that fits wins over one that does not.
        {"\nStartFragment:x\nStartFragment:50\nEndFragment:53\n" + std::string(1, '.') + "abcdef",
         "abc"},
        // Read as a C string: the text ends at its first NUL.
        {cfHtml("200", "203",
                std::string("01\0"
                            "23",
                            5)),
         ""},
        {std::string(), ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.fragment, cfHtmlFragment(row.block)) << row.block;
}

// ---------------------------------------------------------------------------------------------
// The engine's callbacks

TEST_F(ShellClipboardTest, ACopyAnnouncesItsFormatsForTheHiddenOwnerWindow)
{
    // The names follow the order of the announced types, and within one type the order of its
    // formats. Types without a format, such as "text/csv", are skipped without stopping the rest.
    const struct
    {
        std::vector<const char*> types;
        std::vector<std::string> names;
    } rows[] = {
        {{"text/plain;charset=utf-8"}, {"13"}},
        {{"image/png"}, {"image/png", "PNG"}},
        {{"text/csv", "text/markdown", "text/html"}, {"text/markdown", "Markdown", "HTML Format"}},
    };
    for (const auto& row : rows)
    {
        // An empty copy by another program takes the clipboard away before each row, so the checks
        // after the announcement cannot pass on what the previous row left.
        ASSERT_TRUE(_platform.clipboard().otherProgramCopies({}));
        EXPECT_FALSE(clipboard().isClipboardOwner());
        announce(row.types);
        EXPECT_EQ(row.names, formatNames());
        EXPECT_EQ(_owner.handle(), _platform.clipboardOwner());
        EXPECT_TRUE(clipboard().isClipboardOwner());
    }

    // A copy of nothing the clipboard carries empties it (which releases what the engine
    // announced before) and announces nothing.
    announce({"text/csv"});
    EXPECT_TRUE(formatNames().empty());
    // Two kinds of ownership part here. The window owns the clipboard because it emptied it, while
    // isClipboardOwner() tells whether the engine's announced copy is on it, and there is none.
    EXPECT_EQ(_owner.handle(), _platform.clipboardOwner());
    EXPECT_FALSE(clipboard().isClipboardOwner());
    clipboard().setClipboardMimeTypes(nullptr);
    EXPECT_FALSE(clipboard().isClipboardOwner());

    // Nothing while the clipboard stays open elsewhere, or before the window exists.
    announce({"text/html"});
    _platform.clipboard().otherProgramHoldsOpen(true);
    {
        // Opening is tried repeatedly and then given up with one error line. The copy is lost, but
        // the caller gets no failure to handle.
        Log::CaptureForTest log(Log::Level::Error);
        announce({"text/plain;charset=utf-8"});
        EXPECT_TRUE(log.contains("OpenClipboard() failed repeatedly, last error: "
                                 "ERROR_ACCESS_DENIED"));
    }
    _platform.clipboard().otherProgramHoldsOpen(false);
    // The clipboard is emptied only once it has been opened, so the failed copy leaves the earlier
    // announcement in place.
    EXPECT_EQ(std::vector<std::string>{"HTML Format"}, formatNames());
    // Stands for the time before the window exists. Without an owner there is nobody to render
    // announced formats later, so the contents are left as they were.
    ShellValues::get().hiddenOwnerWindow = 0;
    announce({"image/png"});
    EXPECT_EQ(std::vector<std::string>{"HTML Format"}, formatNames());
}

// Two formats can lead to one type: "Markdown" and "text/markdown" here, and the file list and
// "FileNameW". The first one decides the place in the list and later ones add nothing. Formats
// without a type, by name or by number, are left out.
TEST_F(ShellClipboardTest, ListingGivesEachMimeTypeOnceInTheClipboardsOrder)
{
    ASSERT_TRUE(_platform.clipboard().otherProgramCopies({
        {format(u"Markdown"), bytesOf("# a")},
        {ui::CF_UNICODETEXT, wideBytes(u"a")},
        {format(u"Something Else"), bytesOf("?")},
        {format(u"text/markdown"), bytesOf("# a")},
        {ui::CF_HDROP, ui::encodeFileList({u"/a"})},
        {format(u"FileNameW"), wideBytes(u"/a")},
        {2, bytesOf("bitmap")},
    }));
    EXPECT_EQ(
        (std::vector<std::string>{"text/markdown", "text/plain;charset=utf-8", "text/uri-list"}),
        clipboard().listClipboardMimeTypes());

    // A clipboard that cannot be opened lists as empty; nothing from the previous listing is kept.
    _platform.clipboard().otherProgramHoldsOpen(true);
    EXPECT_TRUE(clipboard().listClipboardMimeTypes().empty());
    _platform.clipboard().otherProgramHoldsOpen(false);
}

TEST_F(ShellClipboardTest, ReadingTakesTheFirstFormatThatHasData)
{
    // The text item has no terminator, so reading must end with the data. Of the two formats of
    // "image/png" only the second, "PNG", is there, which makes the reader go on past a format
    // that is absent.
    ASSERT_TRUE(_platform.clipboard().otherProgramCopies({
        {ui::CF_UNICODETEXT, wideBytes(u"Gr\u00fc\u00dfe\0rest", false)},
        {format(u"PNG"), bytesOf(std::string("\x89PNG\0", 5))},
        {format(u"HTML Format"), bytesOf(cfHtml("105", "999", std::string(95, '.') + "<b>"))},
        {format(u"Rich Text Format"), {}},
    }));
    // The literal is split because a hex escape takes every hex digit that follows it: the "e"
    // would otherwise become part of "\x9f".
    EXPECT_EQ("Gr\xc3\xbc\xc3\x9f"
              "e",
              clipboard().readClipboardData("text/plain;charset=utf-8"));
    // Binary formats come back byte for byte, including the NUL at the end.
    EXPECT_EQ(std::string("\x89PNG\0", 5), clipboard().readClipboardData("image/png"));
    // An empty string and no value mean different things: empty says that a format was there but
    // gave nothing usable, no value says that none was found. Here the end offset 999 lies past
    // the 298 bytes of the block.
    EXPECT_EQ("", clipboard().readClipboardData("text/html")) << "offsets beyond the text";
    EXPECT_EQ("", clipboard().readClipboardData("text/rtf")) << "empty data is an answer";
    EXPECT_EQ(std::nullopt, clipboard().readClipboardData("text/markdown"));
    EXPECT_EQ(std::nullopt, clipboard().readClipboardData("text/uri-list"));

    // A type without formats never opens the clipboard: no failure to open it is logged.
    _platform.clipboard().otherProgramHoldsOpen(true);
    Log::CaptureForTest log(Log::Level::Error);
    EXPECT_EQ(std::nullopt, clipboard().readClipboardData("text/csv"));
    // Has to come before the next read, which logs the very line whose absence is checked here
    // into the same capture.
    EXPECT_FALSE(log.contains("OpenClipboard"));
    EXPECT_EQ(std::nullopt, clipboard().readClipboardData("image/png"));
    EXPECT_TRUE(log.contains("OpenClipboard() failed repeatedly"));
    _platform.clipboard().otherProgramHoldsOpen(false);
}

TEST_F(ShellClipboardTest, CopiedFilesAreReadAsFileUris)
{
    ASSERT_TRUE(_platform.clipboard().otherProgramCopies({
        {ui::CF_HDROP, ui::encodeFileList({u"/tmp/a b.txt", u"/home/\u00e9/c.odt"})},
        {format(u"FileNameW"), wideBytes(u"/tmp/other")},
    }));
    EXPECT_EQ("file:///tmp/a%20b.txt\r\nfile:///home/%C3%A9/c.odt\r\n",
              clipboard().readClipboardData("text/uri-list"));

    // No dropped file: the one path of "FileNameW", up to its NUL.
    for (const ui::Bytes& drop : {ui::encodeFileList({}), ui::Bytes()})
    {
        // Runs for a well-formed list without entries and for data of no bytes at all; both have
        // to fall through to the single path.
        ASSERT_TRUE(_platform.clipboard().otherProgramCopies({
            {ui::CF_HDROP, drop},
            {format(u"FileNameW"), wideBytes(u"/tmp/one\0junk", false)},
        }));
        EXPECT_EQ("file:///tmp/one\r\n", clipboard().readClipboardData("text/uri-list"));
    }
    ASSERT_TRUE(_platform.clipboard().otherProgramCopies({{format(u"FileNameW"), wideBytes(u"")}}));
    // An empty path counts as no file, so the answer is no value and not a URI without a path.
    EXPECT_EQ(std::nullopt, clipboard().readClipboardData("text/uri-list"));
}

TEST_F(ShellClipboardTest, ThePagesTextGoesOnTheClipboardAlone)
{
    // Puts an engine copy there first, so that the checks below show both of its types being
    // displaced.
    announce({"text/html", "image/png"});
    ASSERT_TRUE(putTextOnClipboard(_platform, u"caf\u00e9"));
    EXPECT_EQ(std::vector<std::string>{"13"}, formatNames());
    // The window owns the clipboard before and after, so its handle cannot tell the page's text
    // from the engine's copy. Only the flag behind isClipboardOwner() can.
    EXPECT_EQ(_owner.handle(), _platform.clipboardOwner());
    EXPECT_FALSE(clipboard().isClipboardOwner()) << "the engine's copy is gone";
    // The terminator is part of what is stored: four characters and the NUL make 10 bytes.
    EXPECT_EQ(textOf(wideBytes(u"caf\u00e9")),
              textOf(_platform.clipboard().otherProgramPastes(ui::CF_UNICODETEXT)));

    _platform.clipboard().otherProgramHoldsOpen(true);
    EXPECT_FALSE(putTextOnClipboard(_platform, u"x"));
    _platform.clipboard().otherProgramHoldsOpen(false);
    ShellValues::get().hiddenOwnerWindow = 0;
    EXPECT_FALSE(putTextOnClipboard(_platform, u"x"));
    // Neither failed call touched the contents: the text put there before is still pasted.
    EXPECT_EQ(textOf(wideBytes(u"caf\u00e9")),
              textOf(_platform.clipboard().otherProgramPastes(ui::CF_UNICODETEXT)));
}

// An announcement is only a promise, and the data is asked for at the paste. With no kit to ask,
// the paste gets nothing and the format stays unrendered.
TEST_F(ShellClipboardTest, WithoutAKitNothingIsRendered)
{
    announce({"text/plain;charset=utf-8"});
    EXPECT_EQ(std::nullopt,
              clipboard().renderClipboardFormat(ui::CF_UNICODETEXT, "text/plain;charset=utf-8"));
    EXPECT_EQ(std::nullopt, _platform.clipboard().otherProgramPastes(ui::CF_UNICODETEXT));
    // The direct call above does not go through the clipboard, so only the paste is counted.
    EXPECT_EQ(1, _platform.clipboard().renderRequests());
}

// ---------------------------------------------------------------------------------------------
// Delayed rendering of a real kit's copy

namespace
{

class ShellClipboardKitTest : public kittest::InsertionFixture
{
protected:
    void SetUp() override
    {
        // Comes first because the kit it sets up is needed below, when the callbacks are
        // registered.
        InsertionFixture::SetUp();
        // The engine's call log gives the name of the calling thread, and this name lets a test
        // check that rendering happens on the thread that pasted.
        ProcUtil::setThreadName("clipboard_ui");
        ShellValues::resetForTest();
        ShellClipboard& shell = ShellClipboard::get();
        shell.resetForTest();
        shell.attach(&_platform);
        ASSERT_NE(0U, _owner.create(u"Tarvel Limited.Tarveldesk /kit"));
        _owner.setClipboard(shell.ownerWindowClipboard());
        // In place of the test's own callbacks, as the engine thread installs the shell's.
        ShellClipboard::registerClipboardCallbacks(_kit.get());

        // Two paragraphs: number 0 is "Hello" and number 1 is "World".
        _document = std::make_unique<kittest::TempDocument>("a.odt", "Hello\nWorld\n");
        kit().loadSession("1", _document->url());
        // Takes away the frames that loading produced, so later waits see only what the test
        // itself causes.
        kit().takeFrames();
    }

    void TearDown() override
    {
        // The clipboard lets go of the platform and drops its state before the base class takes
        // the kit down.
        ShellClipboard::get().attach(nullptr);
        ShellClipboard::get().resetForTest();
        InsertionFixture::TearDown();
        ShellValues::resetForTest();
    }

    // Returns once the view has been told of the copy, then empties the call log so that
    // contentCalls() starts from zero. ASSERT_TRUE leaves only this helper when it fails; the
    // calling test goes on.
    void copyParagraph(int paragraph)
    {
        selectParagraphs("1", paragraph, paragraph);
        ASSERT_TRUE(run("1", "kemo .kemo:Copy"));
        ASSERT_TRUE(
            kit().waitForFrame("client-1 clipboardchanged: text/plain;charset=utf-8,text/html"));
        kittest::engine().clearCallLog(_kit.get());
    }

    // Matches the beginning of the logged call, so fetches of any MIME type are counted.
    std::size_t contentCalls()
    {
        return kittest::engine().countCalls(_kit.get(), "kit.getClipboardContent(");
    }

    ui::ClipboardFormat html() { return _platform.registerClipboardFormat(u"HTML Format"); }

    ui::HeadlessPlatform _platform;
    DocumentWindows _windows{_platform};
    HiddenOwnerWindow _owner{_windows};
    std::unique_ptr<kittest::TempDocument> _document;
};

} // namespace

TEST_F(ShellClipboardKitTest, AnotherProgramsPasteFetchesOneFormatFromTheEngine)
{
    copyParagraph(0);
    EXPECT_EQ((std::vector<ui::ClipboardFormat>{ui::CF_UNICODETEXT, html()}),
              _platform.clipboardFormats());
    EXPECT_EQ(_owner.handle(), _platform.clipboardOwner());

    EXPECT_EQ(textOf(wideBytes(u"Hello")),
              textOf(_platform.clipboard().otherProgramPastes(ui::CF_UNICODETEXT)));
    // One paste leads to one call, for the pasted type alone; the HTML that was announced with it
    // is not fetched.
    EXPECT_EQ((std::vector<std::string>{
                  "kit.getClipboardContent([\"text/plain;charset=utf-8\"]) on clipboard_ui"}),
              kittest::engine().callLog(_kit.get()));

    const std::string page = "<!DOCTYPE html><html><body><p>Hello</p></body></html>";
    const std::optional<ui::Bytes> cfHtml = _platform.clipboard().otherProgramPastes(html());
    // The engine hands over plain HTML, and the CF_HTML header and marks are added while
    // rendering.
    EXPECT_EQ(wrapAsCfHtml(page), textOf(cfHtml));
    EXPECT_EQ("<body><p>Hello</p></body>", cfHtmlFragment(textOf(cfHtml)));
    // Counts both pastes so far, the text and the HTML.
    EXPECT_EQ(2U, contentCalls()) << "one fetch a paste";
    EXPECT_EQ(2, _platform.clipboard().renderRequests());

    // A second copy clears the flag (WM_DESTROYCLIPBOARD to the window) and sets it again.
    copyParagraph(1);
    EXPECT_TRUE(ShellClipboard::get().isClipboardOwner());
    const std::optional<ui::Bytes> second =
        _platform.clipboard().otherProgramPastes(ui::CF_UNICODETEXT);
    // The text searched for includes its terminator, so "World" has to stand at the end of what
    // was pasted.
    EXPECT_NE(std::string::npos, textOf(second).find(textOf(wideBytes(u"World"))));

    // Another program's copy ends it: the engine reads the system's clipboard from then on.
    ASSERT_TRUE(_platform.clipboard().otherProgramCopies(
        {{ui::CF_UNICODETEXT, wideBytes(u"theirs")}, {ui::CF_HDROP, ui::encodeFileList({u"/x"})}}));
    EXPECT_FALSE(ShellClipboard::get().isClipboardOwner());
    // Asks without naming types and gets an item for each type on the clipboard, already
    // converted: UTF-8 without the terminator for the text, URIs for the files.
    const std::vector<ovkit::ClipboardItem> items =
        ovkit::getClipboard(engineDocument(), std::nullopt, true);
    // Has to be an assertion that ends the test, since the items are indexed below.
    ASSERT_EQ(2U, items.size());
    EXPECT_EQ("text/plain;charset=utf-8", items[0].mimeType);
    EXPECT_EQ("theirs", items[0].content);
    EXPECT_EQ("text/uri-list", items[1].mimeType);
    EXPECT_EQ("file:///x\r\n", items[1].content);
}

TEST_F(ShellClipboardKitTest, EverythingIsRenderedOnceAtTheEnd)
{
    copyParagraph(0);
    // The hook remembers that it has run, for the whole process, so it is cleared before the test
    // and again after it.
    ClipboardHook::resetForTest();
    // The installed function is process-wide too; the one found here is put back at the end.
    const ClipboardHook::RenderFunction previous =
        ClipboardHook::install(&ShellClipboard::renderAllAtExit);
    // Rendering is asked for three times, twice through the hook and once directly. Only the first
    // may reach the engine, which makes two fetches for the two announced formats.
    ClipboardHook::renderAllClipboardFormats();
    ClipboardHook::renderAllClipboardFormats();
    ShellClipboard::get().renderAllClipboardFormats();
    EXPECT_EQ(2U, contentCalls()) << "once, each format";
    // The data was put on the clipboard unasked, so no render request was sent to the window.
    EXPECT_EQ(0, _platform.clipboard().renderRequests());
    // Rendered: the data stays when its owner goes.
    EXPECT_TRUE(_platform.destroyWindow(_owner.handle()));
    EXPECT_EQ(textOf(wideBytes(u"Hello")),
              textOf(_platform.clipboard().otherProgramPastes(ui::CF_UNICODETEXT)));
    // The paste was served from the stored data, although the window that had promised it is gone.
    EXPECT_EQ(2U, contentCalls());
    ClipboardHook::install(previous);
    ClipboardHook::resetForTest();
}

// The same window owns the clipboard after the page's text is put there, so rendering at the end
// must go by the engine's own flag. Going by the window handle would overwrite "page" with
// "World".
TEST_F(ShellClipboardKitTest, ThePagesTextIsNotReplacedByTheEnginesCopyAtTheEnd)
{
    copyParagraph(1);
    ASSERT_TRUE(putTextOnClipboard(_platform, u"page"));
    ShellClipboard::get().renderAllClipboardFormats();
    EXPECT_EQ(0U, contentCalls());
    EXPECT_TRUE(_platform.destroyWindow(_owner.handle()));
    EXPECT_EQ(textOf(wideBytes(u"page")),
              textOf(_platform.clipboard().otherProgramPastes(ui::CF_UNICODETEXT)));
}

// Losing the clipboard to another program clears the flag, so rendering at the end neither asks
// the engine nor adds the formats it once announced to the other program's data.
TEST_F(ShellClipboardKitTest, NothingIsRenderedForAnotherProgramsClipboard)
{
    copyParagraph(0);
    ASSERT_TRUE(_platform.clipboard().otherProgramCopies({{ui::CF_UNICODETEXT, wideBytes(u"x")}}));
    ShellClipboard::get().renderAllClipboardFormats();
    EXPECT_EQ(0U, contentCalls());
    EXPECT_EQ(std::vector<ui::ClipboardFormat>{ui::CF_UNICODETEXT}, _platform.clipboardFormats());
    EXPECT_EQ(textOf(wideBytes(u"x")),
              textOf(_platform.clipboard().otherProgramPastes(ui::CF_UNICODETEXT)));
}
