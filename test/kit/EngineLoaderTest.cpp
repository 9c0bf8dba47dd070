// Loading the document engine (library search, entries, the loader's error lines), the
// engine's environment, and the kit's C++ face of the engine interface, on the stand-in engine.

#include "kit/Kit.hpp"
#include "common/ProcUtil.hpp"
#include "kit/TVKitWrapper.hpp"
#include "platform/engine/TVKitTestControl.h"
#include "test/CaseNames.hpp"
#include "test/EngineControls.hpp"
#include "test/EnvironmentArray.hpp"
#include "test/TempFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// Checks the engine loader, the engine's environment setup and the ovkit wrapper functions against
// engine libraries in two folders fixed at build time. Search and hook cases are tables: a
// parameterized test takes a folder, calls tvk_openLibrary or tvk_init_2 with standard error
// captured, and compares the result and the exact text. Tests that hold a kit then ask the engine
// library for its call log through callLogOf, which needs that library to be loaded already and
// the kit still alive. The EngineWrapper fixture makes a fresh kit for a test and strips the
// hook's entry, so the test compares what its own calls left behind.
const std::string InstallDir = TV_INSTALL_DIR;
const std::string TestDir = TV_ENGINE_TEST_DIR;

/// A temporary folder, removed with its contents at the end of the test.
class TempDir
{
public:
    TempDir() { _path = testsupport::makeTempFolder("engine-loader"); }
    ~TempDir()
    {
        // The error_code overload reports file system errors here instead of throwing, since an
        // exception leaving a destructor would end the whole test program. The code is ignored, so
        // a folder that cannot be removed does not fail the test.
        std::error_code ec;
        fs::remove_all(_path, ec);
    }
    const std::string& path() const { return _path; }

    /// A file of `size` bytes that is not a library.
    void writeFile(const std::string& name, std::size_t size) const
    {
        // The temporary stream is closed at the end of the statement, so the full size is on disk
        // before the loader looks at the file. A size of 0 still creates the file, which the cases
        // with empty candidates rely on.
        std::ofstream(_path + "/" + name, std::ios::binary) << std::string(size, 'x');
    }
    void copyFrom(const std::string& from, const std::string& name) const
    {
        fs::copy_file(from, _path + "/" + name, fs::copy_options::overwrite_existing);
    }

private:
    // A copy of the object would share this path and delete the folder when it went out of scope,
    // so the cases receive the object by const reference.
    std::string _path;
};

