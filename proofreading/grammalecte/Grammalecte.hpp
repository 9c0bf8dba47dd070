// The French grammar checker of the plug-in Grammalecteov: a remote checker that sends each
// paragraph to a Grammalecte server ("<BaseURL>/gc_text/fr", a form with the text and the 35
// checking options as JSON) and reads its JSON reply, whose positions count code points within
// lines, into errors in UTF-16 units of the paragraph with colours, comments, links and
// suggestions. Its settings live under
// "/org.quenby.Office.Linguistic/GrammarChecking/Grammalecte", read anew at each use.
#pragma once

#include "proofreading/remote/CheckerBase.hpp"

#include <array>
#include <string_view>

namespace lingucomponent
{

class GrammalecteChecker final : public remote::CheckerBase
{
public:
    /// The options in the order the request names them (also their configuration keys'
    /// last step, under "Options/").
    static constexpr std::array<std::string_view, 35> Options = {
        "typo",  "apos", "eepi", "esp",  "tab",     "nbsp",   "unit", "tu",   "maj",
        "minis", "num",  "nf",   "virg", "poncfin", "ocr",    "chim", "liga", "mapos",
        "conf",  "loc",  "gn",   "infi", "conj",    "ppas",   "imp",  "inte", "vmode",
        "bs",    "pleo", "eleu", "neg",  "redon1",  "redon2", "date", "mc"};

    GrammalecteChecker();

    bool isEnabled() override;
    std::vector<UString> getCheckerLocales() override;
    std::optional<linguistic::http::Request> buildRequest(const UString& text,
                                                          const Locale& locale) override;
    std::optional<remote::Errors> parseResponse(const std::string& body, const UString& text,
                                                const Locale& locale) override;
    kemopp::Sequence<PropertyValue> probeServer() override;

    UString getServiceDisplayName(const Locale& locale) override;
    UString getImplementationName() override { return u"tzn.lingu.Grammalecte"; }
};

} // namespace lingucomponent
