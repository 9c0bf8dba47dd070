// What the screen benchmarks share: each program measured runs on a virtual display of its own
// (a fresh Xvfb, so that no window covers another and each has the keyboard's focus), keys come
// from the display's test extension as from a keyboard, and what the user sees is read back
// with XGetImage. Beside the desktop program run two baselines of this folder: the native
// editor's text view (baseline_TextView) and a text area in a web view set up as the shell's are
// (baseline_TextArea). Each program gets the same sample text, a folder of its own for its data
// and settings, and its processes' group; memory is the PSS of the program and every process
// under it.
//
// Header-only, single-threaded: each screen benchmark includes it once.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ScreenSupport
{

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// The sample document every program opens: a few lines of plain text, with no line break at
/// its end, so that its end is the end of its last line in every program.
inline const char* sampleText()
{
    return "Hello world, this is the sample text.\n"
           "A second line of the sample, for the page to lay out.\n"
           "And a third.";
}

/// Milliseconds of a duration, as a double.
inline double msOf(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

/// The `fraction` quantile (0.5 the median) of `values` by nearest rank; 0 when empty.
inline double quantile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(fraction * double(values.size()) + 0.5);
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

/// The value of `--name=` among the arguments, `fallback` when absent or not a positive number.
inline int intArgument(int argc, char** argv, const std::string& name, int fallback)
{
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
        {
            const int value = std::atoi(argv[i] + prefix.size());
            return value > 0 ? value : fallback;
        }
    return fallback;
}

/// The folder of the running program, ending in '/'.
inline std::string ownFolder()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("./") : self.parent_path().string() + "/";
}

/// Ends a process this program started, and the group it leads: asked first, then killed.
inline void endProcess(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    const Clock::time_point deadline = Clock::now() + 5s;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0)
    {
        if (Clock::now() > deadline)
        {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // What it left behind in its group (web processes whose parent went first).
    ::kill(-pid, SIGKILL);
}

/// Starts `argv` in a process group of its own with `environment` (the whole of it), its
/// output into `log`, the write end `displayFd` (when not -1) as its descriptor 3. The
/// process's id, or -1 with `error` set.
inline pid_t spawn(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, const std::string& log,
                   int displayFd, std::string& error)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (displayFd != -1)
        posix_spawn_file_actions_adddup2(&actions, displayFd, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
    {
        error = argv[0] + " did not start: " + std::strerror(failed);
        return -1;
    }
    return pid;
}

/// The environment of this process less the names in `dropped`, plus `added` ("NAME=value").
inline std::vector<std::string> environmentWith(const std::vector<std::string>& added,
                                                const std::vector<std::string>& dropped)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        const bool replaced =
            std::find(dropped.begin(), dropped.end(), name) != dropped.end() ||
            std::any_of(added.begin(), added.end(),
                        [&](const std::string& a) { return a.rfind(name + "=", 0) == 0; });
        if (!replaced)
            result.push_back(text);
    }
    result.insert(result.end(), added.begin(), added.end());
    return result;
}

/// The first error Xlib reported since the last call, 0 for none. (Xlib's default handler
/// ends the process: an image of a window that just went is an answer here, not a fault.)
inline int& lastXError()
{
    static int error = 0;
    return error;
}

inline int takeXError()
{
    const int error = lastXError();
    lastXError() = 0;
    return error;
}

/// A virtual display of its own: a fresh Xvfb on a number it picks and reports (-displayfd),
/// listening on its local socket only, ended with this object.
class VirtualDisplay
{
public:
    VirtualDisplay() = default;
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay()
    {
        if (_display != nullptr)
            XCloseDisplay(_display);
        endProcess(_server);
    }

