// The whole server under people typing, as they would: N text documents, each open in M tabs
// played by the benchmark, every tab typing a marked word (and now and then a new paragraph)
// at a steady pace through the client protocol, its document's broker and a real kit on the
// stand-in engine, acknowledging the tiles it gets as the page does; the first tab of each
// document saves it at a steady pace. Then every tab closes.
//
// Reported: edits per second; a key to its "invalidatetiles:" and to its first new tile
// (median, 99th percentile), beside the same key through the kit alone (KitSessionBench's
// path: the kit's dispatcher, the engine, the tile request the server would make) with the
// document open in as many views as the run has tabs on it, at the pace at which one
// document's keys come in the run, and back to back, and in one view; save times;
// resident memory per document and its growth per thousand edits after the first quarter of the
// run (each reading taken right after a malloc_trim, as the kit makes one every 10 s; the caches
// fill up to their limits on the way: the broker's tile cache keeps 4 MiB and the kit's delta cache
// up to 96 tiles of 256 KB for each tab, so a short run shows the fill, a long one the bound), how
// full the brokers' tile caches and the kits' delta caches were (entries and bytes beside their
// limits), the growth net of the bytes those caches took over the same window, and the growth once
// the tile caches had reached their limits, when they did; the time to close; resident memory after
// every document closed beside before any opened, and what holds the difference (the main heap, the
// other anonymous mappings, files mapped, the threads that are new, the free memory in the
// allocator's arenas, and what a malloc_trim by the benchmark then gives back), beside the memory
// after a first document opened and closed before the run (what the process keeps from its first
// document on); and the text layouts the engine keeps at the end of the typing and after every
// document closed. Every marked word is then looked for in the saved files: none lost, none
// doubled.
//
// Flags: --documents=N --tabs=M --seconds=S --key-ms=K (one word per tab every K ms)
// --save-s=T (each document saved every T s) --kit-keys=R (keys of the kit-alone baseline: R back
// to back, then at most R, for at most 3 s, at the pace of one document's keys).
// The defaults suit the main job; the long run is, for example,
//   bench_WholeServerLoadBench --documents=10 --tabs=5 --seconds=600 --key-ms=200 --save-s=30
// Flags of the benchmark library (which scripts/run may pass) are ignored.
//
// The stand-in engine is loaded from the installation folder: build the `mergedov` target too.

#include "bench/BenchSupport.hpp"
#include "common/Log.hpp"
#include "common/ProcessEnvironment.hpp"
#include "common/TileDesc.hpp"
#include "common/Uri.hpp"
#include "kit/Delta.hpp"
#include "kit/Document.hpp"
#include "kit/KitSocketPoll.hpp"
#include "wsd/DocumentBroker.hpp"
#include "wsd/TileCache.hpp"
#include "wsd/ZIRAWSD.hpp"

#include "test/TempFolder.hpp"
#include "test/kit/KitTestTools.hpp"
#include "test/wsd/WsdTestTools.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

struct Options
{
    int documents = 2;
    int tabs = 3;
    double seconds = 20;
    int keyMs = 100;
    double saveSeconds = 5;
    int kitKeys = 200;
};

/// Reads "--name=value" flags into `options`; false (said why) for one it does not know.
bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.starts_with("--benchmark_"))
            continue;
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const double value = equals == std::string::npos ? -1 : std::atof(arg.c_str() + equals + 1);
        if (value <= 0)
        {
            std::fprintf(stderr, "Not a flag with a positive value: %s\n", arg.c_str());
            return false;
        }
        if (name == "--documents")
            options.documents = static_cast<int>(value);
        else if (name == "--tabs")
            options.tabs = static_cast<int>(value);
        else if (name == "--seconds")
            options.seconds = value;
        else if (name == "--key-ms")
            options.keyMs = static_cast<int>(value);
        else if (name == "--save-s")
            options.saveSeconds = value;
        else if (name == "--kit-keys")
            options.kitKeys = static_cast<int>(value);
        else
        {
            std::fprintf(stderr, "Unknown flag: %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

/// The process's resident memory, in bytes.
std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

/// The process's resident memory by what maps it: the main heap, other anonymous mappings (the
/// threads' arenas and stacks, large blocks), and files (libraries, fonts); with its threads.
struct ResidentParts
{
    std::size_t heap = 0;
    std::size_t anonymous = 0;
    std::size_t files = 0;
    int threads = 0;
    /// The names of the threads.
    std::multiset<std::string> threadNames;
};

/// The names in `after` that `before` has not (as many times).
std::string added(const std::multiset<std::string>& before, const std::multiset<std::string>& after)
{
    std::vector<std::string> names;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(names));
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

ResidentParts residentParts()
{
    ResidentParts parts;
    std::ifstream smaps("/proc/self/smaps");
    std::size_t* current = nullptr;
    for (std::string line; std::getline(smaps, line);)
    {
        if (line.empty())
            continue;
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16)
        {
            // "start-end perms offset dev inode [path]": the path is the sixth field.
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode, path;
            fields >> range >> perms >> offset >> dev >> inode >> path;
            current = path == "[heap]"                        ? &parts.heap
                      : path.empty() || path.starts_with("[") ? &parts.anonymous
                                                              : &parts.files;
        }
        else if (current && line.starts_with("Rss:"))
            *current += std::strtoull(line.c_str() + 4, nullptr, 10) * 1024;
    }
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        parts.threadNames.insert(name);
    }
    parts.threads = static_cast<int>(parts.threadNames.size());
    return parts;
}

/// The processor time of each thread of the process so far, in clock ticks, by thread id.
struct ThreadTime
{
    std::string name;
    unsigned long long ticks = 0;
};
std::map<std::string, ThreadTime> threadTimes()
{
    std::map<std::string, ThreadTime> times;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        ThreadTime time;
        std::getline(std::ifstream(task.path() / "comm"), time.name);
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // After the name in parentheses: state, then ten fields, then utime and stime.
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string field;
        for (int i = 0; i < 11 && fields >> field; ++i)
            ;
        unsigned long long user = 0;
        unsigned long long system = 0;
        if (fields >> user >> system)
            time.ticks = user + system;
        times[task.path().filename().string()] = time;
    }
    return times;
}

