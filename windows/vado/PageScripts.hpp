// The short scripts the shell runs in a document's page, each defined beside the code that runs
// it and named here so that tests can run the very text in a real browser engine.
//
// Threads: constants, any thread.
#pragma once

namespace PageScripts
{
/// Asks a loaded page to save and close: `app.map._saveAndClose`, else the page's message
/// "CLOSE_WINDOW"; true when the page was asked, false when even the message threw.
extern const char16_t CloseScript[];
/// Asks a loaded page to save without a word (`app.map._saveQuietlyForNativeHost`), else
/// answers "SAVECOMPLETED" itself.
extern const char16_t QuietSaveScript[];
/// Asks the page for its preview (`app.map.requestTabThumbnail`) when it has one.
extern const char16_t ThumbnailRequestScript[];
} // namespace PageScripts