    /// Starts the server and opens it; false with `error` saying why (no Xvfb, no test
    /// extension), the benchmark then skips.
    bool open(const std::string& log, std::string& error)
    {
        int ends[2];
        if (::pipe(ends) != 0)
        {
            error = "no pipe for the display's number";
            return false;
        }
        _server = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                         "-nolisten", "tcp", "-noreset"},
                        environmentWith({}, {}), log, ends[1], error);
        ::close(ends[1]);
        std::string number;
        pollfd ready{ends[0], POLLIN, 0};
        const Clock::time_point deadline = Clock::now() + 10s;
        while (_server > 0 && number.find('\n') == std::string::npos && Clock::now() < deadline)
        {
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char buffer[16];
            const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            number.append(buffer, std::size_t(got));
        }
        ::close(ends[0]);
        if (number.find('\n') == std::string::npos)
        {
            if (error.empty())
                error = "Xvfb gave no display within 10 s (is it installed? scripts/setup)";
            return false;
        }
        _name = ":" + number.substr(0, number.find('\n'));
        _display = XOpenDisplay(_name.c_str());
        if (_display == nullptr)
        {
            error = "the display " + _name + " did not open";
            return false;
        }
        XSetErrorHandler(+[](Display*, XErrorEvent* event)
                         {
                             if (lastXError() == 0)
                                 lastXError() = event->error_code;
                             return 0;
                         });
        int event = 0;
        int base = 0;
        int major = 0;
        int minor = 0;
        if (XTestQueryExtension(_display, &event, &base, &major, &minor) == 0)
        {
            error = "the display has no XTest extension";
            return false;
        }
        return true;
    }

    Display* display() const { return _display; }
    const std::string& name() const { return _name; }

    /// The largest viewable top-level window, 0 when there is none yet.
    Window largestWindow() const
    {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(_display, DefaultRootWindow(_display), &root, &parent, &children, &count) ==
            0)
            return 0;
        Window best = 0;
        long bestArea = 0;
        for (unsigned i = 0; i < count; ++i)
        {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(_display, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable || attributes.c_class != InputOutput)
                continue;
            const long area = long(attributes.width) * attributes.height;
            if (area > bestArea && attributes.width >= 200 && attributes.height >= 100)
            {
                best = children[i];
                bestArea = area;
            }
        }
        if (children != nullptr)
            XFree(children);
        takeXError();
        return best;
    }

    /// Presses and releases `key` as a keyboard would, with Control held when `control`;
    /// false when the display has no key for it.
    bool press(KeySym key, bool control = false) const
    {
        const KeyCode code = XKeysymToKeycode(_display, key);
        const KeyCode held = XKeysymToKeycode(_display, XK_Control_L);
        if (code == 0 || (control && held == 0))
            return false;
        if (control)
            XTestFakeKeyEvent(_display, held, True, 0);
        XTestFakeKeyEvent(_display, code, True, 0);
        XTestFakeKeyEvent(_display, code, False, 0);
        if (control)
            XTestFakeKeyEvent(_display, held, False, 0);
        XFlush(_display);
        return true;
    }

private:
    pid_t _server = -1;
    Display* _display = nullptr;
    std::string _name;
};

/// Whether a virtual display with the test extension can be had here; when not, says why
/// and that `benchmark` is skipped.
inline bool displayAvailable(const char* benchmark)
{
    VirtualDisplay probe;
    std::string error;
    if (probe.open("/dev/null", error))
        return true;
    std::printf("%s skipped: %s\n", benchmark, error.c_str());
    return false;
}

/// A part of a window, in its own coordinates.
struct Rect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

/// Pixels of a part of a window, row by row, each 0xRRGGBB.
struct Image
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

/// The part of `window` that lies on the screen, in the window's coordinates; empty when the
/// window is gone.
inline Rect visiblePart(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0 || takeXError() != 0)
        return {};
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    const int screenHeight = DisplayHeight(display, DefaultScreen(display));
    const int left = std::max(0, -attributes.x);
    const int top = std::max(0, -attributes.y);
    const int right = std::min(attributes.width, screenWidth - attributes.x);
    const int bottom = std::min(attributes.height, screenHeight - attributes.y);
    if (right <= left || bottom <= top)
        return {};
    return {left, top, right - left, bottom - top};
}

