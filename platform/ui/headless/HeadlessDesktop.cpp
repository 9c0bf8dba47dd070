// The desktop of the headless back end: set up by tests, read by the platform's hooks.
#include "platform/ui/headless/HeadlessDesktop.hpp"

#include <algorithm>
#include <utility>

namespace ui
{

namespace
{

/// `value` scaled from 96 DPI to `dpi`, rounded to nearest as the system's scaling does.
int scale(int value, int dpi)
{
    // Widened before multiplying, so a large value times the DPI can't overflow an int.
    const long long product = static_cast<long long>(value) * dpi;
    // Adding 48, half of 96, rounds to nearest with halves going away from zero. The negative
    // branch mirrors the positive one, as font heights are negative: 4 at 108 DPI is 4.5 and gives
    // 5, and -4 gives -5.
    return static_cast<int>(product >= 0 ? (product + 48) / 96 : -((-product + 48) / 96));
}

// Makes the form in which registry keys, value names and extensions are stored. Storing and
// looking up must both go through it, or entries won't be found.
std::u16string lowerAscii(std::u16string text)
{
    for (char16_t& unit : text)
    {
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit - u'A' + u'a');
    }
    return text;
}

} // namespace

HeadlessDesktop::HeadlessDesktop()
{
    // Done before the lock below, because `setMonitors` takes the mutex itself. The handle 0 given
    // here is replaced by 1.
    setMonitors({MonitorInfo{0, Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, true, 96}});
    MutexLock lock(_mutex);
    // Sizes at 96 DPI, except the two screen sizes, which are plain pixels. Those are kept apart
    // from the monitor list, so `setMonitors` does not change them.
    _metrics = {{SystemMetric::CxPaddedBorder, 4}, {SystemMetric::CxFrame, 4},
                {SystemMetric::CyFrame, 4},        {SystemMetric::CyCaption, 23},
                {SystemMetric::CxVScroll, 17},     {SystemMetric::CxScreen, 1920},
                {SystemMetric::CyScreen, 1080}};
    _messageFont = Font{u"Sans", -12, 400};
    // Keys must be lower case and include the dot, since lookups lower the extension but do not
    // add a dot.
    _contentTypes = {
        {u".png", u"image/png"},       {u".jpg", u"image/jpeg"},
        {u".jpeg", u"image/jpeg"},     {u".gif", u"image/gif"},
        {u".bmp", u"image/bmp"},       {u".svg", u"image/svg+xml"},
        {u".mp3", u"audio/mpeg"},      {u".wav", u"audio/wav"},
        {u".ogg", u"audio/ogg"},       {u".mp4", u"video/mp4"},
        {u".webm", u"video/webm"},     {u".txt", u"text/plain"},
        {u".pdf", u"application/pdf"}, {u".odt", u"application/vnd.oasis.opendocument.text"},
    };
}

void HeadlessDesktop::setMonitors(std::vector<MonitorInfo> monitors)
{
    MonitorHandle next = 1;
    bool primary = false;
    for (MonitorInfo& monitor : monitors)
    {
        // Handles follow the caller's order and are given before the primary is moved to the
        // front. With three monitors of which the third is primary, the stored list has handles 3,
        // 1, 2.
        monitor.handle = next++;
        // If several are marked primary, the first one keeps the mark and the others lose it.
        monitor.primary = monitor.primary && !primary;
        primary = primary || monitor.primary;
    }
    // With none marked, the first becomes primary; an empty list is stored as it is.
    if (!primary && !monitors.empty())
        monitors.front().primary = true;
    // The primary first, as the system lists them.
    std::stable_partition(monitors.begin(), monitors.end(),
                          [](const MonitorInfo& monitor) { return monitor.primary; });
    MutexLock lock(_mutex);
    _monitors = std::move(monitors);
}

void HeadlessDesktop::setMetric(SystemMetric metric, int valueAt96)
{
    MutexLock lock(_mutex);
    _metrics[metric] = valueAt96;
}

