// The hyperlink policy decides on the shell's answers; most cases run against the in-memory
// fake, the host back end is checked on a scratch folder.
#include "common/HyperlinkPolicy.hpp"

#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/linux/FakeShellQuery.hpp"
#include "platform/linux/LinuxShellQuery.hpp"
#include "test/CaseNames.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using Kind = FakeShellQuery::Kind;

std::u16string u16(const std::string& s)
{
    return Util::utf8ToUtf16(s);
}

// Cases on the in-memory fake. Both helpers judge the policy's result and its log together.
// googletest builds a new fixture for each test, so what one test adds to the fake is gone in the
// next.
class HyperlinkPolicyTest : public ::testing::Test
{
protected:
    // Refused, with the warning naming the path exactly as given.
    void expectRefused(const std::u16string& path)
    {
        // Cleared so that the count below covers this one call; tests call the helpers repeatedly,
        // and earlier refusals would otherwise be counted too.
        _capture.clear();
        EXPECT_EQ(HyperlinkPolicy::evaluate(path, _fake), std::nullopt) << Util::utf16ToUtf8(path);
        // For an empty path the searched text is just the prefix, so the check then says only that
        // one refusal was logged.
        EXPECT_EQ(_capture.count("link: not opened: " + Util::utf16ToUtf8(path)), 1u)
            << Util::utf16ToUtf8(path);
    }

    // The returned path may differ from the given one, since resolving, stripping and following
    // shortcuts can each change it.
    void expectOpened(const std::u16string& path, const std::u16string& opened)
    {
        _capture.clear();
        EXPECT_EQ(HyperlinkPolicy::evaluate(path, _fake), opened) << Util::utf16ToUtf8(path);
        EXPECT_EQ(_capture.count("link: not opened: "), 0u);
    }

    Log::CaptureForTest _capture{Log::Level::Warning};
    FakeShellQuery _fake;
};

} // namespace

TEST_F(HyperlinkPolicyTest, DocumentIsOpenedAtItsResolvedPath)
{
    _fake.addFile(u"/home/ann/report.pdf");
    // Makes the relative name resolve to the full path, so the second expectation shows that the
    // resolved path is returned, not the given one.
    _fake.addSpelling(u"report.pdf", u"/home/ann/report.pdf");
    expectOpened(u"/home/ann/report.pdf", u"/home/ann/report.pdf");
    expectOpened(u"report.pdf", u"/home/ann/report.pdf");
}

TEST_F(HyperlinkPolicyTest, MissingOrRelativeFileIsRefused)
{
    _fake.addFile(u"/home/ann/report.pdf");
    expectRefused(u"/home/ann/missing.pdf");
    // No spelling is registered for this relative path, so it does not lead to the file added
    // above.
    expectRefused(u"ann/report.pdf");
    expectRefused(u"");
}

TEST_F(HyperlinkPolicyTest, PathLengthLimit)
{
    // One slash, MaxPathLength - 6 letters and four characters of extension make MaxPathLength -
    // 1. With the 32766 asserted below, the constant is 32767 and the longest accepted path is one
    // unit shorter.
    const std::u16string longest =
        u"/" + std::u16string(HyperlinkPolicy::MaxPathLength - 6, u'a') + u".pdf";
    ASSERT_EQ(longest.size(), 32766u);
    _fake.addFile(longest);
    expectOpened(longest, longest);

    // Exactly MaxPathLength units long. It is added to the fake as well, so a missing file can't
    // be the reason for the refusal.
    const std::u16string tooLong = longest + u"x";
    _fake.addFile(tooLong);
    const int queries = _fake.queryCount();
    expectRefused(tooLong);
    EXPECT_EQ(_fake.queryCount(), queries) << "refused without asking the file system";
}

TEST_F(HyperlinkPolicyTest, ExecutableIsRefusedWhateverItsExtension)
{
    _fake.addFile(u"/home/ann/holiday.jpg", Kind::Executable);
    _fake.addFile(u"/home/ann/tool", Kind::Executable);
    expectRefused(u"/home/ann/holiday.jpg");
    expectRefused(u"/home/ann/tool");
}