/// An image of `part` of `window` as the screen shows it; none when the window went.
inline std::optional<Image> grab(Display* display, Window window, const Rect& part)
{
    if (part.width <= 0 || part.height <= 0)
        return std::nullopt;
    XImage* image = XGetImage(display, window, part.x, part.y, unsigned(part.width),
                              unsigned(part.height), AllPlanes, ZPixmap);
    if (takeXError() != 0 || image == nullptr)
    {
        if (image != nullptr)
            XDestroyImage(image);
        return std::nullopt;
    }
    Image result{part.width, part.height, {}};
    result.pixels.resize(std::size_t(part.width) * std::size_t(part.height));
    for (int y = 0; y < part.height; ++y)
    {
        std::uint32_t* row = result.pixels.data() + std::size_t(y) * std::size_t(part.width);
        if (image->bits_per_pixel == 32)
            std::memcpy(row, image->data + std::ptrdiff_t(y) * image->bytes_per_line,
                        std::size_t(part.width) * 4);
        else
            for (int x = 0; x < part.width; ++x)
                row[x] = std::uint32_t(XGetPixel(image, x, y));
        for (int x = 0; x < part.width; ++x)
            row[x] &= 0xffffffU;
    }
    XDestroyImage(image);
    return result;
}

/// Pixels that change by themselves (a blinking caret, an animation): 1 where they do.
using PixelMask = std::vector<std::uint8_t>;

/// Marks in `mask` every pixel where `a` and `b` differ.
inline void maskChanges(PixelMask& mask, const Image& a, const Image& b)
{
    mask.resize(a.pixels.size(), 0);
    if (a.pixels.size() != b.pixels.size())
        return;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        if (a.pixels[i] != b.pixels[i])
            mask[i] = 1;
}

/// How many adjacent columns a change must span to be text: a caret, moved or blinking, spans
/// two or three, the narrowest glyph typed here more.
constexpr int TextColumns = 5;

/// Whether `now` differs from `before` as text does: outside `mask`, in at least TextColumns
/// adjacent columns.
inline bool textChanged(const Image& before, const Image& now, const PixelMask& mask)
{
    if (before.width != now.width || before.height != now.height)
        return true;
    int run = 0;
    for (int x = 0; x < now.width; ++x)
    {
        bool changed = false;
        for (int y = 0; y < now.height && !changed; ++y)
        {
            const std::size_t i = std::size_t(y) * std::size_t(now.width) + std::size_t(x);
            changed = before.pixels[i] != now.pixels[i] && (mask.empty() || mask[i] == 0);
        }
        run = changed ? run + 1 : 0;
        if (run >= TextColumns)
            return true;
    }
    return false;
}

/// Pixels outside `mask` where `a` and `b` differ.
inline std::size_t differingPixels(const Image& a, const Image& b, const PixelMask& mask)
{
    if (a.pixels.size() != b.pixels.size())
        return a.pixels.size() + b.pixels.size();
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        count += a.pixels[i] != b.pixels[i] && (mask.empty() || mask[i] == 0) ? 1 : 0;
    return count;
}

/// The longest stretch of `counts` whose entries reach `least`, gaps of up to `gap` entries
/// below it bridged, by the sum of its entries: [begin, end), empty when none reaches it.
inline std::pair<int, int> busiestRun(const std::vector<int>& counts, int least, int gap)
{
    std::pair<int, int> best{0, 0};
    long bestSum = 0;
    const int size = int(counts.size());
    for (int i = 0; i < size;)
    {
        if (counts[std::size_t(i)] < least)
        {
            ++i;
            continue;
        }
        const int begin = i;
        int end = i;
        long sum = 0;
        for (int missed = 0; i < size && missed <= gap; ++i)
        {
            if (counts[std::size_t(i)] >= least)
            {
                sum += counts[std::size_t(i)];
                end = i + 1;
                missed = 0;
            }
            else
                ++missed;
        }
        i = end;
        if (sum > bestSum)
        {
            best = {begin, end};
            bestSum = sum;
        }
    }
    return best;
}

