// Links for the system browser and warning boxes; see WindowHelpers.hpp.

#include "windows/vado/WindowHelpers.hpp"

#include "common/Log.hpp"
#include "common/Uri.hpp"
#include "common/Util.hpp"
#include "windows/vado/DocumentWindowMessages.hpp"
#include "windows/vado/TextHelpers.hpp"
#include "windows/vado/Translations.hpp"

void openInSystemBrowser(ui::Platform& platform, ui::WindowHandle owner,
                         const std::u16string& address, bool tellUser)
{
    const std::string text = Util::utf16ToUtf8(address);
    const std::string lower = Util::toLower(text);
    // The prefix is tested on the lower-cased copy, so "MailTo:" passes, while `address` goes to
    // the system as it came.
    if (Uri::isHttpOrHttps(text) || (lower.size() > 6 && lower.starts_with("mailto:")))
    {
        // The system's program reports its own failures.
        platform.shellOpen(owner, address);
        return;
    }
    // The line gives the reason without quoting the address.
    LOG_WRN("A link from an account window was not opened: it is not a web address");
    if (!tellUser)
        return;
    const std::size_t colon = address.find(u':');
    const std::u16string scheme =
        colon == std::u16string::npos ? address : address.substr(0, colon);
    postWarningBox(platform, owner, translate("QObject", "Address not opened"),
                   fillPlaceholders(translate("QObject", "Only web addresses open in the browser. "
                                                         "This one starts with \"%1:\"."),
                                    {scheme}));
}

// The strings travel in the message's payload, and the box appears when `window` handles the
// message, so the caller does not wait for the user.
void postWarningBox(ui::Platform& platform, ui::WindowHandle window, const std::u16string& title,
                    const std::u16string& text)
{
    // A failed post frees the record with the message.
    platform.post(window, WM_WARNING_BOX, 0, 0, ui::Payload::of(WarningBox{title, text}));
}