/// What a loader call wrote to standard error.
template <typename Fn> std::string stderrOf(Fn&& fn)
{
    // The capture redirects the process's error stream, so text written inside a loaded library is
    // caught as well. GoogleTest allows one such capture at a time: `fn` must not call stderrOf
    // itself.
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

/// The system's text for loading `path` as a library, as the loader reports it.
std::string dlopenErrorOf(const std::string& path)
{
    // Repeats the load that the loader will attempt, because the system's wording differs between
    // machines and cannot be written into the table. The path must be one that fails to load:
    // dlerror() has text only after a failure.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_EQ(module, nullptr);
    // Reading dlerror() also clears it, and its buffer may be reused by the next dl call, so the
    // text is copied at once.
    std::string text = dlerror();
    // Line breaks at the end are dropped because the caller adds the single "\n" that closes the
    // loader's line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

/// The call log of a kit made by the engine library at `libraryPath` (already loaded).
std::vector<std::string> callLogOf(const std::string& libraryPath, TVKit* kit)
{
    // RTLD_NOLOAD gives a handle only for a library that is already in the process. The log is
    // therefore read from the same instance that made the kit, and never from a freshly loaded one
    // with empty state.
    void* module = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(module, nullptr) << libraryPath;
    if (module == nullptr)
        return {};
    // The type comes from the header's declaration, so the cast follows any change of signature,
    // while the address is looked up at run time and the test does not link against the engine.
    auto callLog =
        reinterpret_cast<decltype(&tvkit_test_callLog)>(dlsym(module, "tvkit_test_callLog"));
    dlclose(module); // only drops the reference that RTLD_NOLOAD added
    // The function pointer stays valid after the dlclose above, because the reference that was
    // there before RTLD_NOLOAD keeps the library mapped.
    char* text = callLog(kit);
    std::vector<std::string> lines;
    // A null log is read as an empty one and gives no lines.
    std::istringstream in(text != nullptr ? text : "");
    // The stream holds its own copy, so the C string can be freed before the lines are read;
    // free() accepts null.
    std::free(text);
    // A line break at the very end adds no empty entry: "a\nb\n" gives two lines, "a" and "b".
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// ---- the library search --------------------------------------------------------------------

struct SearchCase
{
    const char* name;
    /// Fills the folder; returns the installation path to pass.
    std::function<std::string(const TempDir&)> prepare;
    /// The file expected to load ("" for none); relative to the installation path.
    std::string loaded;
    /// The expected standard-error text; "<dlerror:NAME>" stands for the failure line of NAME.
    std::string errors;
};

class LibrarySearch : public testing::TestWithParam<SearchCase>
{
};

TEST_P(LibrarySearch, FindsTheFirstQualifyingCandidateAndReportsExactly)
{
    const SearchCase& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The case may return a folder other than the temporary one, such as TestDir + "/tiny", so
    // everything below builds on installPath and not on dir.path().
    const std::string installPath = c.prepare(dir);

    std::string expectedErrors = c.errors;
    const std::string marker = "<dlerror:";
    // rfind with position 0 can match only at the start, so this is a prefix test; other expected
    // texts are compared as they stand.
    if (expectedErrors.rfind(marker, 0) == 0)
    {
        // Cuts the name out between the marker and the closing ">". For "<dlerror:mergedov.so>"
        // the length is 21 and the marker 9, so 21 - 9 - 1 = 11 characters remain: "mergedov.so".
        const std::string name =
            expectedErrors.substr(marker.size(), expectedErrors.size() - marker.size() - 1);
        const std::string path = installPath + "/" + name;
        // Worked out before the capture below starts, so that this extra load attempt is not mixed
        // into the loader's own output.
        expectedErrors = "failed to open library '" + path + "': " + dlopenErrorOf(path) + "\n";
    }

    char* libraryPath = reinterpret_cast<char*>(0x1); // must be reset
    void* module = nullptr;
    const std::string errors =
        stderrOf([&] { module = tvk_openLibrary(installPath.c_str(), &libraryPath); });

    EXPECT_EQ(errors, expectedErrors);
    if (c.loaded.empty())
    {
        EXPECT_EQ(module, nullptr);
        EXPECT_EQ(libraryPath, nullptr);
    }
    else
    {
        // Fatal checks, because the lines below pass the handle to dlsym and build a string from
        // the path.
        ASSERT_NE(module, nullptr);
        ASSERT_NE(libraryPath, nullptr);
        // The path is the installation path as passed plus the file name. This is also how the
        // test tells which of several identical libraries was picked.
        EXPECT_EQ(std::string(libraryPath), installPath + "/" + c.loaded);
        EXPECT_NE(dlsym(module, TVKIT_HOOK_NAME), nullptr);
        // The loader hands the path over as a C allocation that the caller releases.
        std::free(libraryPath);
    }
}

// Together the cases fix these rules: an empty mergedov.so or unitedov.so is passed over silently,
// while ovofficeapp.so must be larger than 1000 bytes to be tried. A candidate that is tried and
// fails ends the search with one error line, even when a valid library lies next to it.
INSTANTIATE_TEST_SUITE_P(
    Folders, LibrarySearch,
    testing::Values(SearchCase{"EmptyFolderLoadsNothingSilently",
                               [](const TempDir& d) { return d.path(); }, "", ""},
                    SearchCase{"OvofficeappOf1000BytesIsNotTried",
                               [](const TempDir&) { return TestDir + "/tiny"; }, "", ""},
                    SearchCase{"OvofficeappOf1001BytesIsTriedAndItsFailureReported",
                               [](const TempDir& d)
                               {
                                   // One byte over the limit, so the file is tried; its 'x' bytes
                                   // are no library, so the load fails and the line is reported.
                                   d.writeFile("ovofficeapp.so", 1001);
                                   return d.path();
                               },
                               "", "<dlerror:ovofficeapp.so>"},
                    SearchCase{"EmptyMergedovFallsBackToUnitedov",
                               [](const TempDir&) { return TestDir + "/fallback"; }, "unitedov.so",
                               ""},
                    SearchCase{"MergedovComesFirst",
                               [](const TempDir& d)
                               {
                                   // Both names hold the same valid library, so either would load,
                                   // and the returned path alone shows which came first.
                                   d.copyFrom(InstallDir + "/mergedov.so", "mergedov.so");
                                   d.copyFrom(InstallDir + "/mergedov.so", "unitedov.so");
                                   return d.path();
                               },
                               "mergedov.so", ""},
                    SearchCase{"OneByteMergedovIsTriedBeforeAValidUnitedov",
                               [](const TempDir& d)
                               {
                                   // A single byte is enough for mergedov.so to count as present.
                                   // The valid unitedov.so beside it shows that a failed load does
                                   // not fall through to the next name.
                                   d.writeFile("mergedov.so", 1);
                                   d.copyFrom(InstallDir + "/mergedov.so", "unitedov.so");
                                   return d.path();
                               },
                               "", "<dlerror:mergedov.so>"},
                    SearchCase{"ValidOvofficeappIsTheLastResort",
                               [](const TempDir& d)
                               {
                                   // Files of zero bytes stand for absent ones: they must be
                                   // skipped without an error line.
                                   d.writeFile("mergedov.so", 0);
                                   d.writeFile("unitedov.so", 0);
                                   d.copyFrom(InstallDir + "/mergedov.so", "ovofficeapp.so");
                                   return d.path();
                               },
                               "ovofficeapp.so", ""}),
    testsupport::ByName());

TEST(EngineLoader, MissingOrNullInstallationPath)
{
    char* libraryPath = nullptr;
    // The inner check runs inside the capture, so one call proves both the null result and the
    // exact text.
    EXPECT_EQ(
        stderrOf([&] { EXPECT_EQ(tvk_openLibrary("/nonexistent/engine", &libraryPath), nullptr); }),
        "installation path \"/nonexistent/engine\" does not exist\n");
    EXPECT_EQ(libraryPath, nullptr);
    // An empty path is reported like a missing folder, whereas the null paths below return null
    // without a word.
    EXPECT_EQ(stderrOf([&] { EXPECT_EQ(tvk_openLibrary("", &libraryPath), nullptr); }),
              "installation path \"\" does not exist\n");
    EXPECT_EQ(stderrOf([&] { EXPECT_EQ(tvk_openLibrary(nullptr, &libraryPath), nullptr); }), "");
    EXPECT_EQ(stderrOf([&] { EXPECT_EQ(tvk_init_2(nullptr, nullptr), nullptr); }), "");
}

// ---- the entries ---------------------------------------------------------------------------

struct HookCase
{
    const char* name;
    std::string folder;
    // Null means that no profile is passed, which is not the same as an empty text.
    const char* profile;
    /// The expected call-log entry of the hook, or "" when no kit is made.
    std::string hookEntry;
    /// The expected standard-error text ("%s" stands for the library's path).
    std::string errors;
};

class EngineHooks : public testing::TestWithParam<HookCase>
{
};

TEST_P(EngineHooks, PicksTheEntryByItsProfileRules)
{
    const HookCase& c = GetParam();
    const std::string libraryPath = c.folder + "/mergedov.so";
    std::string expectedErrors = c.errors;
    // Replaces the first "%s" with the library's path; 2 is the length of the placeholder. Texts
    // without it stay as they are.
    const std::size_t at = expectedErrors.find("%s");
    if (at != std::string::npos)
        expectedErrors.replace(at, 2, libraryPath);

    TVKit* kit = nullptr;
    const std::string errors = stderrOf([&] { kit = tvk_init_2(c.folder.c_str(), c.profile); });
    EXPECT_EQ(errors, expectedErrors);
    if (c.hookEntry.empty())
    {
        // A refused call leaves no kit, and so no log to read.
        EXPECT_EQ(kit, nullptr);
        return;
    }
    ASSERT_NE(kit, nullptr);
    // Read while the kit is alive, since the log is looked up by its pointer.
    const std::vector<std::string> log = callLogOf(libraryPath, kit);
    ASSERT_FALSE(log.empty());
    // The hook runs before any kit operation, so its entry comes first. The fixture further down
    // relies on this when it removes the first entry.
    EXPECT_EQ(log.front(), c.hookEntry);
    ovkit::wrapKit(kit).reset(); // released through its entry 0
}

// A library with the newer hook is called through it with or without a profile, and the profile
// must be a URL. The old hook is used only when no profile is given. With a profile and no newer
// hook, the error is the same whether or not the old hook exists, so the profile is checked before
// the search for the old hook is reported.
INSTANTIATE_TEST_SUITE_P(
    Libraries, EngineHooks,
    testing::Values(
        HookCase{"Hook2TakesTheProfileUrl", InstallDir, "file:///home/u/.local/share/Tarveldesk/",
                 "tvkit_hook_2(\"" + InstallDir +
                     "\", \"file:///home/u/.local/share/Tarveldesk/\")",
                 ""},
        HookCase{"Hook2TakesNoProfile", InstallDir, nullptr,
                 "tvkit_hook_2(\"" + InstallDir + "\", null)", ""},
        HookCase{"Hook2RefusesAPathAsProfile", InstallDir, "/home/u/profile", "",
                 "second parameter to tvk_init_2 '/home/u/profile' should be a URL, not a "
                 "pathname\n"},
        HookCase{"OldHookWithoutProfile", TestDir + "/hookonly", nullptr,
                 "tvkit_hook(\"" + TestDir + "/hookonly\")", ""},
        HookCase{"OldHookRefusesAProfile", TestDir + "/hookonly", "file:///tmp/profile", "",
                 "the Tarvelsuite version in '%s' does not support passing a user profile to "
                 "the hook function\n"},
        HookCase{"NoHookWithProfileIsTheProfileLine", TestDir + "/nohook", "file:///tmp/p", "",
                 "the Tarvelsuite version in '%s' does not support passing a user profile to "
                 "the hook function\n"},
        HookCase{"NoHookAtAll", TestDir + "/nohook", nullptr, "",
                 "failed to find hook in library '%s'\n"}),
    testsupport::ByName());

// ---- the engine's environment --------------------------------------------------------------

TEST(EngineEnvironment, SetsTheThreeVariablesExactly)
{
    // Set on the engine thread while others run: only overwritten, the array stays.
    const testsupport::EnvironmentArray environment = testsupport::environmentArray();
    setupEngineEnvironment("notebookbar");
    // Adding a new name can make the C library move the environment array while another thread is
    // reading it, so the snapshots from before and after must match.
    EXPECT_EQ(environment, testsupport::environmentArray());
    const char* layers = std::getenv("CONFIGURATION_LAYERS");
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(std::strlen(layers), 269u);
    // The ${...} parts are expected literally: setup must not expand them.
    EXPECT_EQ(std::string(layers),
              "xcsxcu:${BRAND_BASE_DIR}/share/registry res:${BRAND_BASE_DIR}/share/registry "
              "winreg:LOCAL_MACHINE sharedext:${BRAND_BASE_DIR}/share/registry/sharedext.ini "
              "winreg:CURRENT_USER user:!${$BRAND_BASE_DIR/program/bootstrap.ini:"
              "UserInstallation}/user/registrymodifications.xcu");
    EXPECT_STREQ(std::getenv("KIT_DISABLE_SHARED_LIBRARY_LOADER"), "1");
    EXPECT_STREQ(std::getenv("KVB_KIT_OPTIONS"),
                 "unipoll:notebookbar:sc_no_grid_bg:sc_print_twips_msgs:emergency_save");

    // A second call replaces the value: "notebookbar" from the first call is gone, and "default"
    // adds no word of its own.
    setupEngineEnvironment("default");
    EXPECT_STREQ(std::getenv("KVB_KIT_OPTIONS"),
                 "unipoll:sc_no_grid_bg:sc_print_twips_msgs:emergency_save");
}

// ---- the C++ face of the interface ---------------------------------------------------------

class EngineWrapper : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use the kit
        // without checking it again.
        _kit = ovkit::wrapKit(tvk_init_2(InstallDir.c_str(), "file:///tmp/profile"));
        ASSERT_TRUE(_kit);
        _libraryPath = InstallDir + "/mergedov.so";
    }

    /// The call-log entries after the hook's.
    std::vector<std::string> calls() const
    {
        // The log grows from the kit's creation and is not cleared here, so a later call returns
        // the earlier entries too.
        std::vector<std::string> log = callLogOf(_libraryPath, _kit.get());
        if (!log.empty())
            log.erase(log.begin());
        return log;
    }

    // Released with the fixture, after the test body's locals, so a document handle held by a test
    // goes before its kit.
    std::shared_ptr<TVKit> _kit;
    std::string _libraryPath;
};

// These callbacks do nothing; being non-null, they appear in the log as "fn" and not "null".
// noPicker also serves below as the picker that leaves its buffer untouched.
void noCallback(int, const char*, void*) {}
void noPicker(const char*, char*, std::size_t) {}
void noShowInFolder(const char*, void*) {}
bool noAnyInput(void*)
{
    return false;
}

// The list is compared whole and in order, so a call added to the body needs its entry at the same
// place in `expected`, even a plain getter.
TEST_F(EngineWrapper, EveryKitOperationReachesItsEngineSlot)
{
    TVKit* kit = _kit.get();
    int token = 0;
    // Static, so that the tables outlive the kit, which the fixture releases only after the body's
    // locals are gone.
    static const TVKitClipboardCallbacks clipboard{};
    static const TVKitFilePickerCallbacks picker{
        [](const char*, const TVKitFilePickerFilter*, std::size_t, TVKitFilePickerCompletion, void*)
        { return 1; }};

    EXPECT_EQ(ovkit::getError(kit), "");
    ovkit::registerCallback(kit, noCallback, &token);
    ovkit::registerCallback(kit, nullptr, nullptr);
    ovkit::setOptionalFeatures(kit, 19);
    // The log writes the word password instead of the value. The pair shows that std::nullopt
    // reaches the engine as null and not as an empty text.
    ovkit::setDocumentPassword(kit, "file:///a.odt", std::string("pw"));
    ovkit::setDocumentPassword(kit, "file:///a.odt", std::nullopt);
    EXPECT_EQ(ovkit::getVersionText(kit).rfind("{\"ProductName\":", 0), 0u);
    ovkit::sendDialogEvent(kit, 7, "{\"id\":\"x\"}");
    ovkit::setOption(kit, "profilezonerecording", "1");
    EXPECT_EQ(ovkit::extractLinkTargets(kit, "/tmp/a.odt"), "{}");
    ovkit::trimMemory(kit, 1024);
    EXPECT_EQ(ovkit::extractDocumentStructure(kit, "/tmp/a.odt", "text"), "{}");
    ovkit::registerAnyInputCallback(kit, noAnyInput, &token);
    ovkit::setSaveLocationPicker(kit, noPicker);
    ovkit::cancelScriptCall(kit, "b");
    ovkit::releaseScriptCallOwner(kit, &token);
    EXPECT_FALSE(ovkit::hasLegacyScriptUse(kit));
    ovkit::setShowInFolderHandler(kit, noShowInFolder, nullptr);
    ovkit::setClipboardCallbacks(kit, &clipboard);
    EXPECT_EQ(ovkit::setFilePickerCallback(kit, &picker), 1);
    EXPECT_EQ(ovkit::translateDocument(kit, "file:///a", "file:///a", "en-US"), 0);

    const std::vector<std::string> expected = {
        "kit.getError()",
        "kit.registerCallback(fn, data)",
        "kit.registerCallback(null, null)",
        "kit.setOptionalFeatures(19)",
        R"(kit.setDocumentPassword("file:///a.odt", password))",
        R"(kit.setDocumentPassword("file:///a.odt", null))",
        "kit.getVersionText()",
        R"(kit.sendDialogEvent(7, "{"id":"x"}"))",
        R"(kit.setOption("profilezonerecording", "1"))",
        R"(kit.extractLinkTargets("/tmp/a.odt"))",
        "kit.trimMemory(1024)",
        R"(kit.extractDocumentStructure("/tmp/a.odt", "text"))",
        "kit.registerAnyInputCallback(fn, data)",
        "kit.setSaveLocationPicker(fn)",
        R"(kit.cancelScriptCall("b"))",
        "kit.releaseScriptCallOwner(owner)",
        "kit.hasLegacyScriptUse()",
        "kit.setShowInFolderHandler(fn, null)",
        "kit.setClipboardCallbacks(table)",
        "kit.setFilePickerCallback(table)",
        R"(kit.translateDocument("file:///a", "file:///a", "en-US"))",
    };
    EXPECT_EQ(calls(), expected);
}

/// Pickers as the shell could answer: a short address, nothing, or a text without its NUL.
void pickShort(const char*, char* buffer, std::size_t size)
{
    // Nine characters and the NUL take 10 of the 16 bytes offered; snprintf terminates the text
    // within `size`.
    std::snprintf(buffer, size, "file:///a");
}
void pickUnterminated(const char*, char* buffer, std::size_t size)
{
    // Fills the buffer to its last byte, so a reader has to stop at the size and not look for a
    // NUL. With size 0 it writes nothing.
    std::memset(buffer, 'y', size);
}
void showNothing(const char*, void*) {}

TEST_F(EngineWrapper, TheTestControlsCallTheShellsFileHooksAndLogWhatTheyAnswered)
{
    TVKit* kit = _kit.get();
    const testsupport::EngineControls controls(_libraryPath);
    // The controls answer 0 when the shell has set no hook, -1 for a null kit and 1 when the hook
    // was called. The calls that answer 0 or -1 leave no "shell." entry.
    EXPECT_EQ(0, controls.callSaveLocationPicker(kit, TVKIT_TEST_ON_CALLER, "file:///d.odt", 64));
    EXPECT_EQ(0, controls.callShowInFolder(kit, TVKIT_TEST_ON_CALLER, "file:///d.odt"));
    EXPECT_EQ(-1, controls.callShowInFolder(nullptr, TVKIT_TEST_ON_CALLER, "file:///d.odt"));

    // Set before the hooks are called, because the log ends its entries with the calling thread's
    // name. Linux keeps at most 15 characters of a name; this one has 11.
    ProcUtil::setThreadName("engine_test");
    ovkit::setShowInFolderHandler(kit, showNothing, nullptr);
    EXPECT_EQ(1, controls.callShowInFolder(kit, TVKIT_TEST_ON_CALLER, nullptr));
    // The order of the pickers is the order of the expected entries below.
    for (const TVKitSaveLocationPicker picker : {pickShort, noPicker, pickUnterminated})
    {
        ovkit::setSaveLocationPicker(kit, picker);
        EXPECT_EQ(1, controls.callSaveLocationPicker(kit, TVKIT_TEST_ON_CALLER, nullptr, 16));
    }
    // pickUnterminated is still set from the loop, but with size 0 it has nothing to fill, so the
    // log says "untouched".
    EXPECT_EQ(1, controls.callSaveLocationPicker(kit, TVKIT_TEST_ON_WORKER, "file:///d.odt", 0));
    // The worker logs from its own thread, so the log is complete only after this wait.
    ASSERT_EQ(1, controls.waitForWorker(kit, 20000));

    std::vector<std::string> shell;
    // The log also holds the "kit." entries of the setters above, which do not matter here.
    for (const std::string& entry : calls())
        if (entry.starts_with("shell."))
            shell.push_back(entry);
    const std::vector<std::string> expected{
        "shell.showInFolder(null) on engine_test",
        "shell.pickSaveLocation(null, 16) = \"file:///a\" on engine_test",
        "shell.pickSaveLocation(null, 16) = untouched on engine_test",
        "shell.pickSaveLocation(null, 16) = unterminated on engine_test",
    };
    // One entry from showInFolder, three from the loop and one from the worker. Fatal, because the
    // lines below index up to shell[4].
    ASSERT_EQ(5U, shell.size());
    EXPECT_EQ(expected, std::vector<std::string>(shell.begin(), shell.begin() + 4));
    // The worker's thread name is not fixed, so the entry is checked up to " on " and then for not
    // ending in this thread's name.
    EXPECT_TRUE(
        shell[4].starts_with("shell.pickSaveLocation(\"file:///d.odt\", 0) = untouched on "))
        << shell[4];
    EXPECT_FALSE(shell[4].ends_with(" on engine_test")) << "the worker's own thread";
}

TEST_F(EngineWrapper, DocumentsLoadAndReleaseThroughSharedHandles)
{
    TVKit* kit = _kit.get();
    // A failed load gives an empty handle and throws nothing; the reason is then read from the
    // kit.
    EXPECT_FALSE(ovkit::documentLoad(kit, "file:///nonexistent/a.odt", ""));
    EXPECT_EQ(ovkit::getError(kit), "File not found: /nonexistent/a.odt");

    // Declared before the document handle, so if a check ends the test early, the document is
    // released before its folder is removed.
    TempDir dir;
    // Ten 'x' bytes are no presentation, so the document type checked below cannot come from the
    // content.
    dir.writeFile("slides.odp", 10);
    std::shared_ptr<TVKitDocument> doc =
        ovkit::documentLoad(kit, "file://" + dir.path() + "/slides.odp", "{\"lang\":\"de\"}");
    ASSERT_TRUE(doc);
    TVKitDocument* d = doc.get();
    EXPECT_EQ(ovkit::getDocumentType(d), 2);
    EXPECT_EQ(ovkit::getPart(d), "0");
    EXPECT_EQ(ovkit::getTileMode(d), TVKIT_TILEMODE_BGRA);
    ovkit::initializeForRendering(d, "{}");
    ovkit::registerCallback(d, noCallback, nullptr);
    ovkit::postKemoCommand(d, ".kemo:Bold", "", false);
    // The formatting is recorded as an edit that can be undone.
    EXPECT_EQ(
        ovkit::getCommandValues(d, ".kemo:Undo")
            .rfind(R"({"commandName":".kemo:Undo","actions":[{"index":1,"comment":"Format",)", 0),
        0u);
    EXPECT_EQ(ovkit::getCommandValues(d, ".kemo:NoSuchCommand"), "") << "no values: none at all";
    // Loading has already made view 0, so the first view created here is 1 and the count becomes
    // 2.
    const int view = ovkit::createView(d, "{}");
    EXPECT_EQ(view, 1);
    ovkit::setView(d, 0);
    EXPECT_EQ(ovkit::getView(d), 0);
    EXPECT_EQ(ovkit::getViewsCount(d), 2);
    EXPECT_EQ(ovkit::getViewIds(d), (std::vector<int>{0, 1}));
    ovkit::setViewLanguage(d, view, "de-DE");
    ovkit::setViewTimezone(d, view, "Europe/Berlin");
    ovkit::setAccessibilityState(d, view, true);
    ovkit::setViewReadOnly(d, view, true);
    ovkit::setAllowChangeComments(d, view, true);
    ovkit::setAllowManageRedlines(d, view, false);
    ovkit::setViewOptionText(d, "userpersistence", "true");
    ovkit::sendDialogEvent(d, 3, "{}");
    EXPECT_EQ(ovkit::getEditMode(d), 0);
    EXPECT_FALSE(ovkit::getClipboardHasContents(d));
    ovkit::documentOperation84(d);
    EXPECT_EQ(ovkit::getPartIndex(d, "0", 0), 0);
    // Only the sign is checked: a negative index means that no part has this name.
    EXPECT_LT(ovkit::getPartIndex(d, "slide-x", 0), 0);
    // 2 by 2 pixels of 4 bytes are 16 bytes, the size that the log shows first in
    // paintPartTile(16, ...).
    std::vector<unsigned char> canvas(2 * 2 * 4, 0);
    ovkit::paintPartTile(d, canvas.data(), canvas.size(), "0", 0, 2, 2, 0, 0, 3840, 3840, true);
    // Byte 3 is the alpha of the first pixel in BGRA order. The canvas started at zero, so 0xFF
    // also proves that something was painted.
    EXPECT_EQ(canvas[3], 0xFF) << "the slide is opaque";
    const ovkit::PixelImage font = ovkit::renderFont(d, "Carlito", "Draft", 0, 0, 0);
    EXPECT_GT(font.width, 0);
    // Both factors are widened before the multiplication, so the product is not computed in int.
    EXPECT_EQ(font.pixels.size(),
              static_cast<std::size_t>(font.width) * static_cast<std::size_t>(font.height) * 4);
    ovkit::destroyView(d, view);
    EXPECT_EQ(ovkit::getViewsCount(d), 1);

    // This is the one handle to the document, so the reset destroys it and `d` must not be used
    // afterwards. The kit lives on, which is why its log can still be read and must end with the
    // destroy entry.
    doc.reset();
    const std::vector<std::string> log = calls();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "document.destroy()");
    // Checks presence, not order: an entry missing from this list, or logged twice, goes
    // unnoticed.
    for (const char* entry : {"document.getDocumentType()",
                              "document.getPart()",
                              "document.getTileMode()",
                              "document.initializeForRendering(\"{}\")",
                              "document.registerCallback(fn, null)",
                              "document.postKemoCommand(\".kemo:Bold\", \"\", false)",
                              "document.getCommandValues(\".kemo:Undo\")",
                              "document.createView(\"{}\")",
                              "document.setView(0)",
                              "document.getView()",
                              "document.getViewsCount()",
                              "document.getViewIds(2)",
                              "document.setViewLanguage(1, \"de-DE\")",
                              "document.setViewTimezone(1, \"Europe/Berlin\")",
                              "document.setAccessibilityState(1, true)",
                              "document.setViewReadOnly(1, true)",
                              "document.setAllowChangeComments(1, true)",
                              "document.setAllowManageRedlines(1, false)",
                              "document.setViewOptionText(\"userpersistence\", \"true\")",
                              "document.sendDialogEvent(3, \"{}\")",
                              "document.getEditMode()",
                              "document.getClipboardHasContents()",
                              "document.documentOperation84()",
                              "document.getPartIndex(\"0\", 0)",
                              "document.paintPartTile(16, \"0\", 0, 2, 2, 0, 0, 3840, 3840, true)",
                              "document.renderFont(\"Carlito\", \"Draft\", 0)",
                              "document.destroyView(1)"})
        EXPECT_NE(std::find(log.begin(), log.end(), entry), log.end()) << entry;
}