/// The band of a line of text that changed between two images of the same part: the rows
/// where more changed than a caret moved or a scroll bar shown changes (a glyph does),
/// the busiest run of them, and in those the busiest run of changed columns, widened by a
/// margin. None when no text changed.
inline std::optional<Rect> changedBand(const Image& a, const Image& b)
{
    const auto changed = [&](int x, int y)
    {
        const std::size_t i = std::size_t(y) * std::size_t(a.width) + std::size_t(x);
        return a.pixels[i] != b.pixels[i];
    };
    std::vector<int> rows(std::size_t(a.height), 0);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            rows[std::size_t(y)] += changed(x, y) ? 1 : 0;
    const auto [top, bottom] = busiestRun(rows, 6, 2);
    if (top == bottom)
        return std::nullopt;
    std::vector<int> columns(std::size_t(a.width), 0);
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < a.width; ++x)
            columns[std::size_t(x)] += changed(x, y) ? 1 : 0;
    const auto [left, right] = busiestRun(columns, 1, 24);
    if (left == right)
        return std::nullopt;
    constexpr int Margin = 24;
    const int x = std::max(0, left - Margin);
    const int y = std::max(0, top - 4);
    return Rect{x, y, std::min(a.width, right + Margin) - x, std::min(a.height, bottom + 4) - y};
}

/// PSS of a process tree: the sum over the root and every process under it, the part of it
/// that is not mapped from files (a library's pages count less the more processes of the
/// machine map them, so that part moves with what else runs), and how many processes there
/// were and could not be read.
struct TreeMemory
{
    double mib = 0;
    double unfiledMib = 0;
    int processes = 0;
    int unreadable = 0;
};

inline TreeMemory treeMemory(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc"))
    {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // The parent is the second field after the command's closing parenthesis.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        children.emplace(parent, pid_t(std::stoi(name)));
    }
    TreeMemory memory;
    std::vector<pid_t> pending{root};
    while (!pending.empty())
    {
        const pid_t pid = pending.back();
        pending.pop_back();
        ++memory.processes;
        const auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it)
            pending.push_back(it->second);
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        bool read = false;
        while (std::getline(rollup, line))
        {
            const std::string name = line.substr(0, line.find(':') + 1);
            if (name == "Pss:")
            {
                memory.mib += std::stod(line.substr(name.size())) / 1024;
                read = true;
            }
            else if (name == "Pss_Anon:" || name == "Pss_Shmem:")
                memory.unfiledMib += std::stod(line.substr(name.size())) / 1024;
        }
        memory.unreadable += read ? 0 : 1;
    }
    return memory;
}

/// One of the programs measured.
struct ProgramKind
{
    std::string name;
    std::string path;
    std::vector<std::string> options = {};
};

/// The desktop program of this build, and the two baselines beside the benchmarks.
inline std::vector<ProgramKind> programKinds(const std::string& installFolder)
{
    return {{"Tarveldesk", installFolder + "/Tarveldesk"},
            {"native GtkTextView", ownFolder() + "baseline_TextView"},
            {"WebKitGTK textarea", ownFolder() + "baseline_TextArea"}};
}

/// The web baseline drawing its text into a canvas, as the editor page draws its tiles, its
/// views sharing one web process as the views of one of the shell's windows do.
inline ProgramKind canvasBaselineKind()
{
    return {"WebKitGTK canvas", ownFolder() + "baseline_TextArea", {"--canvas", "--one-process"}};
}

/// A program running on a display of its own, on copies of the sample text in a folder of its
/// own (its data, settings and caches there too), ended with this object.
class Program
{
public:
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { stop(); }

