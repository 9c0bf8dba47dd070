// The signature status of a document through its kit session: "asksignaturestatus" hands the
// client's PEM certificates to the engine and answers with the document's state. The stand-in
// engine reads its own plain certificates ("tvcert subject=<name> issuer=<authority>") and
// knows an authority when the "<document>.certs" folder beside the document holds a file of
// its name; the certificates here are made by the tests and hold nothing secret.

#include "KitSessionTestSupport.hpp"

#include "common/Util.hpp"
#include "test/CaseNames.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kittest;

namespace
{

/// A PEM block of the stand-in's certificate, its base64 text in lines of 64 as PEM writes it.
std::string pem(const std::string& subject, const std::string& issuer)
{
    const std::string base64 =
        Util::base64Encode("tvcert subject=" + subject + " issuer=" + issuer);
    std::string block = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 64)
        block += base64.substr(at, 64) + '\n';
    return block + "-----END CERTIFICATE-----\n";
}

/// A JSON string of `text`.
std::string quoted(const std::string& text)
{
    std::string json = "\"";
    for (const char c : text)
        json += c == '\n' ? std::string("\\n") : std::string(1, c);
    return json + '"';
}

std::string certificates(const std::vector<std::string>& entries)
{
    std::string json = "{\"certificates\":[";
    for (std::size_t i = 0; i < entries.size(); ++i)
        json += (i > 0 ? "," : "") + entries[i];
    return json + "]}";
}

/// A document signed by `signer` with a certificate authority folder holding `authority`, or
/// (empty) without one.
class SignedDocument
{
public:
    SignedDocument(const std::string& signer, const std::string& authority)
        : _file("signed.odt", "@signed-by " + signer + "\nSigned text\n")
    {
        if (authority.empty())
            return;
        std::filesystem::create_directory(_file.path() + ".certs");
        std::ofstream(_file.path() + ".certs/" + authority) << "authority\n";
    }

    std::string url() const { return _file.url(); }

private:
    TempDocument _file;
};

/// Sends "asksignaturestatus" with `body` to session `id` of `kit` and returns what the session
/// sent for it (a "getchildid" after it marks the end).
std::vector<std::string> ask(KitHarness& kit, const std::string& id, const std::string& body)
{
    kit.takeFrames();
    kit.send("child-" + id + " asksignaturestatus" + body);
    kit.send("child-" + id + " getchildid");
    const std::string end = "client-" + id + " getchildid: id=jailid";
    EXPECT_TRUE(kit.waitForFrame(end));
    std::vector<std::string> frames = kit.framesStartingWith("client-" + id + ' ');
    frames.pop_back();
    return frames;
}

struct StatusRow
{
    const char* name;
    /// What follows the command word.
    std::string body;
    /// The reply; empty for none.
    std::string reply;
    /// The message entry logs the error that left the handler.
    bool raises;
};

class SignatureStatusTest : public KitSessionFixture,
                            public ::testing::WithParamInterface<StatusRow>
{
};

} // namespace

TEST_P(SignatureStatusTest, AnswersWithTheStateOrNothing)
{
    const StatusRow& row = GetParam();
    const SignedDocument document("Ann Smith of the Signing Department", "TestCA");
    kit().loadSession("1", document.url());

    Log::CaptureForTest log(Log::Level::Error);
    const std::vector<std::string> frames = ask(kit(), "1", row.body);
    if (row.reply.empty())
        EXPECT_TRUE(frames.empty()) << frames.front();
    else
        EXPECT_EQ(std::vector<std::string>{"client-1 " + row.reply}, frames);
    EXPECT_EQ(row.raises ? 1u : 0u, log.count("Exception while handling [asksignaturestatus"));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SignatureStatusTest,
    ::testing::Values(
        StatusRow{"Valid",
                  "\n" +
                      certificates({quoted(pem("Ann Smith of the Signing Department", "TestCA"))}),
                  "signaturestatus: 1", false},
        StatusRow{"UnknownAuthority",
                  "\n" +
                      certificates({quoted(pem("Ann Smith of the Signing Department", "Other"))}),
                  "signaturestatus: 2", false},
        StatusRow{"NoCertificates", "\n" + certificates({}), "signaturestatus: 2", false},
        // The authority must be a file in the folder, not a path out of it.
        StatusRow{"AuthorityOutsideTheFolder",
                  "\n" + certificates({quoted(pem("Ann Smith of the Signing Department",
                                                  "../signed.odt"))}),
                  "", false},
        StatusRow{"NotAString", "\n" + certificates({"5"}), "", false},
        StatusRow{"EmptyEntry", "\n" + certificates({"\"\""}), "", false},
        StatusRow{"NoPemBlock", "\n" + certificates({quoted("tvcert subject=Ann issuer=TestCA")}),
                  "", false},
        StatusRow{"NotTheEnginesCertificate",
                  "\n" + certificates({quoted("-----BEGIN CERTIFICATE-----\n" +
                                              Util::base64Encode("a certificate") +
                                              "\n-----END CERTIFICATE-----")}),
                  "", false},
        StatusRow{"RefusedBeforeAValidOne",
                  "\n" + certificates({"7", quoted(pem("Ann Smith of the Signing Department",
                                                       "TestCA"))}),
                  "", false},
        StatusRow{"BodyWithoutCertificates", "\n{\"certificate\":[]}", "", true},
        StatusRow{"BodyNotAnObject", "\n[1]", "", true}, StatusRow{"NoBody", "", "", true}),
    testsupport::ByName());

TEST_F(SignatureStatusTest, AnUnsignedDocumentHasNoSignatureToValidate)
{
    kit().loadSession("1", _file.url());
    EXPECT_EQ(std::vector<std::string>{"client-1 signaturestatus: 0"},
              ask(kit(), "1", "\n" + certificates({quoted(pem("Ann", "TestCA"))})));
}

TEST_F(SignatureStatusTest, TwoDocumentsInOneEngineKitKeepTheirOwnAuthorities)
{
    const SignedDocument first("Ann", "FirstCA");
    const SignedDocument second("Bob", "SecondCA");
    kit().loadSession("1", first.url());
    // Loaded last: its folder is the one the kit named most recently.
    KitHarness other(_kit);
    other.loadSession("2", second.url());

    EXPECT_EQ(std::vector<std::string>{"client-1 signaturestatus: 1"},
              ask(kit(), "1", "\n" + certificates({quoted(pem("Ann", "FirstCA"))})));
    EXPECT_EQ(std::vector<std::string>{"client-2 signaturestatus: 2"},
              ask(other, "2", "\n" + certificates({quoted(pem("Bob", "FirstCA"))})));
    EXPECT_EQ(std::vector<std::string>{"client-2 signaturestatus: 1"},
              ask(other, "2", "\n" + certificates({quoted(pem("Bob", "SecondCA"))})));

    // A document without a folder of its own has no authority, not the last one named.
    const SignedDocument third("Cy", "");
    KitHarness another(_kit);
    another.loadSession("3", third.url());
    EXPECT_EQ(std::vector<std::string>{"client-3 signaturestatus: 2"},
              ask(another, "3", "\n" + certificates({quoted(pem("Cy", "SecondCA"))})));
}