TEST(EngineWrapperErrors, CallsThatCannotReachTheEngineThrowNamingTheOperation)
{
    // Wrapping null gives an empty handle and taking null text gives "", in contrast to the
    // operations below, which throw on a null object.
    EXPECT_FALSE(ovkit::wrapKit(nullptr));
    EXPECT_FALSE(ovkit::wrapDocument(nullptr));
    EXPECT_EQ(ovkit::takeText(nullptr), "");

    try
    {
        ovkit::getError(nullptr);
        // Reached only when the call returns normally; without it a call that did not throw would
        // pass unnoticed.
        FAIL() << "no exception";
    }
    catch (const ovkit::EngineError& error)
    {
        EXPECT_STREQ(error.what(), "TVKit::getError: no engine object");
    }

    // An engine whose table lacks operations: the kit is refused at the call, not crashed.
    static const TVKitClass emptyTable{};
    // The braces of the table set its function pointers to null, so every operation is absent
    // although the kit itself is not null. This is a different error text from the null kit above.
    TVKit bare{&emptyTable};
    EXPECT_THROW(ovkit::runLoop(&bare, nullptr, nullptr, nullptr), ovkit::EngineError);
    try
    {
        ovkit::setOption(&bare, "a", "b");
        FAIL() << "no exception";
    }
    catch (const ovkit::EngineError& error)
    {
        EXPECT_STREQ(error.what(), "TVKit::setOption: not provided by the engine");
    }
    {
        // Without a destructor the handle is simply dropped.
        std::shared_ptr<TVKit> held = ovkit::wrapKit(&bare);
    }

    static const TVKitDocumentClass emptyDocTable{};
    // The same check for documents: getViewIds meets a table without operations, and
    // postKemoCommand a null document. Both must end in EngineError before a null pointer is
    // called.
    TVKitDocument bareDoc{&emptyDocTable};
    EXPECT_THROW(ovkit::getViewIds(&bareDoc), ovkit::EngineError);
    EXPECT_THROW(ovkit::postKemoCommand(nullptr, ".kemo:Save", "", true), ovkit::EngineError);
}

} // namespace