/// The threads that ran the most between `before` and `after`, `seconds` apart: each one's
/// share of that time, busiest first.
std::string busiestThreads(const std::map<std::string, ThreadTime>& before,
                           const std::map<std::string, ThreadTime>& after, double seconds,
                           std::size_t count)
{
    std::vector<std::pair<double, std::string>> shares;
    const double ticksPerSecond = double(::sysconf(_SC_CLK_TCK));
    for (const auto& [tid, time] : after)
    {
        const auto was = before.find(tid);
        const unsigned long long start = was == before.end() ? 0 : was->second.ticks;
        shares.emplace_back(double(time.ticks - start) / ticksPerSecond / seconds, time.name);
    }
    std::sort(shares.rbegin(), shares.rend());
    std::string text;
    for (std::size_t i = 0; i < shares.size() && i < count; ++i)
    {
        char share[32];
        std::snprintf(share, sizeof share, " %.0f%%", 100 * shares[i].first);
        text += (text.empty() ? "" : ", ") + shares[i].second + share;
    }
    return text;
}

double mib(double bytes)
{
    return bytes / (1024.0 * 1024.0);
}

/// The `q`-quantile of `values` (sorted in place); 0 for none.
double quantile(std::vector<double>& values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()));
    return values[at];
}

/// Sixty one-line paragraphs: two pages, KitSessionBench's letter.
std::string letter()
{
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "Line " + std::to_string(i) + " of the letter\n";
    return text;
}

/// A document's text as the run will have typed it halfway through: the letter, then the
/// words its tabs will have typed by then, a new paragraph after every eighth.
std::string halfwayText(const Options& options)
{
    std::string text = letter();
    text.pop_back();
    const long long words = static_cast<long long>(options.tabs * options.seconds / 2 * 1000 /
                                                   std::max(options.keyMs, 1));
    for (long long n = 0; n < words; ++n)
    {
        text += " d0t" + std::to_string(n % options.tabs) + "w" + std::to_string(n / options.tabs);
        if ((n + 1) % 8 == 0)
            text += '\n';
    }
    return text + '\n';
}

/// The visible area of every tab: 3 × 2 tiles of 256 pixels (3840 twips).
constexpr int Tile = 3840;
constexpr int Across = 3;
constexpr int Down = 2;

/// The value of "<name>=" in `message`; `otherwise` when it has none.
long long valueOf(const std::string& message, const std::string& name, long long otherwise)
{
    const std::size_t at = message.find(' ' + name + '=');
    return at == std::string::npos ? otherwise : std::atoll(message.c_str() + at + name.size() + 2);
}

/// The tiles of the area `rows` tiles down from twip row `top` (across the visible columns) that
/// the twip rectangle of an "invalidatetiles:" message meets, as the server asks for them; all
/// of them for "EMPTY".
std::vector<std::pair<int, int>> invalidatedTiles(const std::string& message, long long top,
                                                  int rows)
{
    std::vector<std::pair<int, int>> tiles;
    const long long x = valueOf(message, "x", 0);
    const long long y = valueOf(message, "y", top);
    const long long width = valueOf(message, "width", Across * Tile);
    const long long height = valueOf(message, "height", rows * Tile);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < Across; ++column)
        {
            const long long left = column * Tile;
            const long long upper = top + row * Tile;
            if (left < x + width && x < left + Tile && upper < y + height && y < upper + Tile)
                tiles.emplace_back(static_cast<int>(left), static_cast<int>(upper));
        }
    return tiles;
}

/// The first tile row of a visible area of `Down` rows that shows twip row `y` with a row above
/// it.
long long areaTopFor(long long y)
{
    return std::max(0LL, (y / Tile - 1) * Tile);
}

// ---------------------------------------------------------------------------------------------
// The kit alone

/// Key to its first new tile through the kit alone: the key reaches the kit's dispatcher, the
/// engine edits and calls back, and the tiles of the invalidated rectangle are asked for as the
/// server asks (with the wire ids last sent, so that a delta may answer). A key every `pace`
/// (none between keys when zero): the machine's threads take longer to answer a key after a
/// pause than in a tight run of keys, whatever passes it on. The document is open in `views`
/// sessions, as in as many tabs: each key reaches every view's callbacks (the typing view's
/// cursor, the others' view cursors), which the kit turns into frames for each. The document
/// holds `text`. In milliseconds.
std::vector<double> kitAloneKeyToTile(int keys, Clock::duration pace, int views,
                                      const std::string& text)
{
    const kittest::TempDocument file("letter.tvt", text);
    const std::shared_ptr<TVKit> kit = kittest::engine().makeKit();
    kittest::KitConnection connection(kit);
    for (int v = 1; v <= views; ++v)
        connection.loadSession(std::to_string(v), Uri::encode(file.url()));
    const CanonicalViewId viewId = connection.document()->findSession("1")->getCanonicalViewId();

    std::map<std::pair<int, int>, TileWireId> wids;
    const auto isTile = [](const std::string& frame)
    { return frame.starts_with("tilecombine:") || frame.starts_with("tile:"); };
    const auto remember = [&](const std::string& frame)
    {
        const TileCombined reply = TileCombined::parseString(frame.substr(0, frame.find('\n')));
        for (const TileDesc& tile : reply.getTiles())
            wids[{tile.getTilePosX(), tile.getTilePosY()}] = tile.getWireId();
    };
    // The first paint of the visible area, as a page that opens asks for it.
    connection.send(kittest::blockTileCombine(viewId, Across, Down));
    if (!connection.waitForFrame(isTile))
        return {};
    for (const std::string& frame : connection.takeFrames())
        if (isTile(frame))
            remember(frame);

    std::vector<double> latencies;
    auto due = Clock::now();
    for (int n = 0; n < keys; ++n)
    {
        std::this_thread::sleep_until(due);
        due += pace;
        connection.takeFrames();
        const auto sent = Clock::now();
        connection.send("child-1 textinput id=0 text=k" + std::to_string(n) + "%20");
        std::string invalidation;
        if (!connection.waitForFrame(
                [&](const std::string& frame)
                {
                    if (!frame.starts_with("client-1 invalidatetiles:"))
                        return false;
                    invalidation = frame;
                    return true;
                }))
            return {};
        // The kit has no visible area: the tiles of the rows the change meets.
        const long long y = valueOf(invalidation, "y", 0);
        const long long height = valueOf(invalidation, "height", Tile);
        const std::vector<std::pair<int, int>> tiles = invalidatedTiles(
            invalidation, y / Tile * Tile, static_cast<int>((y + height) / Tile - y / Tile + 1));
        if (tiles.empty())
            continue;
        std::string xs;
        std::string ys;
        std::string old;
        for (const auto& [left, upper] : tiles)
        {
            const char* comma = xs.empty() ? "" : ",";
            xs += comma + std::to_string(left);
            ys += comma + std::to_string(upper);
            old += comma + std::to_string(wids[{left, upper}]);
        }
        connection.send("tilecombine nviewid=" + std::to_string(viewId) +
                        " part=0 width=256 height=256 tileposx=" + xs + " tileposy=" + ys +
                        " tilewidth=3840 tileheight=3840 oldwid=" + old);
        if (!connection.waitForFrame(isTile))
            return {};
        latencies.push_back(Ms(Clock::now() - sent).count());
        for (const std::string& frame : connection.takeFrames())
            if (isTile(frame))
                remember(frame);
    }
    return latencies;
}