TEST_F(HyperlinkPolicyTest, TrailingDotsAndBlanksAreRemoved)
{
    // The four closing characters are stripped and the extension is judged on what is left:
    // "run.sh..." below becomes "run.sh" and is refused for "sh".
    _fake.addFile(u"/home/ann/report.pdf. . ");
    expectOpened(u"/home/ann/report.pdf. . ", u"/home/ann/report.pdf");
    _fake.addFile(u"/home/ann/setup.exe ");
    expectRefused(u"/home/ann/setup.exe ");
    _fake.addFile(u"/home/ann/run.sh...");
    expectRefused(u"/home/ann/run.sh...");
}

TEST_F(HyperlinkPolicyTest, DotInFolderNameOnlyIsNoExtension)
{
    // The last dot stands before the last slash, so it belongs to the folder; the file name
    // "readme" has no extension to match.
    _fake.addFile(u"/home/ann/v1.exe/readme");
    expectOpened(u"/home/ann/v1.exe/readme", u"/home/ann/v1.exe/readme");
}

// Denied extensions: the built-in list, the host's additions, any letter case.
class HyperlinkPolicyExtensionTest : public HyperlinkPolicyTest,
                                     public ::testing::WithParamInterface<const char16_t*>
{
};

TEST_P(HyperlinkPolicyExtensionTest, ExtensionIsRefused)
{
    // The file is of the fake's default kind and its name is the same for each parameter, so the
    // extension alone decides.
    const std::u16string path = std::u16string(u"/home/ann/file.") + GetParam();
    _fake.addFile(path);
    expectRefused(path);
}

INSTANTIATE_TEST_SUITE_P(Lists, HyperlinkPolicyExtensionTest,
                         ::testing::Values(u"exe", u"EXE", u"jS", u"lnk", u"msh2xml", u"WSH",
                                           u"ex_", u"sh", u"SH", u"desktop", u"run", u"AppImage",
                                           u"appimage", u"deb", u"rpm", u"pl", u"py", u"jar"),
                         testsupport::byText([](const char16_t* c)
                                             { return Util::utf16ToUtf8(c); }));

TEST_F(HyperlinkPolicyTest, HarmlessExtensionsAreOpened)
{
    // Near misses of denied items: "exx" and "shx" are longer than "ex" and "sh", and "e" is
    // shorter. A prefix match in either direction would refuse some of them.
    for (const char16_t* name :
         {u"/d/a.pdf", u"/d/a.odt", u"/d/a.exx", u"/d/a.shx", u"/d/a.e", u"/d/.profile"})
    {
        _fake.addFile(name);
        expectOpened(name, name);
    }
    // ".EX" is built in, ".E", ".EXX" and ".SHX" are not: only whole items match.
    _fake.addFile(u"/d/a.EX");
    expectRefused(u"/d/a.EX");
}

TEST_F(HyperlinkPolicyTest, PathExtItemsMatchWithOrWithoutDot)
{
    _fake.addFile(u"/d/a.xyz");
    _fake.addFile(u"/d/b.qq");
    _fake.addFile(u"/d/c.pdf");

    // Items are separated by semicolons and compared without regard to case: ".XYZ" matches
    // "a.xyz" and "QQ" matches "b.qq".
    _fake.setExecutableExtensions(u".XYZ;QQ");
    expectRefused(u"/d/a.xyz");
    expectRefused(u"/d/b.qq");
    expectOpened(u"/d/c.pdf", u"/d/c.pdf");

    // Empty items (and a lone dot) never match anything.
    _fake.setExecutableExtensions(u";;.;");
    // The new list replaces the former one, so the file refused above is opened now.
    expectOpened(u"/d/a.xyz", u"/d/a.xyz");

    // With no list from the host, just the built-in items remain.
    _fake.setExecutableExtensions(std::nullopt);
    expectOpened(u"/d/b.qq", u"/d/b.qq");
}

TEST_F(HyperlinkPolicyTest, ShortcutsAreFollowedAndTheirTargetsChecked)
{
    _fake.addFile(u"/d/doc.pdf");
    _fake.addFile(u"/d/prog", Kind::Executable);
    _fake.addFile(u"/d/run.sh");
    // Opening this one must return the target's path, not the shortcut's own.
    _fake.addShortcut(u"/d/to-doc", u"/d/doc.pdf");
    // The shortcut's harmless extension doesn't help: the target is what gets judged.
    _fake.addShortcut(u"/d/to-prog.pdf", u"/d/prog");
    _fake.addShortcut(u"/d/to-script", u"/d/run.sh");
    _fake.addShortcut(u"/d/dangling", u"/d/gone.pdf");
    _fake.addFile(u"/d/unreadable", Kind::UnreadableShortcut);
    _fake.addFile(u"/d/no-attributes.pdf", Kind::NoAttributes);

    expectOpened(u"/d/to-doc", u"/d/doc.pdf");
    expectRefused(u"/d/to-prog.pdf");
    expectRefused(u"/d/to-script");
    expectRefused(u"/d/dangling");
    expectRefused(u"/d/unreadable");
    expectRefused(u"/d/no-attributes.pdf");
}