void HeadlessDesktop::setMessageFont(std::optional<Font> font)
{
    MutexLock lock(_mutex);
    _messageFont = std::move(font);
}

void HeadlessDesktop::setKeyDown(VirtualKey key, bool down)
{
    MutexLock lock(_mutex);
    // The keys are a set, so pressing a key twice still takes only one release.
    if (down)
        _keysDown.insert(key);
    else
        _keysDown.erase(key);
}

void HeadlessDesktop::setRegistryValue(RegistryRoot root, const std::u16string& key,
                                       const std::u16string& name,
                                       std::optional<RegistryValue> value)
{
    // The same lowering as in `readRegistry`, so a value set under "Software" is found under
    // "SOFTWARE".
    const RegistryKey where(root, lowerAscii(key), lowerAscii(name));
    MutexLock lock(_mutex);
    // nullopt removes the value, and a later read then gives nullopt; removing one that isn't
    // there does nothing.
    if (value)
        _registry[where] = std::move(*value);
    else
        _registry.erase(where);
}

void HeadlessDesktop::setKnownFolder(KnownFolder folder, std::optional<std::u16string> path)
{
    MutexLock lock(_mutex);
    if (path)
        _knownFolders[folder] = std::move(*path);
    else
        _knownFolders.erase(folder);
}

void HeadlessDesktop::setUser(std::u16string displayName, std::u16string accountName)
{
    MutexLock lock(_mutex);
    _userDisplayName = std::move(displayName);
    _userName = std::move(accountName);
}

void HeadlessDesktop::setElevated(bool elevated)
{
    MutexLock lock(_mutex);
    _elevated = elevated;
}

void HeadlessDesktop::setCaptionButtonBounds(WindowHandle window, std::optional<Rect> bounds)
{
    MutexLock lock(_mutex);
    // nullopt means the window has no known button bounds, which is also the state before the
    // first call.
    if (bounds)
        _captionButtons[window] = *bounds;
    else
        _captionButtons.erase(window);
}

std::optional<std::uint32_t> HeadlessDesktop::dwmAttribute(WindowHandle window,
                                                           DwmAttribute attribute) const
{
    MutexLock lock(_mutex);
    const auto it = _dwm.find({window, attribute});
    if (it == _dwm.end())
        return std::nullopt;
    return it->second;
}

