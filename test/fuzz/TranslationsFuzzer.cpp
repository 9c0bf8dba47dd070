// The translation file reader on arbitrary text, with its guarantees checked:
//  - nothing escapes it: a broken file is logged, never thrown;
//  - every entry it takes has a non-empty translation;
//  - reading the same text again over its own result changes nothing (a later duplicate wins
//    the same way every time), and entries that were there before stay unless the text itself
//    gives their key.
//
// Input: the file's text. Seeds: a small valid file with each kind of message.

#include "windows/vado/ShellValues.hpp"
#include "windows/vado/Translations.hpp"

#include "test/fuzz/FuzzSeeds.hpp"
#include "test/fuzz/FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{

void check(bool condition)
{
    if (!condition)
        std::abort();
}

ShellValues::Translations read(const std::string& text, ShellValues::Translations translations)
{
    std::istringstream input(text);
    readTranslations("fuzz.ts", input, translations);
    return translations;
}

std::vector<std::string> seeds()
{
    return {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\">\n"
            "<context><name>QObject</name>\n"
            "<message><source>Close</source><translation>Fermer</translation></message>\n"
            "<message numerus=\"yes\"><source>%n tabs</source><translation>"
            "<numerusform>%n onglet</numerusform></translation></message>\n"
            "<message><source>Old</source><translation type=\"vanished\">Vieux</translation>"
            "</message>\n"
            "<message><source>New</source><translation type=\"unfinished\">Neuf</translation>"
            "</message>\n"
            "<message><source>Close</source><translation>Fermer &amp; quitter</translation>"
            "</message>\n"
            "</context>\n<context><name>TabManager</name>\n"
            "<message><source>Close</source><translation>Fermer l'onglet</translation>"
            "</message>\n</context>\n</TS>\n"};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::buildAndDropLogLines();
    fuzzsupport::writeSeeds(*argc, *argv, seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const ShellValues::Translations taken = read(text, {});
    for (const auto& entry : taken)
        check(!entry.second.empty());
    check(read(text, taken) == taken);

    const std::pair<std::string, std::string> earlierKey{"\x01", "earlier"};
    const ShellValues::Translations withEarlier = read(text, {{earlierKey, u"kept"}});
    check(withEarlier.size() == taken.size() + (taken.count(earlierKey) ? 0 : 1));
    if (!taken.count(earlierKey))
        check(withEarlier.at(earlierKey) == u"kept");
    return 0;
}