// ---------------------------------------------------------------------------------------------
// The whole server

/// A tab that reads without keeping what it read (a long run would hold every tile).
class LoadTab : public wsdtest::ClientConnection
{
public:
    /// The next packet, if one is waiting.
    std::optional<std::string> next()
    {
        pollfd entry{fd(), POLLIN, 0};
        if (fd() < 0 || fakeSocketPoll(&entry, 1, 0) <= 0 ||
            (entry.revents & (POLLIN | POLLHUP)) == 0)
            return std::nullopt;
        return readReady();
    }
};

/// What all documents' threads measured, merged.
struct Figures
{
    std::mutex mutex;
    std::vector<double> toInvalidation;
    std::vector<double> toTile;
    /// (edits of the document so far, milliseconds).
    std::vector<std::pair<std::size_t, double>> saves;
    std::size_t failedSaves = 0;
    std::atomic<std::size_t> edits{0};
    std::atomic<int> loaded{0};
    std::atomic<int> failures{0};
};

/// The latencies recorded so far.
std::size_t latencySamples(Figures& figures)
{
    const std::lock_guard<std::mutex> lock(figures.mutex);
    return figures.toInvalidation.size() + figures.toTile.size();
}

/// One document and its tabs, driven by one thread.
class LoadDocument
{
public:
    LoadDocument(const std::string& dir, int index, const Options& options)
        : _index(index), _options(options), _path(dir + "/load" + std::to_string(index) + ".odt"),
          _wordCounts(static_cast<std::size_t>(options.tabs), 0)
    {
        std::ofstream(_path) << letter();
    }

    const std::string& path() const { return _path; }
    /// Every marked word typed, built from the count of each tab's words: a record that grew
    /// with the typing would count in the memory measured.
    std::set<std::string> words() const
    {
        std::set<std::string> words;
        for (std::size_t t = 0; t < _wordCounts.size(); ++t)
            for (int n = 0; n < _wordCounts[t]; ++n)
                words.insert(wordOf(static_cast<int>(t), n));
        return words;
    }

    /// Opens the tabs; false when one did not load.
    bool open()
    {
        for (int t = 0; t < _options.tabs; ++t)
        {
            auto tab = std::make_unique<Tab>();
            if (!tab->page.connected())
                return false;
            tab->page.handshake("file://" + _path, static_cast<unsigned>(1000 + _index));
            if (!tab->page.waitForMessage("status:", std::chrono::seconds(60)))
                return false;
            tab->page.clearReceived();
            tab->page.send("clientzoom tilepixelwidth=256 tilepixelheight=256 "
                           "tiletwipwidth=3840 tiletwipheight=3840");
            tab->page.send("clientvisiblearea x=0 y=0 width=11520 height=7680");
            tab->page.send(kittest::blockTileCombine(0, Across, Down));
            _tabs.push_back(std::move(tab));
        }
        return true;
    }

    /// Types until `end`, saving on the way, and saves once more after the last word.
    void type(Clock::time_point end, Figures& figures)
    {
        const auto keyEvery = std::chrono::milliseconds(_options.keyMs);
        const auto saveEvery = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(_options.saveSeconds));
        // Each tab starts at its own time, so that the keys of a document come evenly.
        for (std::size_t t = 0; t < _tabs.size(); ++t)
            _tabs[t]->nextKey = Clock::now() + keyEvery * t / _tabs.size();
        auto nextSave = Clock::now() + saveEvery;
        while (Clock::now() < end)
        {
            const auto now = Clock::now();
            for (std::size_t t = 0; t < _tabs.size(); ++t)
            {
                Tab& tab = *_tabs[t];
                if (now >= tab.nextKey)
                {
                    typeWord(tab, static_cast<int>(t), figures);
                    tab.nextKey += keyEvery;
                }
            }
            if (now >= nextSave && !_saving)
            {
                startSave();
                nextSave = now + saveEvery;
            }
            if (!drain(figures))
            {
                auto next = _saving ? end : std::min(end, nextSave);
                for (const std::unique_ptr<Tab>& tab : _tabs)
                    next = std::min(next, tab->nextKey);
                waitForPackets(next - Clock::now());
            }
        }
        finishSave(figures);
        startSave();
        finishSave(figures);
    }

    /// Saves `times` times without typing; the median milliseconds, 0 when one failed.
    double timedSaves(int times, Figures& figures)
    {
        std::vector<double> taken;
        for (int i = 0; i < times; ++i)
        {
            const std::size_t before = figures.saves.size();
            startSave();
            finishSave(figures);
            if (figures.saves.size() == before)
                return 0;
            taken.push_back(figures.saves.back().second);
            figures.saves.pop_back();
        }
        return quantile(taken, 0.5);
    }

    /// Closes every tab.
    void close() { _tabs.clear(); }

