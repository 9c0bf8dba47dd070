// What the page's largest messages cost the whole server, end to end: a tab played by the
// benchmark opens a text document through the server's client connection, its broker and a
// real kit on the stand-in engine, and sends, one by one, what a page should never send (a
// text input and a paste over the server's message size limit, a tile request and an
// acknowledgement of far more tiles than a screen shows, a line of a million tokens, tile sizes
// no screen has, a text input of a quarter of the limit, far over what one types) and then a
// paste of a quarter of the limit, which the document takes. For each, the rise of the process's
// peak memory over its memory before the message is set beside the message's own size: the tab's
// own copy of the message and the emulated socket's packet are in this process too, so a message
// read and dropped costs three times its size. (How the engine's layout of a long paragraph grows
// with its length is EngineLayoutBench.)

#include "bench/BenchSupport.hpp"
#include "common/Log.hpp"
#include "common/Util.hpp"

#include "test/TempFolder.hpp"
#include "test/wsd/WsdTestTools.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{

constexpr std::size_t MiB = 1024 * 1024;
/// The server's default message size limit ("net.max_message_size_mb").
constexpr std::size_t Limit = 64 * MiB;

/// A field of /proc/self/status, in KiB; 0 when it cannot be read.
std::size_t statusKb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ':'))
            return static_cast<std::size_t>(std::stoull(line.substr(field.size() + 1)));
    return 0;
}

/// The peak memory becomes the memory now.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

/// `bytes` of percent-encoded words, as the page writes a text input.
std::string encodedWords(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + 32);
    while (text.size() < bytes)
        text += "lorem%20ipsum%20dolor%20";
    text.resize(bytes);
    return text;
}

/// A tab on a fresh text document, with the page's usual tile grid.
struct Tab
{
    explicit Tab(const std::string& dir, unsigned appDocId)
    {
        const std::string path = dir + "/large" + std::to_string(appDocId) + ".odt";
        std::ofstream(path) << "Hello\n";
        page.handshake("file://" + path, appDocId);
        ready = page.waitForMessage("status:", std::chrono::seconds(60)).has_value();
        page.send("clientzoom tilepixelwidth=256 tilepixelheight=256 tiletwipwidth=3840 "
                  "tiletwipheight=3840");
        page.send("clientvisiblearea x=0 y=0 width=11520 height=7680");
    }

    /// Sends `message` and reads until a message that begins with `answer` came; false when
    /// none did.
    bool exchange(const std::string& message, const std::string& answer,
                  const std::string& followUp = {})
    {
        page.clearReceived();
        page.send(message);
        if (!followUp.empty())
            page.send(followUp);
        for (;;)
        {
            const std::optional<std::string> packet = page.readPacket();
            if (!packet)
                return false;
            if (packet->starts_with(answer))
                return true;
        }
    }

    wsdtest::ClientConnection page;
    bool ready = false;
};

struct Step
{
    std::string label;
    std::size_t bytes;
    std::function<std::string()> message;
    std::string answer;
    /// The document takes it (else the page misbehaves).
    bool taken = false;
    /// Sent after it, when the message has no answer of its own.
    std::string followUp = {};
};

} // namespace

int main()
{
    Log::setLevel("error");
    const std::string dir = testsupport::makeTempFolder("largeinputbench");
    wsdtest::ServerRunner runner;
    if (const std::optional<std::string> error = runner.start())
    {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }

    int status = 0;
    {
        Tab tab(dir, 1);
        if (!tab.ready)
        {
            std::fprintf(stderr, "The document did not load\n");
            status = 1;
        }

        std::string tiles = "tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0";
        for (int i = 1; i < 20000; ++i)
            tiles += ',' + std::to_string(i * 3840);
        tiles += " tileposy=0";
        for (int i = 1; i < 20000; ++i)
            tiles += ",0";
        tiles += " tilewidth=3840 tileheight=3840";
        std::string wids = "tileprocessed wids=1";
        for (int i = 2; i <= 1000000; ++i)
            wids += ',' + std::to_string(i);
        std::string manyTokens = "key";
        for (int i = 0; i < 1000000; ++i)
            manyTokens += " x";

        const std::vector<Step> steps = {
            {"text input over the limit", Limit + 1,
             [] { return "textinput id=0 text=" + encodedWords(Limit - 19); },
             "error: cmd=textinput kind=toolarge"},
            {"paste over the limit", Limit + 1,
             []
             { return "paste mimetype=text/plain;charset=utf-8\n" + std::string(Limit - 39, 'Q'); },
             "error: cmd=paste kind=toolarge"},
            {"tilecombine of 20000 tiles", tiles.size(), [&] { return tiles; },
             "error: cmd=tilecombine kind=toolarge"},
            {"tileprocessed of a million ids", wids.size(), [&] { return wids; },
             "error: cmd=tileprocessed kind=toolarge"},
            {"a line of a million tokens", manyTokens.size(), [&] { return manyTokens; }, "pong",
             false, "ping"},
            {"text input of 16 MiB, over the typing limit", 16 * MiB,
             [] { return "textinput id=0 text=" + encodedWords(16 * MiB - 20); },
             "error: cmd=textinput kind=toolarge"},
            {"paste of 16 MiB, taken", 16 * MiB,
             []
             {
                 return "paste mimetype=text/plain;charset=utf-8\n" +
                        Util::base64Encode(std::string(12 * MiB, 'p'));
             },
             "pasteresult:", true},
        };

        // The issue of a page that misbehaves: all of it together costs a few times its largest
        // message. A message the document takes costs what the engine lays out for it too.
        BenchSupport::printTitle("peak memory rise / message size");
        std::size_t sequencePeak = 0;
        const std::size_t sequenceBase = statusKb("VmRSS");
        for (const Step& step : steps)
        {
            if (status != 0)
                break;
            std::string message = step.message();
            resetPeak();
            const std::size_t before = statusKb("VmRSS");
            if (!tab.exchange(message, step.answer, step.followUp))
            {
                std::fprintf(stderr, "No \"%s\" came for the %s\n", step.answer.c_str(),
                             step.label.c_str());
                status = 1;
                break;
            }
            message.clear();
            message.shrink_to_fit();
            // The kernel brings the peak up to date lazily, and a step that frees more than it
            // takes leaves it below where the step began: the rise is none then, not a wrap.
            const std::size_t peak = std::max(statusKb("VmHWM"), statusKb("VmRSS"));
            const std::size_t rise = (peak > before ? peak - before : 0) * 1024;
            std::printf("  %-40s %8.1f MiB for %6.1f MiB: %6.2fx\n", step.label.c_str(),
                        double(rise) / MiB, double(step.bytes) / MiB,
                        double(rise) / double(step.bytes));
            if (step.taken)
                BenchSupport::reportGoal(step.label + ", per byte",
                                         double(rise) / double(step.bytes),
                                         BenchSupport::Goal::AtMost, 64.0);
            else
                sequencePeak = std::max(sequencePeak, statusKb("VmHWM"));
        }
        if (status == 0)
            BenchSupport::reportGoal(
                "the misbehaving page's messages / their largest",
                double((std::max(sequencePeak, sequenceBase) - sequenceBase) * 1024) /
                    double(Limit),
                BenchSupport::Goal::AtMost, 4.0);
        // The document stays editable.
        if (status == 0 && !tab.exchange("key type=input char=90 key=0", "invalidatetiles:"))
        {
            std::fprintf(stderr, "Typing no longer changes the document\n");
            status = 1;
        }
    }

    if (!runner.stop())
        status = 1;
    std::filesystem::remove_all(dir);
    return status;
}
