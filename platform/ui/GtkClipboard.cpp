// The GTK back end's clipboard.
#include "common/Log.hpp"
#include "platform/ui/GtkPlatform.hpp"

namespace ui
{

struct GtkPlatform::Clipboard
{
};

GtkPlatform::Clipboard* GtkPlatform::makeClipboard(GtkPlatform&)
{
    return new Clipboard();
}

void GtkPlatform::ClipboardDeleter::operator()(Clipboard* clipboard) const
{
    delete clipboard;
}

ClipboardFormat GtkPlatform::doRegisterClipboardFormat(const std::u16string&)
{
    return 0;
}
std::u16string GtkPlatform::doClipboardFormatName(ClipboardFormat) const
{
    return {};
}
bool GtkPlatform::doOpenClipboard(WindowHandle)
{
    return false;
}
bool GtkPlatform::doCloseClipboard()
{
    return false;
}
bool GtkPlatform::doEmptyClipboard()
{
    return false;
}
bool GtkPlatform::doSetClipboardData(ClipboardFormat, std::optional<Bytes>)
{
    return false;
}
std::optional<Bytes> GtkPlatform::doClipboardData(ClipboardFormat)
{
    return std::nullopt;
}
std::vector<ClipboardFormat> GtkPlatform::doClipboardFormats() const
{
    return {};
}
WindowHandle GtkPlatform::doClipboardOwner() const
{
    return 0;
}
void GtkPlatform::doWindowDestroying(WindowHandle) {}

} // namespace ui