private:
    struct Tab
    {
        LoadTab page;
        Clock::time_point nextKey;
        /// When the key being timed was sent; none when no key is timed.
        std::optional<Clock::time_point> keySent;
        bool invalidated = false;
        int words = 0;
        /// The first twip row the tab shows.
        long long top = 0;
    };

    std::string wordOf(int t, int n) const
    {
        return "d" + std::to_string(_index) + "t" + std::to_string(t) + "w" + std::to_string(n);
    }

    void typeWord(Tab& tab, int t, Figures& figures)
    {
        // A marked word, found again in the saved file; now and then a new paragraph.
        const std::string word = wordOf(t, tab.words);
        _wordCounts[static_cast<std::size_t>(t)] = tab.words + 1;
        if (!tab.keySent)
        {
            tab.keySent = Clock::now();
            tab.invalidated = false;
        }
        // Blank first: the first word lands at the end of the letter's last line.
        tab.page.send("textinput id=0 text=%20" + word);
        ++_edits;
        ++figures.edits;
        if (++tab.words % 8 == 0)
        {
            tab.page.send("key type=input char=13 key=1280");
            tab.page.send("key type=up char=13 key=1280");
            ++_edits;
            ++figures.edits;
        }
    }

    /// Sleeps until a tab has something to read, for at most `most` (rounded up to whole
    /// milliseconds): a tab's reading adds no nap to a latency.
    void waitForPackets(Clock::duration most)
    {
        std::vector<pollfd> fds;
        for (const std::unique_ptr<Tab>& tab : _tabs)
            fds.push_back(pollfd{tab->page.fd(), POLLIN, 0});
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(most).count();
        fakeSocketPoll(fds.data(), static_cast<int>(fds.size()),
                       static_cast<int>(std::clamp<long long>(ms, 0, 1000)));
    }

    /// Reads what came for every tab; whether anything did.
    bool drain(Figures& figures)
    {
        bool any = false;
        for (std::size_t t = 0; t < _tabs.size(); ++t)
        {
            Tab& tab = *_tabs[t];
            std::string wids;
            while (std::optional<std::string> packet = tab.page.next())
            {
                any = true;
                const auto now = Clock::now();
                if (packet->starts_with("invalidatetiles:"))
                {
                    if (tab.keySent && !tab.invalidated)
                    {
                        tab.invalidated = true;
                        const std::lock_guard<std::mutex> lock(figures.mutex);
                        figures.toInvalidation.push_back(Ms(now - *tab.keySent).count());
                    }
                }
                else if (packet->starts_with("tile:") || packet->starts_with("delta:"))
                {
                    if (tab.keySent && tab.invalidated)
                    {
                        const std::lock_guard<std::mutex> lock(figures.mutex);
                        figures.toTile.push_back(Ms(now - *tab.keySent).count());
                        tab.keySent.reset();
                    }
                    const std::size_t at = packet->find(" wid=");
                    if (at != std::string::npos)
                    {
                        wids += wids.empty() ? "" : ",";
                        wids +=
                            packet->substr(at + 5, packet->find_first_of(" \n", at + 5) - at - 5);
                    }
                }
                else if (packet->starts_with("invalidatecursor:"))
                    follow(tab, *packet);
                else if (t == 0 && _saving && packet->starts_with("kemocommandresult:") &&
                         packet->find("\".kemo:Save\"") != std::string::npos)
                {
                    _saving = false;
                    const std::lock_guard<std::mutex> lock(figures.mutex);
                    if (packet->find("\"success\":true") != std::string::npos)
                        figures.saves.emplace_back(_edits, Ms(now - _saveSent).count());
                    else
                        ++figures.failedSaves;
                }
            }
            if (!wids.empty())
                tab.page.send("tileprocessed wids=" + wids);
        }
        return any;
    }

    /// Scrolls the tab to its cursor when it went out of sight, as the page does.
    static void follow(Tab& tab, const std::string& message)
    {
        const std::size_t at = message.find("\"rectangle\":\"");
        if (at == std::string::npos)
            return;
        const std::size_t comma = message.find(',', at);
        if (comma == std::string::npos)
            return;
        const long long y = std::atoll(message.c_str() + comma + 1);
        if (y >= tab.top && y + Tile / 4 < tab.top + Down * Tile)
            return;
        tab.top = areaTopFor(y);
        tab.page.send("clientvisiblearea x=0 y=" + std::to_string(tab.top) +
                      " width=11520 height=7680");
        tab.page.send(
            kittest::blockTileCombine(0, Across, Down, {}, static_cast<int>(tab.top / Tile)));
    }

    void startSave()
    {
        _saving = true;
        _saveSent = Clock::now();
        _tabs.front()->page.send("save dontTerminateEdit=1 dontSaveIfUnmodified=0");
    }

    /// Waits for the save under way, reading on.
    void finishSave(Figures& figures)
    {
        const auto giveUp = Clock::now() + std::chrono::seconds(120);
        while (_saving && Clock::now() < giveUp)
            if (!drain(figures))
                waitForPackets(std::chrono::milliseconds(10));
        if (_saving)
        {
            ++figures.failures;
            _saving = false;
        }
    }

    int _index;
    const Options& _options;
    std::string _path;
    std::vector<std::unique_ptr<Tab>> _tabs;
    std::vector<int> _wordCounts;
    std::size_t _edits = 0;
    bool _saving = false;
    Clock::time_point _saveSent;
};

bool brokerTableEmpty()
{
    ZIRAWSD::wakePrisonerPoll();
    MutexLock lock(DocBrokersLock);
    return DocBrokers.empty();
}

/// What the brokers' tile caches hold, each read on its broker's own thread.
struct CacheFill
{
    /// The bytes each cache counts for its tiles (their buffers' capacity and a fixed overhead
    /// for each entry), and the limits of those counts.
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> limits{0};
    std::atomic<std::uint64_t> tiles{0};
    /// The tiles the brokers asked their kits to render so far.
    std::atomic<std::uint64_t> rendered{0};
    /// Caches at their limit: a full cache trims itself to three quarters of it.
    std::atomic<int> full{0};
    std::atomic<int> answered{0};
};

/// Asks every broker how full its tile cache is; the answers come on the brokers' threads.
std::shared_ptr<CacheFill> askCacheFill()
{
    auto fill = std::make_shared<CacheFill>();
    MutexLock lock(DocBrokersLock);
    for (const auto& entry : DocBrokers)
    {
        const std::weak_ptr<DocumentBroker> weak = entry.second;
        entry.second->addCallback(
            [weak, fill]
            {
                const std::shared_ptr<DocumentBroker> broker = weak.lock();
                const TileCache* cache = broker ? broker->getTileCache() : nullptr;
                if (cache)
                {
                    fill->bytes += cache->getCacheSize();
                    fill->tiles += cache->getTileCount();
                    fill->rendered += broker->getTiles().getRenderedTileCount();
                    fill->limits += cache->getMaxCacheSize();
                    if (cache->getCacheSize() * 4 >= cache->getMaxCacheSize() * 3)
                        ++fill->full;
                }
                ++fill->answered;
            });
    }
    return fill;
}

/// What the kits' delta caches (the last tile of each position, for deltas) hold, read on the
/// engine thread, which runs every kit.
struct DeltaFill
{
    std::uint64_t entries = 0;
    std::uint64_t maxEntries = 0;
    /// The bytes the entries' packed rows take.
    std::uint64_t rowBytes = 0;
    int kits = 0;
    std::atomic<bool> answered{false};
};

void readDeltaCaches(int /*type*/, const char* /*payload*/, void* data)
{
    const std::unique_ptr<std::shared_ptr<DeltaFill>> holder(
        static_cast<std::shared_ptr<DeltaFill>*>(data));
    DeltaFill& fill = **holder;
    for (const std::shared_ptr<KitSocketPoll>& poll : KitSocketPoll::getLivePollsForTest())
        if (const std::shared_ptr<Document>& document = poll->getDocument())
        {
            DeltaGenerator& deltas = document->getDeltaGenerator();
            fill.entries += deltas.getEntryCount();
            fill.maxEntries += deltas.getMaxEntries();
            fill.rowBytes += deltas.getCachedRowBytesForTest();
            ++fill.kits;
        }
    fill.answered = true;
}

