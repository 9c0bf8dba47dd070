// The stand-in engine's document signatures, in a plain form of its own (no cryptography).
//
// A document is signed by the subjects its "@signed-by" lines name (Content.hpp). A certificate
// is the text "tvcert subject=<name> issuer=<authority>"; the kit hands over the bytes it
// decoded from the client's PEM blocks. A signature is valid when a certificate of its subject
// was added and its issuer is known: a file of the issuer's name lies in the document's
// certificate authority folder, which the engine took from the environment as it loaded the
// document (Engine.cpp).

#include "platform/engine/Document.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

namespace tvengine
{

namespace
{

constexpr std::string_view CertificatePrefix = "tvcert subject=";
constexpr std::string_view IssuerMark = " issuer=";

bool isIssuerKnown(const std::string& folder, const std::string& issuer)
{
    if (folder.empty())
        return false;
    struct stat st;
    return ::stat((folder + '/' + issuer).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

void EngineDocument::setAuthorityFolder(std::string folder)
{
    MutexLock lock(_mutex);
    _authorityFolder = std::move(folder);
}

bool EngineDocument::addCertificate(const unsigned char* certificate, std::size_t size)
{
    if (certificate == nullptr || size == 0)
        return false;
    const std::string_view text(reinterpret_cast<const char*>(certificate), size);
    if (text.substr(0, CertificatePrefix.size()) != CertificatePrefix)
        return false;
    const std::size_t mark = text.rfind(IssuerMark);
    if (mark == std::string_view::npos || mark < CertificatePrefix.size())
        return false;
    const std::string_view subject =
        text.substr(CertificatePrefix.size(), mark - CertificatePrefix.size());
    const std::string_view issuer = text.substr(mark + IssuerMark.size());
    // The texts become parts of log lines, and the issuer names a file of the authority folder.
    if (subject.empty() || !isPrintable(subject) || !isPlainFileName(issuer))
        return false;

    MutexLock lock(_mutex);
    _certificates.emplace(subject, issuer);
    return true;
}

int EngineDocument::getSignatureState() const
{
    std::vector<std::string> signers;
    std::set<std::pair<std::string, std::string>> certificates;
    std::string folder;
    {
        MutexLock lock(_mutex);
        signers = _content.signedBy;
        certificates = _certificates;
        folder = _authorityFolder;
    }
    if (signers.empty())
        return TVKIT_SIGNATURE_NONE;

    // The folder is looked at outside the lock: the file system may be slow.
    for (const std::string& signer : signers)
    {
        const bool validated = std::any_of(certificates.begin(), certificates.end(),
                                           [&](const auto& certificate) {
                                               return certificate.first == signer &&
                                                      isIssuerKnown(folder, certificate.second);
                                           });
        if (!validated)
            return TVKIT_SIGNATURE_NOT_VALIDATED;
    }
    return TVKIT_SIGNATURE_VALID;
}

} // namespace tvengine