std::optional<Margins> HeadlessDesktop::extendedFrame(WindowHandle window) const
{
    MutexLock lock(_mutex);
    const auto it = _frames.find(window);
    if (it == _frames.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::uint8_t> HeadlessDesktop::layeredAlpha(WindowHandle window) const
{
    MutexLock lock(_mutex);
    const auto it = _alpha.find(window);
    if (it == _alpha.end())
        return std::nullopt;
    return it->second;
}

void HeadlessDesktop::scriptLaunch(LaunchResult result)
{
    MutexLock lock(_mutex);
    // Results are used up in order, one for each `launch`; when they run out, the default success
    // answers again.
    _launchScript.push_back(std::move(result));
}

std::vector<LaunchRequest> HeadlessDesktop::launches() const
{
    MutexLock lock(_mutex);
    return _launches;
}

void HeadlessDesktop::failNextShellOpen()
{
    MutexLock lock(_mutex);
    // Calls add up: two of them make the next two opens or reveals fail.
    ++_shellOpenFailures;
}

std::vector<ShellOpenCall> HeadlessDesktop::shellOpens() const
{
    MutexLock lock(_mutex);
    return _shellOpens;
}

void HeadlessDesktop::setContentType(const std::u16string& extension, std::u16string contentType)
{
    MutexLock lock(_mutex);
    // An empty type removes the row, so the extension then reads as unknown, which
    // `contentTypeOfExtension` also reports as an empty string.
    if (contentType.empty())
        _contentTypes.erase(lowerAscii(extension));
    else
        _contentTypes[lowerAscii(extension)] = std::move(contentType);
}

std::vector<MonitorInfo> HeadlessDesktop::monitors() const
{
    MutexLock lock(_mutex);
    return _monitors;
}

int HeadlessDesktop::systemMetric(SystemMetric metric, int dpi) const
{
    MutexLock lock(_mutex);
    const auto it = _metrics.find(metric);
    // A metric without a value reads as 0.
    if (it == _metrics.end())
        return 0;
    // The screen's size is in pixels already.
    if (metric == SystemMetric::CxScreen || metric == SystemMetric::CyScreen)
        return it->second;
    // A caption height of 23 at 144 DPI is 34.5 and gives 35.
    return scale(it->second, dpi);
}

std::uint32_t HeadlessDesktop::systemColor(SystemColor color)
{
    // There is no default case, so a compiler can warn when a new colour is added without a value
    // here.
    switch (color)
    {
    case SystemColor::Window:
        return 0xFFFFFF;
    case SystemColor::WindowText:
        return 0x000000;
    case SystemColor::InfoBackground:
        return 0xE1FFFF;
    case SystemColor::InfoText:
        return 0x000000;
    }
    return 0;
}

std::optional<Font> HeadlessDesktop::messageFont(int dpi) const
{
    MutexLock lock(_mutex);
    if (!_messageFont)
        return std::nullopt;
    // A copy is scaled and the stored font stays at 96 DPI, so repeated calls don't build on each
    // other. A height of -12 becomes -18 at 144 DPI.
    Font font = *_messageFont;
    font.height = scale(font.height, dpi);
    return font;
}

Size HeadlessDesktop::measureText(const std::u16string& text, const Font& font, int dpi)
{
    // The font's height is at the DPI it was made for; a height of 0 is the default (-12).
    const int height = font.height == 0 ? scale(12, dpi) : std::abs(font.height);
    // Half the height, rounded up: a font height of -15 gives a unit of 8, so "abc" measures 24 by
    // 15. `dpi` matters only for a height of 0. A line break counts as a unit like any other; only
    // the wrapped measure splits lines.
    const int unit = (height + 1) / 2;
    return Size{static_cast<int>(text.size()) * unit, height};
}

// Goes paragraph by paragraph and fills lines word by word. With a unit of 6 and a width of 36,
// "aa bbb c" puts "aa bbb" on the first line (12 + 6 + 18 = 36, which just fits) and "c" on the
// second: 36 wide, two lines high.
Size HeadlessDesktop::measureWrappedText(const std::u16string& text, const Font& font, int dpi,
                                         int width)
{
    // Without this, the loop below would count one line for empty text.
    if (text.empty())
        return Size{};
    // One space gives both the width of a unit and the height of a line.
    const Size unit = measureText(u" ", font, dpi);
    int widest = 0;
    int lines = 0;
    std::size_t start = 0;
    // `<=` lets a text that ends in a line break count its last, empty line. The loop still ends,
    // because `start` then becomes one more than the size.
    while (start <= text.size())
    {
        // `find` gives npos when no break is left, and the minimum turns that into the end of the
        // text.
        const std::size_t end = std::min(text.find(u'\n', start), text.size());
        // Words of this paragraph, in units; a line holds what fits, at least one word.
        int line = -1;
        // Counted before any word is looked at, so an empty paragraph takes up a line too.
        ++lines;
        for (std::size_t at = start; at < end;)
        {
            // The search may find a space in a later paragraph, so it is cut off at this one's
            // end.
            const std::size_t wordEnd = std::min(text.find(u' ', at), end);
            const int word = static_cast<int>(wordEnd - at) * unit.width;
            // Spaces in a row give empty words, which are skipped; a run of spaces therefore
            // counts as one unit, and spaces at either end of a line count for nothing.
            if (word > 0)
            {
                // The `line >= 0` test keeps a word that is too wide from wrapping off an empty
                // line. It stays on a line of its own, and the result can then be wider than
                // `width`.
                if (line >= 0 && line + unit.width + word > width)
                {
                    widest = std::max(widest, line);
                    ++lines;
                    line = -1;
                }
                line = line < 0 ? word : line + unit.width + word;
            }
            at = wordEnd + 1;
        }
        // The paragraph's last line has not been counted in yet; `line` is still -1 if there were
        // no words, hence the 0.
        widest = std::max(widest, std::max(line, 0));
        start = end + 1;
    }
    return Size{widest, lines * unit.height};
}

bool HeadlessDesktop::setDwmAttribute(WindowHandle window, DwmAttribute attribute,
                                      std::uint32_t value)
{
    MutexLock lock(_mutex);
    // A refusal leaves a value recorded earlier in place, so `dwmAttribute` still reports the last
    // one accepted.
    if (_refusedDwm.contains(attribute))
        return false;
    _dwm[{window, attribute}] = value;
    return true;
}

void HeadlessDesktop::refuseDwmAttribute(DwmAttribute attribute, bool refuse)
{
    MutexLock lock(_mutex);
    if (refuse)
        _refusedDwm.insert(attribute);
    else
        _refusedDwm.erase(attribute);
}

void HeadlessDesktop::setExtendedFrame(WindowHandle window, const Margins& margins)
{
    MutexLock lock(_mutex);
    _frames[window] = margins;
}

std::optional<Rect> HeadlessDesktop::captionButtonBounds(WindowHandle window) const
{
    MutexLock lock(_mutex);
    const auto it = _captionButtons.find(window);
    if (it == _captionButtons.end())
        return std::nullopt;
    return it->second;
}

void HeadlessDesktop::setLayeredAlpha(WindowHandle window, std::uint8_t alpha)
{
    MutexLock lock(_mutex);
    _alpha[window] = alpha;
}

void HeadlessDesktop::fillRect(WindowHandle window, const Rect& rect, std::uint32_t color)
{
    MutexLock lock(_mutex);
    // Appended, never merged, so overlapping or repeated fills all stay visible to a test in
    // painting order.
    _filled[window].push_back(FilledRect{rect, color});
}

std::vector<FilledRect> HeadlessDesktop::filledRects(WindowHandle window) const
{
    MutexLock lock(_mutex);
    const auto it = _filled.find(window);
    return it == _filled.end() ? std::vector<FilledRect>() : it->second;
}

void HeadlessDesktop::clearFilledRects(WindowHandle window)
{
    MutexLock lock(_mutex);
    _filled.erase(window);
}

void HeadlessDesktop::failBitmaps(int count)
{
    MutexLock lock(_mutex);
    // Sets the count instead of adding to it, so 0 ends the failures at once.
    _bitmapFailures = count;
}

std::optional<Bitmap> HeadlessDesktop::createBitmap(Size size)
{
    MutexLock lock(_mutex);
    // Each failed attempt uses up one of the failures.
    if (_bitmapFailures > 0)
    {
        --_bitmapFailures;
        return std::nullopt;
    }
    return Bitmap::zeroed(size);
}

void HeadlessDesktop::recordText(DrawnText text)
{
    MutexLock lock(_mutex);
    // Recorded for the whole desktop, not per window, so `windowGone` leaves these texts and only
    // `clearDrawnTexts` drops them.
    _drawnTexts.push_back(std::move(text));
}

std::vector<DrawnText> HeadlessDesktop::drawnTexts() const
{
    MutexLock lock(_mutex);
    return _drawnTexts;
}

void HeadlessDesktop::clearDrawnTexts()
{
    MutexLock lock(_mutex);
    _drawnTexts.clear();
}

void HeadlessDesktop::paintBitmap(WindowHandle window, const Bitmap& bitmap, Point at)
{
    MutexLock lock(_mutex);
    // Replaces the previous paint: unlike fills, only the last one is kept.
    _painted[window] = std::make_pair(bitmap, at);
}

std::optional<std::pair<Bitmap, Point>> HeadlessDesktop::paintedBitmap(WindowHandle window) const
{
    MutexLock lock(_mutex);
    const auto it = _painted.find(window);
    if (it == _painted.end())
        return std::nullopt;
    return it->second;
}

void HeadlessDesktop::setCursorPos(std::optional<Point> point)
{
    MutexLock lock(_mutex);
    _cursor = point;
}

std::optional<Point> HeadlessDesktop::cursorPos() const
{
    MutexLock lock(_mutex);
    return _cursor;
}

bool HeadlessDesktop::isKeyDown(VirtualKey key) const
{
    MutexLock lock(_mutex);
    return _keysDown.count(key) != 0;
}

std::optional<RegistryValue> HeadlessDesktop::readRegistry(RegistryRoot root,
                                                           const std::u16string& key,
                                                           const std::u16string& name) const
{
    MutexLock lock(_mutex);
    const auto it = _registry.find(RegistryKey(root, lowerAscii(key), lowerAscii(name)));
    if (it == _registry.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::u16string> HeadlessDesktop::knownFolder(KnownFolder folder) const
{
    MutexLock lock(_mutex);
    const auto it = _knownFolders.find(folder);
    if (it == _knownFolders.end())
        return std::nullopt;
    return it->second;
}

std::u16string HeadlessDesktop::userDisplayName() const
{
    MutexLock lock(_mutex);
    return _userDisplayName;
}

std::u16string HeadlessDesktop::userName() const
{
    MutexLock lock(_mutex);
    return _userName;
}

bool HeadlessDesktop::isElevated() const
{
    MutexLock lock(_mutex);
    return _elevated;
}

LaunchResult HeadlessDesktop::launch(const LaunchRequest& request)
{
    MutexLock lock(_mutex);
    // Recorded before the outcome is known, so programs scripted to fail to start show up in
    // `launches` as well.
    _launches.push_back(request);
    if (_launchScript.empty())
        return LaunchResult{true, {}, 0, {}};
    // Whatever `ended` the script holds is overwritten below. It becomes true only if the program
    // started, has no exit code, and the request both waits for longer than zero and asks for it
    // to be ended.
    LaunchResult result = std::move(_launchScript.front());
    _launchScript.pop_front();
    // A request that did not ask for output gets none, even if the script supplies some.
    if (!request.captureOutput)
        result.output.clear();
    // A scripted "still running" program is ended as a real one would be.
    result.ended =
        result.started && !result.exitCode && request.wait.count() > 0 && request.endIfStillRunning;
    return result;
}

bool HeadlessDesktop::shellOpen(ShellOpenCall call)
{
    MutexLock lock(_mutex);
    // Recorded first, so a call that is made to fail is still listed in `shellOpens`.
    _shellOpens.push_back(std::move(call));
    if (_shellOpenFailures == 0)
        return true;
    --_shellOpenFailures;
    return false;
}

std::u16string HeadlessDesktop::contentTypeOfExtension(const std::u16string& extension) const
{
    MutexLock lock(_mutex);
    const auto it = _contentTypes.find(lowerAscii(extension));
    return it == _contentTypes.end() ? std::u16string() : it->second;
}

void HeadlessDesktop::windowGone(WindowHandle window)
{
    MutexLock lock(_mutex);
    // The keys here pair a window with an attribute, so the whole map is walked to find the
    // window's entries. `erase` returns the next iterator, which is needed because the erased one
    // is no longer valid.
    for (auto it = _dwm.begin(); it != _dwm.end();)
        it = it->first.first == window ? _dwm.erase(it) : std::next(it);
    // Dropping these keeps a later window with the same handle from inheriting the old one's
    // records. Refused attributes hold for all windows and stay.
    _frames.erase(window);
    _captionButtons.erase(window);
    _alpha.erase(window);
    _filled.erase(window);
    _painted.erase(window);
}

} // namespace ui