/// Asks the engine thread how full the kits' delta caches are; the answer comes on it.
std::shared_ptr<DeltaFill> askDeltaFill()
{
    auto fill = std::make_shared<DeltaFill>();
    auto* holder = new std::shared_ptr<DeltaFill>(fill);
    if (!KitSocketPoll::pushToMainThread(readDeltaCaches, KIT_CALLBACK_INVALIDATE_TILES, nullptr,
                                         holder))
        readDeltaCaches(0, nullptr, holder);
    return fill;
}

/// The bytes a block of `size` takes in the C library's heap: its size word, rounded up to 16.
constexpr std::size_t heapBlock(std::size_t size)
{
    return std::max<std::size_t>(32, (size + sizeof(std::size_t) + 15) / 16 * 16);
}

/// The heap a delta cache entry takes besides its rows: the entry with its shared count (one
/// block) and its node in the cache's map (the next link, the location and the pointer, the
/// hash). The entry keeps every row's offset and hash, some 3.4 KB a tile, a tenth of what a
/// text tile's rows take: leaving it out counted the cache's fill as growth.
constexpr std::size_t deltaEntryBytes()
{
    return heapBlock(sizeof(DeltaGenerator::DeltaData) + 2 * sizeof(void*)) +
           heapBlock(sizeof(void*) + sizeof(TileLocation) +
                     sizeof(std::shared_ptr<DeltaGenerator::DeltaData>) + sizeof(std::size_t));
}

/// The caches that fill up to their limits while people type, read at one moment.
struct Caches
{
    std::shared_ptr<CacheFill> tiles;
    std::shared_ptr<DeltaFill> deltas;

    /// The heap the delta caches take: the entries and their rows.
    double deltaBytes() const
    {
        return double(deltas->rowBytes) + double(deltas->entries) * double(deltaEntryBytes());
    }
    /// The bytes both count; they fill up to their bounds, so their growth is no leak.
    double bytes() const { return double(tiles->bytes.load()) + deltaBytes(); }
};

/// Reads both caches of every document, waiting (at most 10 s) for the answers; null members
/// when they did not come.
Caches readCaches(int documents)
{
    Caches caches{askCacheFill(), askDeltaFill()};
    if (!testsupport::waitFor(
            [&] { return caches.tiles->answered >= documents && caches.deltas->answered; },
            std::chrono::seconds(10)))
        return Caches{};
    return caches;
}

/// What the typing has grown from one set of readings to a later one, per thousand edits (0
/// over a window without edits).
struct Growth
{
    double kiloEdits = 0;
    /// Bytes per thousand edits: resident, heap in use, the free blocks the arenas keep.
    double resident = 0;
    double heap = 0;
    double free = 0;
    /// Whether both caches were read at both ends; what they and the benchmark's latency
    /// samples took over the window, in bytes.
    bool cachesRead = false;
    double caches = 0;
    double samples = 0;
    /// Bytes per thousand edits net of the caches' fill (and for resident memory of the
    /// samples): the bounded caches fill up to their limits, so that is no leak.
    double netResident = 0;
    double netHeap = 0;
};

/// The server's memory, its edits and its caches' fill at one moment of the typing.
struct Readings
{
    std::size_t edits = 0;
    std::size_t resident = 0;
    std::size_t heap = 0;
    std::size_t free = 0;
    std::size_t samples = 0;
    Caches caches;

    Growth growthTo(const Readings& later) const
    {
        Growth growth;
        growth.kiloEdits = double(later.edits - edits) / 1000.0;
        const auto perKiloEdit = [&](double bytes)
        { return growth.kiloEdits > 0 ? bytes / growth.kiloEdits : 0; };
        growth.resident = perKiloEdit(double(later.resident) - double(resident));
        growth.heap = perKiloEdit(double(later.heap) - double(heap));
        growth.free = perKiloEdit(double(later.free) - double(free));
        // The latency samples' room was taken before the run, but its pages become resident as
        // the samples fill it: the benchmark's own growth, left out of the server's.
        growth.samples = double(later.samples - samples) * double(sizeof(double));
        growth.cachesRead = caches.tiles && later.caches.tiles;
        if (growth.cachesRead)
        {
            growth.caches = later.caches.bytes() - caches.bytes();
            growth.netResident = perKiloEdit(double(later.resident) - double(resident) -
                                             growth.caches - growth.samples);
            growth.netHeap = perKiloEdit(double(later.heap) - double(heap) - growth.caches);
        }
        return growth;
    }
};

Readings takeReadings(Figures& figures, int documents)
{
    Readings readings;
    readings.edits = figures.edits.load();
    // The kit hands the arenas' free pages back every 10 s: between two trims the resident
    // figure also holds the pages freed since the last one, a saw-tooth of megabytes that is not
    // growth. Read right after a trim, every reading stands at the same point of it.
    malloc_trim(0);
    readings.resident = residentBytes();
    readings.heap = BenchSupport::heapInUse();
    readings.free = mallinfo2().fordblks;
    readings.samples = latencySamples(figures);
    readings.caches = readCaches(documents);
    return readings;
}

/// The marked words of `words` that `path` does not hold exactly once.
std::size_t wordsAmiss(const std::string& path, const std::set<std::string>& words)
{
    std::ifstream in(path);
    std::map<std::string, int> seen;
    for (std::string token; in >> token;)
        if (words.count(token) != 0)
            ++seen[token];
    std::size_t amiss = 0;
    for (const std::string& word : words)
        if (seen[word] != 1)
            ++amiss;
    return amiss;
}

} // namespace