    /// Starts the display, then the program on `documents` copies of the sample; false with
    /// `error` when either did not start. `started` is when the program was spawned.
    bool start(const ProgramKind& kind, int documents, std::string& error)
    {
        char pattern[] = "/tmp/tvscreenbench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
        {
            error = "no temporary folder";
            return false;
        }
        _folder = pattern;
        if (!_screen.open(_folder + "/xvfb.log", error))
            return false;
        std::vector<std::string> argv{kind.path};
        argv.insert(argv.end(), kind.options.begin(), kind.options.end());
        for (int i = 0; i < documents; ++i)
        {
            const std::string file = _folder + "/sample" + std::to_string(i + 1) + ".txt";
            std::ofstream(file) << sampleText();
            argv.push_back(file);
        }
        const std::vector<std::string> environment = environmentWith(
            {"DISPLAY=" + _screen.name(), "GSETTINGS_BACKEND=memory",
             "XDG_CONFIG_HOME=" + _folder + "/config", "XDG_CACHE_HOME=" + _folder + "/cache",
             "XDG_DATA_HOME=" + _folder + "/share", "VADO_TEST_DATA_DIR=" + _folder + "/data",
             "VADO_LOGLEVEL=error"},
            {"WAYLAND_DISPLAY"});
        _started = Clock::now();
        _pid = spawn(argv, environment, _folder + "/program.log", -1, error);
        return _pid > 0;
    }

    /// Ends the program and removes its folder; the display goes with this object.
    void stop()
    {
        endProcess(_pid);
        _pid = -1;
        if (!_folder.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all(_folder, ignored);
            _folder.clear();
        }
    }

    /// Whether the program still runs.
    bool running() const
    {
        int status = 0;
        return _pid > 0 && ::waitpid(_pid, &status, WNOHANG) == 0;
    }

    /// The last lines of the program's output, for a failure's message.
    std::string logTail() const
    {
        std::ifstream log(_folder + "/program.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        std::string tail;
        for (std::size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i)
            tail += "    " + lines[i] + "\n";
        return tail;
    }

    /// Waits until the program's window is viewable; 0 when it did not come in `timeout`.
    Window waitForWindow(std::chrono::milliseconds timeout)
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (Clock::now() < deadline && running())
        {
            if (const Window found = _screen.largestWindow(); found != 0)
            {
                _window = found;
                return found;
            }
            std::this_thread::sleep_for(2ms);
        }
        return 0;
    }

    /// Gives the window the keyboard's focus (there is no window manager to do it).
    void focus() const
    {
        XSetInputFocus(_screen.display(), _window, RevertToParent, CurrentTime);
        XSync(_screen.display(), False);
        takeXError();
    }

    /// The whole visible window, or a part of it.
    std::optional<Image> grab() const
    {
        return ScreenSupport::grab(_screen.display(), _window,
                                   visiblePart(_screen.display(), _window));
    }
    std::optional<Image> grab(const Rect& part) const
    {
        return ScreenSupport::grab(_screen.display(), _window, part);
    }

    /// Waits until `part` of the window shows no text change for `quiet` in a row; false when
    /// it kept changing until `timeout`.
    bool waitForQuiet(const Rect& part, const PixelMask& mask, std::chrono::milliseconds quiet,
                      std::chrono::milliseconds timeout) const
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        std::optional<Image> last = grab(part);
        Clock::time_point since = Clock::now();
        while (last && Clock::now() < deadline)
        {
            std::this_thread::sleep_for(5ms);
            std::optional<Image> now = grab(part);
            if (!now)
                return false;
            if (textChanged(*last, *now, mask))
            {
                since = Clock::now();
                last = std::move(now);
            }
            else if (Clock::now() - since >= quiet)
                return true;
        }
        return false;
    }

    /// Waits until `part` of the window changes from `before` as text does; when it did,
    /// none when it did not in `timeout`. Polls as fast as the display answers, with a short
    /// pause so the program's own drawing is not starved.
    std::optional<Clock::time_point> waitForTextChange(const Rect& part, const Image& before,
                                                       const PixelMask& mask,
                                                       std::chrono::milliseconds timeout) const
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (Clock::now() < deadline)
        {
            const std::optional<Image> now = grab(part);
            const Clock::time_point at = Clock::now();
            if (!now)
                return std::nullopt;
            if (textChanged(before, *now, mask))
                return at;
            std::this_thread::sleep_for(200us);
        }
        return std::nullopt;
    }

    const VirtualDisplay& screen() const { return _screen; }
    pid_t pid() const { return _pid; }
    Window window() const { return _window; }
    Clock::time_point started() const { return _started; }