TEST_F(HyperlinkPolicyTest, ShortcutChainOf30IsFollowedAnd31IsRefused)
{
    // /d/l0 -> /d/l1 -> ... -> /d/l<n-1> -> /d/end.pdf
    auto chain = [this](const std::u16string& prefix, int n)
    {
        // For n = 3 and prefix "/d/a": a0 points to a1, a1 to a2 and a2 to the document, so
        // starting at a0 takes three hops.
        for (int i = 0; i < n; ++i)
            _fake.addShortcut(prefix + u16(std::to_string(i)),
                              i + 1 < n ? prefix + u16(std::to_string(i + 1)) : u"/d/end.pdf");
        return prefix + u"0";
    };
    _fake.addFile(u"/d/end.pdf");
    // The limit is inclusive: MaxShortcutHops links pass and one more is refused. Separate
    // prefixes keep the second chain from changing links of the first.
    expectOpened(chain(u"/d/a", HyperlinkPolicy::MaxShortcutHops), u"/d/end.pdf");
    expectRefused(chain(u"/d/b", HyperlinkPolicy::MaxShortcutHops + 1));
}

TEST_F(HyperlinkPolicyTest, RefusalLogsTheCallersPathNotTheResolvedOne)
{
    _fake.addFile(u"/home/ann/setup.exe");
    _fake.addSpelling(u"setup.exe", u"/home/ann/setup.exe");
    expectRefused(u"setup.exe");
    // expectRefused has already found the short name in the log; this shows that the resolved path
    // isn't logged beside it.
    EXPECT_EQ(_capture.count("/home/ann/setup.exe"), 0u);
}