int main(int argc, char** argv)
{
    // The text libraries allocate as in the program.
    ProcessEnvironment::restartWithTextLibrariesOnTheCAllocator(argv);
    Options options;
    if (!parseOptions(argc, argv, options))
        return 1;
    Log::setLevel("error");
    const std::string dir = testsupport::makeTempFolder("wholeserverloadbench");

    // The kit alone first: its engine is a kit of its own, gone before the server starts. The
    // document is open in as many views as the run has tabs on a document, so that the server's
    // figure is set against the same work in the kit, and the hops between are what differs;
    // once more in one view, the least a key costs. Its keys come back to back, and at the pace
    // at which one document's tabs type together.
    std::vector<double> tightLatencies =
        kitAloneKeyToTile(options.kitKeys, Clock::duration(0), options.tabs, letter());
    const auto documentPace = std::max<Clock::duration>(
        std::chrono::milliseconds(options.keyMs) / options.tabs, std::chrono::milliseconds(1));
    // At most 3 s of them.
    const int pacedKeys = std::max(
        1, std::min(options.kitKeys, static_cast<int>(std::chrono::seconds(3) / documentPace)));
    std::vector<double> kitLatencies =
        kitAloneKeyToTile(pacedKeys, documentPace, options.tabs, letter());
    std::vector<double> oneViewLatencies = kitAloneKeyToTile(pacedKeys, documentPace, 1, letter());
    // Once more on a document as the run's will be halfway through: a key costs the engine more
    // in a longer document, the documents grow steadily, and so the run's middle key meets one
    // of that size.
    std::vector<double> halfwayKitLatencies =
        kitAloneKeyToTile(pacedKeys, documentPace, options.tabs, halfwayText(options));
    const double halfwayKitMedian = quantile(halfwayKitLatencies, 0.5);
    const double halfwayKitP99 = quantile(halfwayKitLatencies, 0.99);
    if (kitLatencies.empty() || tightLatencies.empty() || oneViewLatencies.empty() ||
        halfwayKitLatencies.empty())
    {
        std::fprintf(stderr, "The kit alone gave no tile for a key\n");
        return 1;
    }
    const double kitMedian = quantile(kitLatencies, 0.5);
    const double kitP99 = quantile(kitLatencies, 0.99);

    malloc_trim(0);
    const std::size_t rssBefore = residentBytes();
    wsdtest::ServerRunner runner;
    if (const std::optional<std::string> error = runner.start())
    {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    const std::size_t rssStarted = residentBytes();
    const std::size_t heapStarted = BenchSupport::heapInUse();
    const ResidentParts partsStarted = residentParts();
    const std::size_t freeStarted = mallinfo2().fordblks;

    // One document opened in one tab and closed again: what the process keeps from the first
    // document on (the engine's thread and its worker, what they set up) is not what the run
    // leaves behind.
    std::size_t rssPrimed = 0;
    std::size_t heapPrimed = 0;
    ResidentParts partsPrimed;
    {
        Options one = options;
        one.tabs = 1;
        LoadDocument first(dir, options.documents + 1, one);
        const bool opened = first.open();
        first.close();
        if (opened && testsupport::waitFor(brokerTableEmpty, std::chrono::seconds(120)))
        {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            rssPrimed = residentBytes();
            heapPrimed = BenchSupport::heapInUse();
            partsPrimed = residentParts();
        }
    }

    int status = 0;
    Figures figures;
    // Room for every key's latencies up front: their growth is the benchmark's, not the server's.
    const auto keys = static_cast<std::size_t>(options.documents * options.tabs *
                                               (options.seconds * 1000 / options.keyMs + 1));
    figures.toInvalidation.reserve(keys);
    figures.toTile.reserve(keys);
    std::vector<std::unique_ptr<LoadDocument>> documents;
    for (int d = 0; d < options.documents; ++d)
        documents.push_back(std::make_unique<LoadDocument>(dir, d, options));

    // Every document on its own thread: opening, typing, saving.
    const auto started = Clock::now();
    const auto end = started + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(options.seconds));
    std::size_t rssOpened = 0;
    Readings warm;
    // How busy each thread was from the first quarter on: a key waits on the busiest.
    std::map<std::string, ThreadTime> threadsWarm;
    Clock::time_point threadsWarmAt;
    std::vector<std::thread> threads;
    for (const std::unique_ptr<LoadDocument>& document : documents)
        threads.emplace_back(
            [&, doc = document.get()]
            {
                if (!doc->open())
                {
                    ++figures.failures;
                    return;
                }
                ++figures.loaded;
                doc->type(end, figures);
            });

    // Resident memory once every document is open, after the first quarter of the run and once
    // every broker's tile cache reached its limit (asked every second), then at the end of the
    // typing.
    std::size_t rssPeak = 0;
    const auto warmAt = started + (end - started) / 4;
    Readings full;
    double fullAtSeconds = 0;
    std::shared_ptr<CacheFill> fill;
    auto nextFillQuestion = started;
    while (Clock::now() < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rssPeak = std::max(rssPeak, residentBytes());
        if (rssOpened == 0 && figures.loaded == options.documents)
            rssOpened = residentBytes();
        if (warm.resident == 0 && Clock::now() >= warmAt)
        {
            warm = takeReadings(figures, options.documents);
            threadsWarm = threadTimes();
            threadsWarmAt = Clock::now();
        }
        if (full.resident == 0 && fill && fill->answered == options.documents &&
            fill->full == options.documents)
        {
            // A full cache still grows to its limit before it trims: its fill is read too.
            full = takeReadings(figures, options.documents);
            fullAtSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        }
        if (full.resident == 0 && figures.loaded == options.documents &&
            Clock::now() >= nextFillQuestion)
        {
            fill = askCacheFill();
            nextFillQuestion = Clock::now() + std::chrono::seconds(1);
        }
    }
    const std::map<std::string, ThreadTime> threadsTyped = threadTimes();
    const double threadSeconds =
        std::chrono::duration<double>(Clock::now() - threadsWarmAt).count();
    for (std::thread& thread : threads)
        thread.join();
    const double typedSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    // The memory and how full the caches were at the end of the typing.
    const Readings typed = takeReadings(figures, options.documents);
    const int layoutsTyped = kittest::engine().keptLayoutCount();
    const std::size_t edits = typed.edits;

    // Saves of the typed document beside a fresh one of the same size (its saved file opened
    // anew): what the history costs a save.
    double typedSave = 0;
    double freshSave = 0;
    std::size_t freshBytes = 0;
    if (figures.failures == 0 && !documents.empty())
    {
        typedSave = documents.front()->timedSaves(7, figures);
        LoadDocument single(dir, options.documents, options);
        std::filesystem::copy_file(documents.front()->path(), single.path(),
                                   std::filesystem::copy_options::overwrite_existing);
        freshBytes = std::filesystem::file_size(single.path());
        if (single.open())
            freshSave = single.timedSaves(7, figures);
        single.close();
    }

    // Every tab closes; the documents go.
    const auto closing = Clock::now();
    for (const std::unique_ptr<LoadDocument>& document : documents)
        document->close();
    const bool closed = testsupport::waitFor(brokerTableEmpty, std::chrono::seconds(120));
    const double closeMs = Ms(Clock::now() - closing).count();
    // The kits' threads end a moment after their brokers left the table.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t rssClosed = residentBytes();
    const std::size_t heapClosed = BenchSupport::heapInUse();
    const ResidentParts partsClosed = residentParts();
    const std::size_t freeClosed = mallinfo2().fordblks;
    // What the allocator still keeps of what was freed, handed back.
    malloc_trim(0);
    const std::size_t rssTrimmed = residentBytes();
    const int layoutsClosed = kittest::engine().keptLayoutCount();

    std::size_t amiss = 0;
    std::size_t savedBytes = 0;
    for (const std::unique_ptr<LoadDocument>& document : documents)
    {
        amiss += wordsAmiss(document->path(), document->words());
        savedBytes += std::filesystem::file_size(document->path());
    }

    std::vector<double> saveTimes;
    for (const auto& save : figures.saves)
        saveTimes.push_back(save.second);
    std::sort(saveTimes.begin(), saveTimes.end());
    const int docs = options.documents;
    const double perDocSaved = double(savedBytes) / docs;
    // A document's growth over its own edits: all documents' growth over all their edits.
    const Growth growth = warm.growthTo(typed);

    std::printf(
        "%d documents x %d tabs, a word every %d ms per tab for %.0f s, saves every %.0f s\n", docs,
        options.tabs, options.keyMs, options.seconds, options.saveSeconds);
    std::printf("  edits                       %zu (%.0f per second), %zu words amiss in the saved "
                "files\n",
                edits, double(edits) / typedSeconds, amiss);
    std::printf("  key to invalidatetiles:     median %.2f ms, p99 %.2f ms (%zu keys)\n",
                quantile(figures.toInvalidation, 0.5), quantile(figures.toInvalidation, 0.99),
                figures.toInvalidation.size());
    std::printf("  key to new tile             median %.2f ms, p99 %.2f ms (%zu keys)\n",
                quantile(figures.toTile, 0.5), quantile(figures.toTile, 0.99),
                figures.toTile.size());
    std::printf("  same key, kit alone         median %.2f ms, p99 %.2f ms (%zu keys, one every "
                "%.1f ms, %d views); back to back median %.2f ms (%zu keys); in one view "
                "median %.2f ms\n",
                kitMedian, kitP99, kitLatencies.size(), Ms(documentPace).count(), options.tabs,
                quantile(tightLatencies, 0.5), tightLatencies.size(),
                quantile(oneViewLatencies, 0.5));
    std::printf("  kit alone, halfway document median %.2f ms, p99 %.2f ms (%zu keys, a document "
                "as the run's were halfway, at the same pace and views)\n",
                halfwayKitMedian, halfwayKitP99, halfwayKitLatencies.size());
    if (!threadsWarm.empty())
        std::printf("  busiest threads             %s (of their time from the first quarter on)\n",
                    busiestThreads(threadsWarm, threadsTyped, threadSeconds, 4).c_str());
    std::printf("  saves                       %zu, %zu failed, median %.1f ms, longest %.1f ms\n",
                figures.saves.size(), figures.failedSaves, quantile(saveTimes, 0.5),
                saveTimes.empty() ? 0.0 : saveTimes.back());
    std::printf("  save after the run's edits  %.2f ms; of a fresh document of its size (%zu B) "
                "%.2f ms\n",
                typedSave, freshBytes, freshSave);
    std::printf("  resident                    before %.1f MiB, server up %.1f MiB, documents "
                "open %.1f MiB, warm %.1f MiB, typed %.1f MiB, peak %.1f MiB\n",
                mib(double(rssBefore)), mib(double(rssStarted)), mib(double(rssOpened)),
                mib(double(warm.resident)), mib(double(typed.resident)), mib(double(rssPeak)));
    std::printf("  resident per document       %.2f MiB; growth %.1f KiB per thousand edits "
                "from the first quarter on (saved document %.1f KiB)\n",
                mib((double(typed.resident) - double(rssStarted)) / docs), growth.resident / 1024.0,
                perDocSaved / 1024.0);
    // The caches fill up to their limits while people type: a run that ends before they are full
    // measures their fill, not what typing adds once they are.
    // The growth of the bounded caches over the window the growth above is measured in, taken
    // off it (`Growth::netResident`): what is left is what typing adds beside their fill.
    if (growth.cachesRead)
    {
        const CacheFill& tiles = *typed.caches.tiles;
        const DeltaFill& deltas = *typed.caches.deltas;
        const Caches& cachesWarm = warm.caches;
        std::printf("  tile caches of the brokers  %.1f of %.1f MiB (%llu tiles) at the end of the "
                    "typing, %.1f MiB at the first quarter; %.2f tiles asked of the kits per "
                    "edit from then on\n",
                    mib(double(tiles.bytes.load())), mib(double(tiles.limits.load())),
                    static_cast<unsigned long long>(tiles.tiles.load()),
                    mib(double(cachesWarm.tiles->bytes.load())),
                    edits > warm.edits
                        ? double(tiles.rendered.load() - cachesWarm.tiles->rendered.load()) /
                              double(edits - warm.edits)
                        : 0.0);
        // An entry's rows take at most a raw tile's bytes (and the rows' read-ahead).
        constexpr double rawTile =
            4.0 * DeltaGenerator::MaxDeltaSide * DeltaGenerator::MaxDeltaSide;
        std::printf("  delta caches of the kits    %llu of %llu entries, %.1f MiB of rows (a raw "
                    "tile each: %.1f MiB) at the end of the typing, in %d kits; %llu entries, "
                    "%.1f MiB at the first quarter\n",
                    static_cast<unsigned long long>(deltas.entries),
                    static_cast<unsigned long long>(deltas.maxEntries),
                    mib(double(deltas.rowBytes)), mib(rawTile * double(deltas.maxEntries)),
                    deltas.kits, static_cast<unsigned long long>(cachesWarm.deltas->entries),
                    mib(double(cachesWarm.deltas->rowBytes)));
        std::printf("  growth net of their fill    %.1f KiB per thousand edits from the first "
                    "quarter on: resident %+.2f MiB less the tile caches' %+.2f MiB and the delta "
                    "caches' %+.2f MiB (rows %+.2f MiB, entries of %zu B each) and the "
                    "benchmark's latency samples' %+.1f KiB; heap %.1f KiB per thousand edits "
                    "net\n",
                    growth.netResident / 1024.0,
                    mib(double(typed.resident) - double(warm.resident)),
                    mib(double(tiles.bytes.load()) - double(cachesWarm.tiles->bytes.load())),
                    mib(typed.caches.deltaBytes() - cachesWarm.deltaBytes()),
                    mib(double(deltas.rowBytes) - double(cachesWarm.deltas->rowBytes)),
                    deltaEntryBytes(), growth.samples / 1024.0, growth.netHeap / 1024.0);
    }
    else
        std::printf("  caches                      not read: the brokers or the engine thread did "
                    "not answer\n");
    if (full.resident != 0 && edits > full.edits)
    {
        const Growth fullGrowth = full.growthTo(typed);
        std::printf("  growth once they were full  %.1f KiB per thousand edits (%.2fx the saved "
                    "document), from %.0f s on, over %zu edits\n",
                    fullGrowth.resident / 1024.0,
                    perDocSaved > 0 ? std::max(fullGrowth.resident, 1.0) / perDocSaved : 0,
                    fullAtSeconds, edits - full.edits);
        if (growth.cachesRead && fullGrowth.cachesRead)
        {
            std::printf("    net of the caches         %.1f KiB per thousand edits (caches %+.2f "
                        "MiB, latency samples %+.1f KiB); heap %.1f KiB per thousand edits net, "
                        "free in the arenas %.1f KiB per thousand edits\n",
                        fullGrowth.netResident / 1024.0, mib(fullGrowth.caches),
                        fullGrowth.samples / 1024.0, fullGrowth.netHeap / 1024.0,
                        fullGrowth.free / 1024.0);
        }
    }
    else
        std::printf("  growth once they were full  not measured: they did not reach their limits "
                    "in this run, so the growth above is their fill\n");
    std::printf("  close                       %.1f ms%s; resident after %.1f MiB (%+.1f MiB "
                "over the server before any document)\n",
                closeMs, closed ? "" : " (NOT every document went)", mib(double(rssClosed)),
                mib(double(rssClosed) - double(rssStarted)));
    if (rssPrimed != 0)
        std::printf(
            "  after close, over a first   %+.1f MiB resident, %+.1f MiB heap in use over the "
            "server once one document had opened and closed before the run (%+.1f MiB, "
            "%+.1f MiB heap, over the started server; new threads then: %s)\n",
            mib(double(rssClosed) - double(rssPrimed)),
            mib(double(heapClosed) - double(heapPrimed)),
            mib(double(rssPrimed) - double(rssStarted)),
            mib(double(heapPrimed) - double(heapStarted)),
            added(partsStarted.threadNames, partsPrimed.threadNames).c_str());
    std::printf("  after close, by mapping     main heap %+.1f MiB, other anonymous (arenas, "
                "stacks, large blocks) %+.1f MiB, files %+.1f MiB; threads %d -> %d (new: %s); "
                "free in the arenas %.1f -> %.1f MiB; a malloc_trim then %+.1f MiB\n",
                mib(double(partsClosed.heap) - double(partsStarted.heap)),
                mib(double(partsClosed.anonymous) - double(partsStarted.anonymous)),
                mib(double(partsClosed.files) - double(partsStarted.files)), partsStarted.threads,
                partsClosed.threads,
                added(partsStarted.threadNames, partsClosed.threadNames).c_str(),
                mib(double(freeStarted)), mib(double(freeClosed)),
                mib(double(rssTrimmed) - double(rssClosed)));
    // What the owners hold, beside what the allocator keeps resident for them.
    std::printf("  heap in use                 server up %.1f MiB, warm %.1f MiB, typed %.1f MiB "
                "(growth %.1f KiB per thousand edits), every document closed %.1f MiB\n",
                mib(double(heapStarted)), mib(double(warm.heap)), mib(double(typed.heap)),
                growth.heap / 1024.0, mib(double(heapClosed)));
    // Freed blocks the arenas keep, mostly resident: the part of the resident growth that no
    // owner holds.
    std::printf("  free in the arenas          warm %.1f MiB, typed %.1f MiB (growth %.1f KiB per "
                "thousand edits)\n",
                mib(double(warm.free)), mib(double(typed.free)), growth.free / 1024.0);
    // The engine keeps two text layouts for each open document, none once the last has gone.
    std::printf("  engine's kept text layouts  %d at the end of the typing (at most %d), %d after "
                "every document closed (at most 0)\n",
                layoutsTyped, 2 * options.documents, layoutsClosed);

    if (figures.failures != 0 || amiss != 0 || !closed || figures.failedSaves != 0)
    {
        std::fprintf(stderr,
                     "The load run failed: %d failures, %zu words amiss, %zu failed saves\n",
                     figures.failures.load(), amiss, figures.failedSaves);
        status = 1;
    }

    BenchSupport::printTitle("goals");
    // A run too short for a growth row has none to hold against the goal: the row is left out
    // rather than read as NOT MET. The growth itself: until the bounded caches are full, what
    // typing adds is mostly their fill, so the whole growth counts only once they were full
    // (with 1000 edits to go); net of their fill it counts over at least 1000 edits of each
    // document, or the costs a document pays once are spread over too few edits (the short
    // default run types about 450 a document from the first quarter on).
    constexpr std::size_t EditsToGo = 1000;
    if (full.resident != 0 && edits >= full.edits + EditsToGo)
        BenchSupport::reportGoal(
            "resident growth per 1000 edits once the caches were full / saved document",
            perDocSaved > 0 ? std::max(full.growthTo(typed).resident, 1.0) / perDocSaved : 0,
            BenchSupport::Goal::AtMost, 1.0);
    else
        std::printf("  resident growth row left out: the caches were not full with %zu edits to "
                    "go in this %.0f s run, so its growth is their fill\n",
                    EditsToGo, options.seconds);
    const double editsPerDocument = double(edits - warm.edits) / docs;
    if (editsPerDocument >= double(EditsToGo))
        BenchSupport::reportGoal(
            "resident growth per 1000 edits net of the caches' fill / saved document",
            perDocSaved > 0 && growth.cachesRead ? std::max(growth.netResident, 1.0) / perDocSaved
                                                 : 0,
            BenchSupport::Goal::AtMost, 1.0);
    else
        std::printf("  net growth row left out: %.0f edits a document from the first quarter on, "
                    "fewer than %zu (run longer, say --documents=10 --tabs=5 --seconds=300)\n",
                    editsPerDocument, EditsToGo);
    BenchSupport::reportGoal("key to new tile, whole server / kit alone in as many views (median)",
                             kitMedian > 0 ? quantile(figures.toTile, 0.5) / kitMedian : 0,
                             BenchSupport::Goal::AtMost, 1.5);
    BenchSupport::reportGoal(
        "key to new tile, whole server / kit alone on the halfway document (median)",
        halfwayKitMedian > 0 ? quantile(figures.toTile, 0.5) / halfwayKitMedian : 0,
        BenchSupport::Goal::AtMost, 1.5);
    BenchSupport::reportGoal(
        "key to new tile, whole server / kit alone on the halfway document (p99)",
        halfwayKitP99 > 0 ? quantile(figures.toTile, 0.99) / halfwayKitP99 : 0,
        BenchSupport::Goal::AtMost, 3.0);
    BenchSupport::reportGoal("save after typing / save of a fresh document of its size",
                             freshSave > 0 ? typedSave / freshSave : 0, BenchSupport::Goal::AtMost,
                             1.5);

    if (!runner.stop())
        status = 1;
    std::filesystem::remove_all(dir);
    return status;
}
