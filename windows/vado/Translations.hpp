// The shell's own user-interface texts in the user's language.
//
// The texts are written in English in the program and looked up when they are shown, in the
// table that start-up loads once from the translation file "translations/vado_<language>.ts" in
// the program's folder (ShellValues::translations). The file is the XML of a translator's tool:
// `context` elements, each with its `name` and `message`s of a `source` and a `translation`.
// Plural messages, and translations marked vanished or obsolete, are left out; an unfinished one
// is used. A text without a usable translation shows in English.
//
// Contexts of the shell: "QObject" (most texts), "TabManager" (the tab strip and its menus) and
// "WebView" (the Start label).
//
// Threads: the UI thread only; loading happens before the server thread starts.
#pragma once

#include "windows/vado/ShellValues.hpp"

#include <istream>
#include <string>
#include <vector>

/// Fills ShellValues::translations from the file for ShellValues::uiLanguage in
/// ShellValues::exeDir: the language up to its first "." with "-" made "_" ("de_DE.UTF-8" gives
/// "de_DE"), else the same up to its first "_" ("de"), the first file that exists. Without one
/// nothing changes. A file that cannot be read or parsed logs one ERR line and leaves the table
/// as it was.
void loadTranslations();

/// The text to show for the English `source` in `context` (both UTF-8): its translation, or
/// `source` itself when there is none.
[[nodiscard]] std::u16string translate(const std::string& context, const std::string& source);

// ---------------------------------------------------------------------------------------------
// Implementation details, open for tests and the fuzzer.

/// The translation files tried for `uiLanguage`, in order (the same one may come twice).
std::vector<std::string> translationFileCandidates(const std::string& exeDir,
                                                   const std::string& uiLanguage);

/// Reads the translation file text of `input` into `into`, a later message replacing an earlier
/// one of the same context and source. A failure of the XML reader is logged at ERR naming
/// `path` and adds nothing: the whole text is parsed before any entry is taken, and the entries
/// `into` held before stay. Never throws.
void readTranslations(const std::string& path, std::istream& input,
                      ShellValues::Translations& into);