// The host back end on a scratch folder.
class HyperlinkPolicyHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The policy returns resolved paths. If the temporary folder were itself reached through a
        // link, comparing them with paths built from _dir would fail without canonical().
        _dir = std::filesystem::canonical(testsupport::makeTempFolder("tv-hyperlink"));
        ::unsetenv("PATHEXT");
        HyperlinkPolicy::setShellQuery(&_host);
    }

    void TearDown() override
    {
        // The policy holds a plain pointer to _host, which dies with the fixture, so it must be
        // withdrawn here.
        HyperlinkPolicy::setShellQuery(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(_dir, ec);
        ::unsetenv("PATHEXT");
    }

    // The temporary stream is closed at the end of its statement, so the content is on disk before
    // the mode is set. chmod then gives the exact mode, whatever the umask left at creation.
    std::string write(const std::string& name, const std::string& content, mode_t mode = 0644)
    {
        const std::string path = (_dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        ::chmod(path.c_str(), mode);
        return path;
    }

    // Calls the overload without a query argument, which uses the one registered by setShellQuery.
    std::optional<std::string> evaluate(const std::string& path)
    {
        const auto result = HyperlinkPolicy::evaluate(u16(path));
        return result ? std::optional<std::string>(Util::utf16ToUtf8(*result)) : std::nullopt;
    }

    Log::CaptureForTest _capture{Log::Level::Warning};
    const LinuxShellQuery _host;
    std::filesystem::path _dir;
};

TEST_F(HyperlinkPolicyHostTest, WithoutShellQueriesEveryLinkIsRefused)
{
    const std::string doc = write("notes.txt", "just text\n");
    HyperlinkPolicy::setShellQuery(nullptr);
    EXPECT_EQ(evaluate(doc), std::nullopt);
    EXPECT_EQ(_capture.count("link: not opened: " + doc), 1u);
    // The same file opens once the query is back, so its absence alone caused the refusal.
    HyperlinkPolicy::setShellQuery(&_host);
    EXPECT_EQ(evaluate(doc), doc);
}

TEST_F(HyperlinkPolicyHostTest, DocumentsOpenProgramsAndScriptsDoNot)
{
    const std::string doc = write("notes.txt", "just text\n");
    EXPECT_EQ(evaluate(doc), doc);
    // "sub" doesn't exist yet, so the path can't be resolved, although shortening "sub/.." as text
    // would name the document. Once the folder is created, the same string opens.
    EXPECT_EQ(evaluate(_dir.string() + "/./sub/../notes.txt"), std::nullopt) << "missing folder";
    std::filesystem::create_directory(_dir / "sub");
    EXPECT_EQ(evaluate(_dir.string() + "/./sub/../notes.txt"), doc);

    // Plain text under a harmless name: the execute bits alone are enough for a refusal.
    EXPECT_EQ(evaluate(write("exec-bit.txt", "text\n", 0755)), std::nullopt);
    // The literal is split because "E" is a hex digit and would be read as part of the escape
    // before it. The mode is 0644, so the content decides here, as it does for the script below.
    EXPECT_EQ(evaluate(write("elf.pdf", std::string("\x7f"
                                                    "ELF\x02\x01\x01",
                                                    7))),
              std::nullopt);
    EXPECT_EQ(evaluate(write("script.odt", "#!/bin/sh\necho hi\n")), std::nullopt);
    EXPECT_EQ(evaluate(write("installer.deb", "!<arch>\n")), std::nullopt);
    EXPECT_EQ(evaluate("notes.txt"), std::nullopt) << "relative";
    EXPECT_EQ(evaluate(_dir.string() + "/absent.txt"), std::nullopt);
}

TEST_F(HyperlinkPolicyHostTest, TrailingDotsAndBlanksNameTheFileThatIsExamined)
{
    const std::string doc = write("report.pdf", "%PDF-1.4\n");
    // No file of this longer name exists; the link opens because the stripped name is the one
    // looked up.
    EXPECT_EQ(evaluate(doc + ". ."), doc);
    // Only a file literally named with the dot: the stripped name, which would be opened, is
    // not there, so nothing is opened.
    write("only.pdf.", "%PDF-1.4\n");
    EXPECT_EQ(evaluate(_dir.string() + "/only.pdf."), std::nullopt);
    // The stripped name is the one examined: here a program.
    write("tool.pdf",
          "\x7f"
          "ELF",
          0644);
    // Harmless content under the name as given: examining this file instead of "tool.pdf" would
    // open the link.
    write("tool.pdf.", "%PDF-1.4\n");
    EXPECT_EQ(evaluate(_dir.string() + "/tool.pdf."), std::nullopt);
}

TEST_F(HyperlinkPolicyHostTest, SymbolicLinksAreShortcutsUpTo30Hops)
{
    const std::string doc = write("end.pdf", "%PDF-1.4\n");
    const std::string prog = write("prog", "#!/bin/sh\n");
    // Makes 31 links, l0 to l30. l0 points to the document and each later one to the link before
    // it, so l29 passes through 30 links.
    for (int i = 0; i <= HyperlinkPolicy::MaxShortcutHops; ++i)
    {
        const std::string target = i == 0 ? "end.pdf" : "l" + std::to_string(i - 1); // relative
        std::filesystem::create_symlink(target, _dir / ("l" + std::to_string(i)));
    }
    // l29 is the 30th link of its chain, l30 the 31st.
    EXPECT_EQ(evaluate((_dir / "l29").string()), doc);
    EXPECT_EQ(evaluate((_dir / "l30").string()), std::nullopt);

    // The link is named like a document, but its target starts with "#!" and is refused for that.
    std::filesystem::create_symlink(prog, _dir / "harmless.pdf");
    EXPECT_EQ(evaluate((_dir / "harmless.pdf").string()), std::nullopt);
    std::filesystem::create_symlink(_dir / "gone.pdf", _dir / "dangling.pdf");
    EXPECT_EQ(evaluate((_dir / "dangling.pdf").string()), std::nullopt);
}

TEST_F(HyperlinkPolicyHostTest, PathExtIsReadForEveryDecision)
{
    // One file is judged three times with nothing registered anew in between, so a list cached at
    // the first decision would fail the second check. An empty variable adds no items.
    const std::string file = write("data.abc", "x");
    EXPECT_EQ(evaluate(file), file);
    ::setenv("PATHEXT", ".COM;.ABC", 1);
    EXPECT_EQ(evaluate(file), std::nullopt);
    ::setenv("PATHEXT", "", 1);
    EXPECT_EQ(evaluate(file), file);
}
