// The grammar and spelling checker of the plug-in Dudenov: a remote checker that sends each
// paragraph as JSON to a Duden correction server ("<BaseURL>/check") and reads its JSON reply
// into errors with colours, comments and suggestions. For the options dialog it probes the
// server ("/version") and lists its property sets ("/propset") and dictionaries
// ("/dictionaries"). Its settings live under "/org.quenby.Office.Linguistic/GrammarChecking/Duden",
// read anew at each use; the access key goes only into the requests' "access_token" header.
#pragma once

#include "proofreading/remote/CheckerBase.hpp"

namespace lingucomponent
{

class DudenChecker final : public remote::CheckerBase
{
public:
    DudenChecker();

    bool isEnabled() override;
    std::vector<UString> getCheckerLocales() override;
    std::optional<linguistic::http::Request> buildRequest(const UString& text,
                                                          const Locale& locale) override;
    std::optional<remote::Errors> parseResponse(const std::string& body, const UString& text,
                                                const Locale& locale) override;
    kemopp::Sequence<PropertyValue> probeServer() override;

    bool isSpellChecker() override { return true; }
    UString getServiceDisplayName(const Locale& locale) override;
    UString getImplementationName() override { return u"tzn.lingu.Duden"; }
};

} // namespace lingucomponent