private:
    std::string _folder;
    VirtualDisplay _screen;
    pid_t _pid = -1;
    Window _window = 0;
    Clock::time_point _started;
};

/// Where a program shows its text, learnt by typing into it: the band of the line the key
/// changed, the band as it shows the sample (the key undone), and the band's pixels that
/// change by themselves.
struct TextBand
{
    Rect rect;
    Image text;
    PixelMask mask;
};

/// Waits until a started program's window came and has been still for a while (a caret's
/// blink aside), and gives it the focus; false with `error` when it did not in a minute.
inline bool waitForReady(Program& program, std::string& error)
{
    if (program.waitForWindow(60s) == 0)
    {
        error = "no window came within 60 s";
        return false;
    }
    program.focus();
    if (!program.waitForQuiet(visiblePart(program.screen().display(), program.window()), {}, 1500ms,
                              60s))
    {
        error = "the window did not settle within 60 s";
        return false;
    }
    program.focus();
    return true;
}

/// Learns the band of a started program: waits for it to be ready, moves the caret to the
/// end of the text, types a letter and takes it back twice (the first time shows what a
/// first change shows, such as a mark that the document was modified), the second time finding
/// the band. None with `error` when a step did not come in time.
inline std::optional<TextBand> learnTextBand(Program& program, std::string& error)
{
    if (!waitForReady(program, error))
        return std::nullopt;
    const Rect whole = visiblePart(program.screen().display(), program.window());
    const auto typed = [&](KeySym key, bool control = false)
    {
        const std::optional<Image> before = program.grab(whole);
        return before && program.screen().press(key, control) &&
               program.waitForTextChange(whole, *before, {}, 20s) &&
               program.waitForQuiet(whole, {}, 500ms, 20s);
    };
    // Typing at the end of the text, as a writer does. The caret may be there already: no
    // change to wait for.
    if (!program.screen().press(XK_End, true) || !program.waitForQuiet(whole, {}, 500ms, 20s) ||
        !typed(XK_m) || !typed(XK_BackSpace))
    {
        error = "a key made no visible change within 20 s";
        return std::nullopt;
    }
    const std::optional<Image> before = program.grab(whole);
    if (!before || !typed(XK_m))
    {
        error = "a key made no visible change within 20 s";
        return std::nullopt;
    }
    const std::optional<Image> after = program.grab(whole);
    const std::optional<Rect> band = after ? changedBand(*before, *after) : std::nullopt;
    if (!band || !typed(XK_BackSpace))
    {
        error = "the key's change could not be found or undone";
        return std::nullopt;
    }
    TextBand result;
    result.rect = *band;
    const std::optional<Image> text = program.grab(*band);
    if (!text)
    {
        error = "the window went";
        return std::nullopt;
    }
    result.text = *text;
    // A caret blinks about once a second: watch the band for longer than that.
    result.mask.assign(text->pixels.size(), 0);
    for (const Clock::time_point until = Clock::now() + 1500ms; Clock::now() < until;)
    {
        std::this_thread::sleep_for(10ms);
        if (const std::optional<Image> now = program.grab(*band))
            maskChanges(result.mask, *text, *now);
    }
    return result;
}

} // namespace ScreenSupport
