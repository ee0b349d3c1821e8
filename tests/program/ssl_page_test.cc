// CSslPage's commands through test doubles for the forms and the prompter, with openssl as the
// oracle of what they write; and the whole road of a generated key: openssl signs a
// certificate from the page's request with a test CA, the certificate is pasted into the page,
// the site is saved into a temporary registry and loaded, and the SSL 2.0 test client gets
// exactly that certificate and completes a handshake with the generated key.
#include "program/ssl_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "config/settings_names.h"
#include "crypto/key_texts.h"
#include "crypto/printable.h"
#include "platform/registry/registry.h"
#include "platform/secret_seal.h"
#include "program/site_key_generation.h"
#include "ssl/ssl_install.h"
#include "tests/support/http_server.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/ssl2_client.h"
#include "tests/support/temp_directory.h"
#include "tests/support/temp_registry.h"

namespace {

using test_support::ScriptedPrompter;
using test_support::TempDirectory;

// The forms as a test scripts them: each name or text dialog runs the next step of its queue
// (Cancel when the queue is empty) and is recorded as it was shown.
class FakeWindows final : public SslPageWindows {
  public:
    int ShowNameDialog(CCertificateNameDialog& dialog) override {
        // The copy is taken before the step runs, so m_namesShown holds what the page put into the
        // dialog, not what the step typed. The retry test reads the second entry for that reason.
        m_namesShown.push_back(dialog);
        return Next(m_nameSteps, dialog);
    }
    int ShowTextDialog(CKeyTextDialog& dialog) override {
        m_textsShown.push_back(dialog);
        return Next(m_textSteps, dialog);
    }
    void ShowViewSheet(std::vector<CKeyTextPage>& pages) override {
        // The copy is taken first, then the page's own objects are overwritten. A page that wrote
        // the sheet's texts back into the settings would store the edited text, and the view test
        // would notice.
        m_viewed = pages;
        for (CKeyTextPage& page : pages) {
            page.m_strText = "edited on the sheet";
        }
    }
    // The depth returns to 0 when each begin has its end; the count keeps growing and tells how
    // many waits there were at all.
    void BeginWaitCursor() override { ++m_nWaitDepth, ++m_nWaits; }
    void EndWaitCursor() override { --m_nWaitDepth; }

    template <typename Dialog>
    using Step = std::function<int(Dialog&)>;
    std::deque<Step<CCertificateNameDialog>> m_nameSteps;
    std::deque<Step<CKeyTextDialog>> m_textSteps;
    std::vector<CCertificateNameDialog> m_namesShown;
    std::vector<CKeyTextDialog> m_textsShown;
    std::vector<CKeyTextPage> m_viewed;
    int m_nWaitDepth = 0;
    int m_nWaits = 0;

  private:
    template <typename Dialog>
    static int Next(std::deque<Step<Dialog>>& steps, Dialog& dialog) {
        // Cancel on an empty queue also ends the page's retry loop: after a refused name the
        // dialog comes back, finds no further step and is cancelled.
        if (steps.empty()) {
            return IDCANCEL;
        }
        // The step leaves the queue before it runs, so a step is used once and may itself queue
        // another.
        Step<Dialog> step = std::move(steps.front());
        steps.pop_front();
        return step(dialog);
    }
};

// A name step: fills the fields and presses OK.
FakeWindows::Step<CCertificateNameDialog> EnterName(CCertificateNameDialog name) {
    // The name is captured by value, because the step runs later, when the argument of EnterName
    // is gone.
    return [name](CCertificateNameDialog& dialog) {
        dialog = name;
        return IDOK;
    };
}

// A text step: pastes the text and presses OK (or Cancel).
FakeWindows::Step<CKeyTextDialog> Paste(const std::string& text, int nButton = IDOK) {
    // The text is pasted even when the button is Cancel, so a test can show that the page discards
    // an edited dialog.
    return [text, nButton](CKeyTextDialog& dialog) {
        dialog.OnPaste(text.c_str());
        return nButton;
    };
}

// A name the request builder accepts. The generation test looks for these values in openssl's
// output, and each refusal case spoils one field of a copy.
CCertificateNameDialog TestName() {
    CCertificateNameDialog name;
    name.m_strN1 = "localhost";
    name.m_strCountry = "US";
    name.m_strN3 = "Ohio";
    name.m_strN4 = "Columbus";
    name.m_strN5 = "Portolan Test";
    name.m_strN6 = "Web";
    return name;
}

// No line break is added between the body and the END line, so the body has to bring its own, as
// in "AAEC\n".
std::string Armour(const std::string& label, const std::string& body) {
    return "-----BEGIN " + label + "-----\n" + body + "-----END " + label + "-----\n";
}

// Runs a shell command, its standard output into outputFile (or nowhere); true when it exits 0.
bool RunShell(const std::string& command, const std::string& outputFile = "/dev/null") {
    // The redirection of standard output is added to each command, so a command with -out leaves
    // the default /dev/null in place. Standard error is dropped, and a failure shows through the
    // exit status alone.
    return std::system((command + " > '" + outputFile + "' 2>/dev/null").c_str()) == 0;
}

// Brings a stored text back to raw bytes, so it can be compared with openssl's DER output whatever
// the line breaks of the text. The length is passed on because DER may contain zero bytes.
std::string Decoded(const CString& text) {
    CByteString bytes;
    DecodePrintableToBytes(text, &bytes);
    return std::string(reinterpret_cast<const char*>(bytes.m_pData),
                       static_cast<size_t>(bytes.m_nLength));
}

std::string PrintableText(const std::string& bytes) {
    CString text;
    // The expectation sits in the helper, so a failed encoding fails the test that called it
    // instead of passing on an empty text.
    EXPECT_EQ(0, security::certs::EncodePrintableText(
                     reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<unsigned int>(bytes.size()), &text));
    return std::string(text, static_cast<size_t>(text.GetLength()));
}

std::string Text(const CString& text) {
    return std::string(text, static_cast<size_t>(text.GetLength()));
}

// The texts of one generation through the page, made once per process (a 1024-bit key takes
// a moment).
struct GeneratedTexts {
    // The key, its public half and the request come from the page's settings; the counts and
    // messages are copied out because the doubles that gathered them end with the generation.
    CSecureTexts texts;
    std::vector<std::string> messages;
    int nWaits = 0;
    int nWaitDepth = 0;
};
const GeneratedTexts& Generated() {
    // A function-local static is initialised on the first call, so whichever test asks first pays
    // for the key and the others share it. The result is const, and tests that need to change the
    // texts copy them.
    static const GeneratedTexts generated = [] {
        GeneratedTexts made;
        ScriptedPrompter prompter;
        // The caller's fixture may have its own prompter installed. Swapping it out keeps the
        // confirmation of this generation out of that test's messages, and it must be put back
        // before the local prompter is destroyed.
        platform::Prompter* pPrevious = platform::SetPrompter(&prompter);
        CSiteSettings settings;
        BOOL bModified = FALSE;
        FakeWindows windows;
        windows.m_nameSteps.push_back(EnterName(TestName()));
        CSslPage page(&settings, &bModified, windows);
        page.OnGenerateKey();
        platform::SetPrompter(pPrevious);
        made.texts = settings.m_SecureTexts;
        made.messages = prompter.m_questions;
        made.nWaits = windows.m_nWaits;
        made.nWaitDepth = windows.m_nWaitDepth;
        // One dialog means the name was accepted at the first attempt; a refusal would have shown
        // it a second time.
        EXPECT_EQ(1u, windows.m_namesShown.size());
        return made;
    }();
    return generated;
}

// A 1024-bit key and a certificate made by openssl, as PEM texts.
struct OpensslKeys {
    std::string keyPem;  // PKCS #8
    std::string certificatePem;
    std::string certificateDer;
    std::string bigKeyPem;          // 2048 bits
    std::string traditionalKeyPem;  // PKCS #1
};
const OpensslKeys& Openssl() {
    // Made once per process like the generated texts. The temporary directory ends with the
    // lambda, so the files are read into strings before it returns.
    static const OpensslKeys keys = [] {
        OpensslKeys made;
        TempDirectory dir;
        const std::string d = dir.Path();
        // The -nodes option leaves the key file unencrypted, which the page needs to read it as a
        // plain PKCS #8 text.
        EXPECT_TRUE(RunShell("openssl req -x509 -newkey rsa:1024 -nodes -keyout '" + d +
                             "/key.pem' -out '" + d + "/cert.pem' -subj /CN=localhost -days 2"));
        EXPECT_TRUE(RunShell("openssl x509 -in '" + d + "/cert.pem' -outform DER -out '" + d +
                             "/cert.der'"));
        EXPECT_TRUE(RunShell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" +
                             d + "/big.pem'"));
        // Rewrites the same 1024-bit key in the PKCS #1 layout. When the editor refuses it, the
        // layout must be the reason, not the size or the key itself.
        EXPECT_TRUE(RunShell("openssl rsa -in '" + d + "/key.pem' -traditional -out '" + d +
                             "/traditional.pem'"));
        made.keyPem = dir.Read("key.pem");
        made.certificatePem = dir.Read("cert.pem");
        made.certificateDer = dir.Read("cert.der");
        made.bigKeyPem = dir.Read("big.pem");
        made.traditionalKeyPem = dir.Read("traditional.pem");
        return made;
    }();
    return keys;
}

class SslPageTest : public ::testing::Test {
  protected:
    // The page is given the addresses of the settings and the flag, so its commands change the
    // fixture's members directly and the tests read the results there.
    SslPageTest() : m_page(&m_settings, &m_bModified, m_windows) {
        m_pPrevious = platform::SetPrompter(&m_prompter);
    }
    // Puts the former prompter back while m_prompter still exists, so the global pointer is not
    // left on a destroyed object.
    ~SslPageTest() override { platform::SetPrompter(m_pPrevious); }

    CSecureTexts& Texts() { return m_settings.m_SecureTexts; }
    void SetTexts(LPCSTR pszKey, LPCSTR pszPublic, LPCSTR pszRequest, LPCSTR pszCertificate) {
        Texts().m_strPrivateKey = pszKey;
        Texts().m_strPairedKeyText = pszPublic;
        Texts().m_strCertificateRequest = pszRequest;
        Texts().m_strCertificate = pszCertificate;
    }
    // Checks all four texts at once, so a command that should change nothing, or one text, cannot
    // disturb another unnoticed.
    void ExpectTexts(LPCSTR pszKey, LPCSTR pszPublic, LPCSTR pszRequest, LPCSTR pszCertificate) {
        EXPECT_STREQ(Texts().m_strPrivateKey, pszKey);
        EXPECT_STREQ(Texts().m_strPairedKeyText, pszPublic);
        EXPECT_STREQ(Texts().m_strCertificateRequest, pszRequest);
        EXPECT_STREQ(Texts().m_strCertificate, pszCertificate);
    }

    ScriptedPrompter m_prompter;
    platform::Prompter* m_pPrevious = nullptr;
    CSiteSettings m_settings;
    BOOL m_bModified = FALSE;
    FakeWindows m_windows;
    // Declared last, so it is built after the settings, the flag and the windows it refers to and
    // destroyed before them.
    CSslPage m_page;
};

// A generation with no key stored asks nothing; the request passes openssl's verification
// with every field typed as the page chose; the key passes openssl's check and its public half
// is the public-key text.
TEST_F(SslPageTest, GenerationWritesARequestAndKeysOpensslAccepts) {
    const GeneratedTexts& generated = Generated();
    ASSERT_EQ(1u, generated.messages.size()) << "no question, one confirmation";
    EXPECT_NE(generated.messages[0].find("generated"), std::string::npos);
    // One wait was begun, and a depth of 0 shows that it was ended again.
    EXPECT_EQ(1, generated.nWaits);
    EXPECT_EQ(0, generated.nWaitDepth);
    const CSecureTexts& texts = generated.texts;
    ASSERT_FALSE(texts.m_strPrivateKey.IsEmpty());
    EXPECT_TRUE(texts.m_strCertificate.IsEmpty());
    for (const CString* pText :
         {&texts.m_strPrivateKey, &texts.m_strPairedKeyText, &texts.m_strCertificateRequest}) {
        EXPECT_EQ(pText->Find("-----"), -1) << "stored without armour";
    }

    TempDirectory dir;
    const std::string d = dir.Path();
    dir.Write("req.pem", Armour("CERTIFICATE REQUEST", Text(texts.m_strCertificateRequest)));
    ASSERT_TRUE(RunShell("openssl req -in '" + d +
                         "/req.pem' -verify -noout -subject -nameopt RFC2253 -out '" + d +
                         "/subject'"));
    // RFC 2253 prints the name from its last part to its first, so the request itself holds C, O,
    // OU, ST, L, CN in that order. A change of order in the builder breaks this text even if all
    // values are right.
    EXPECT_NE(
        dir.Read("subject").find("CN=localhost,L=Columbus,ST=Ohio,OU=Web,O=Portolan Test,C=US"),
        std::string::npos)
        << dir.Read("subject");
    ASSERT_TRUE(RunShell("openssl asn1parse -in '" + d + "/req.pem'", d + "/parsed"));
    const std::string parsed = dir.Read("parsed");
    // asn1parse pads the type name to 18 columns before the colon, which is why 3 spaces follow
    // the 15 letters here and 9 spaces follow the 9 characters of T61STRING below.
    for (const char* typed : {":US", ":Portolan Test", ":Web"}) {
        EXPECT_NE(parsed.find(std::string("PRINTABLESTRING   ") + typed), std::string::npos)
            << typed << "\n"
            << parsed;
    }
    for (const char* typed : {":Ohio", ":Columbus", ":localhost"}) {
        EXPECT_NE(parsed.find(std::string("T61STRING         ") + typed), std::string::npos)
            << typed << "\n"
            << parsed;
    }
    EXPECT_NE(parsed.find("md5WithRSAEncryption"), std::string::npos);

    dir.Write("key.pem", Armour("PRIVATE KEY", Text(texts.m_strPrivateKey)));
    // The -check option tests that the numbers of the key fit together, so this proves more than
    // that the text can be parsed.
    ASSERT_TRUE(RunShell("openssl rsa -in '" + d + "/key.pem' -check -noout"));
    ASSERT_TRUE(
        RunShell("openssl rsa -in '" + d + "/key.pem' -noout -text -out '" + d + "/key.txt'"));
    // The search text ends before the closing bracket, because openssl may print more after the
    // bit count, such as the number of primes.
    EXPECT_NE(dir.Read("key.txt").find("Private-Key: (1024 bit"), std::string::npos);
    EXPECT_NE(dir.Read("key.txt").find("publicExponent: 17 (0x11)"), std::string::npos);
    // openssl derives the public half from the private key, and its DER bytes must equal the
    // stored public text. That ties the two texts together as one pair.
    ASSERT_TRUE(RunShell("openssl pkey -in '" + d + "/key.pem' -pubout -outform DER -out '" + d +
                         "/pub.der'"));
    EXPECT_EQ(dir.Read("pub.der"), Decoded(texts.m_strPairedKeyText));
    // The generated key must also pass the check for a usable key with the same limit of 1024
    // bits.
    EXPECT_TRUE(security::certs::IsPrivateKeyText(texts.m_strPrivateKey, 1024));
}

TEST_F(SslPageTest, AStoredKeyIsReplacedOnlyAfterYes) {
    // The texts need not be real keys: what makes the page ask is that a private key text is
    // stored.
    SetTexts("stored", "public", "request", "certificate");
    m_prompter.m_answers = {IDNO};
    m_page.OnGenerateKey();
    ASSERT_EQ(1u, m_prompter.m_types.size());
    // MB_DEFBUTTON2 makes No the default button, so pressing Enter without reading keeps the
    // stored key.
    EXPECT_EQ(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, m_prompter.m_types[0]);
    EXPECT_TRUE(m_windows.m_namesShown.empty()) << "No ends the command";
    ExpectTexts("stored", "public", "request", "certificate");

    // Yes, then Cancel in the name dialog: nothing changes either.
    m_prompter.m_answers = {IDYES};
    // No name step is queued, so the dialog answers Cancel. The count of 1 below is this one
    // dialog, since the first command ended before showing any.
    m_page.OnGenerateKey();
    EXPECT_EQ(1u, m_windows.m_namesShown.size());
    // The wait cursor belongs to the generation, so no wait means that the key was not even begun.
    EXPECT_EQ(0, m_windows.m_nWaits);
    ExpectTexts("stored", "public", "request", "certificate");
}

// A name the builder refuses shows the failure and the dialog again with what was typed; the
// texts stay as they were.
TEST_F(SslPageTest, AFailedGenerationShowsTheNameDialogAgainWithTheValues) {
    // The private key is empty, so no question comes first and the one message counted in the loop
    // is the failure.
    SetTexts("", "public", "request", "certificate");
    // Each case spoils one field of a good name. The common name of 65 characters is one above the
    // limit of 64, and "U" is one short of a country code.
    const struct {
        const char* what;
        std::function<void(CCertificateNameDialog&)> change;
    } cases[] = {
        {"a character outside PrintableString", [](auto& n) { n.m_strN5 = "A&B"; }},
        {"a letter outside ASCII", [](auto& n) { n.m_strN1 = "caf\xc3\xa9"; }},
        {"a control character", [](auto& n) { n.m_strN4 = "Town\t"; }},
        {"a common name above 64 characters", [](auto& n) { n.m_strN1 = CString('x', 65); }},
        {"a one-letter country", [](auto& n) { n.m_strCountry = "U"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_windows.m_namesShown.clear();
        m_prompter.Clear();
        CCertificateNameDialog name = TestName();
        c.change(name);
        // One step is queued for two dialogs. The first takes the bad name, the second finds the
        // queue empty and cancels, which ends the command.
        m_windows.m_nameSteps.push_back(EnterName(name));
        m_page.OnGenerateKey();
        ASSERT_EQ(2u, m_windows.m_namesShown.size());
        // Entry 0 is the first dialog and entry 1 the one after the failure, recorded as it
        // opened. It must carry the refused values, so that a person corrects one field instead of
        // typing all again.
        const CCertificateNameDialog& again = m_windows.m_namesShown[1];
        EXPECT_STREQ(again.m_strN1, name.m_strN1);
        EXPECT_STREQ(again.m_strN4, name.m_strN4);
        EXPECT_STREQ(again.m_strN5, name.m_strN5);
        EXPECT_STREQ(again.m_strCountry, name.m_strCountry);
        ASSERT_EQ(1u, m_prompter.m_questions.size());
        EXPECT_NE(m_prompter.m_questions[0].find("could not be generated"), std::string::npos);
        // The wait must be ended on the failing path too, or the cursor would stay busy behind the
        // message.
        EXPECT_EQ(0, m_windows.m_nWaitDepth);
        ExpectTexts("", "public", "request", "certificate");
    }
}

TEST_F(SslPageTest, TheCountryEditTakesTwoCharacters) {
    CCertificateNameDialog name;
    name.m_strCountry = "USA";
    // The limit is applied to the stored string: of "USA" the first two characters remain.
    name.LimitFields();
    EXPECT_STREQ(name.m_strCountry, "US");
}

TEST_F(SslPageTest, TheCertificateEditorTakesOneCertificateWithoutItsArmour) {
    const OpensslKeys& keys = Openssl();
    SetTexts("key", "public", "request", "old");

    // Cancel changes nothing, whatever was pasted.
    m_windows.m_textSteps.push_back(Paste(keys.certificatePem, IDCANCEL));
    m_page.OnEditCertificate();
    ASSERT_EQ(1u, m_windows.m_textsShown.size());
    EXPECT_STREQ(m_windows.m_textsShown[0].m_strText, "old") << "opens with the stored text";
    ExpectTexts("key", "public", "request", "old");

    // Texts the server could not use are refused with a message.
    const std::string body = keys.certificatePem.substr(28, keys.certificatePem.size() - 28 - 26);
    // The body leaves out the BEGIN line, 28 characters with its line break, and the END line, 26.
    // "AAEC" decodes to the bytes 00 01 02, which do not begin with the SEQUENCE tag 30. The third
    // text ends in the middle of the certificate, and the fourth has a complete certificate
    // followed by an empty SEQUENCE, so extra bytes at the end must be refused as well.
    const std::string refused[] = {
        "not printable text!",
        Armour("CERTIFICATE", "AAEC\n"),  // decodes, but no SEQUENCE
        Armour("CERTIFICATE", body.substr(0, body.size() / 2) + "\n"),
        Armour("CERTIFICATE", PrintableText(keys.certificateDer + std::string("\x30\x00", 2))),
    };
    for (const std::string& text : refused) {
        m_prompter.Clear();
        m_windows.m_textSteps.push_back(Paste(text));
        m_page.OnEditCertificate();
        EXPECT_EQ(1u, m_prompter.m_questions.size()) << text;
        ExpectTexts("key", "public", "request", "old");
    }

    // The PEM with words around it: the lines inside the boundaries are stored.
    m_prompter.Clear();
    m_windows.m_textSteps.push_back(
        Paste("Here is your certificate:\r\n" + keys.certificatePem + "Thank you.\r\n"));
    m_page.OnEditCertificate();
    EXPECT_TRUE(m_prompter.m_questions.empty());
    EXPECT_EQ(Text(Texts().m_strCertificate).find("-----"), std::string::npos);
    // The decoded bytes are compared, so the surrounding words must be gone and no byte of the
    // certificate lost, while the stored line breaks may differ from those of the PEM.
    EXPECT_EQ(Decoded(Texts().m_strCertificate), keys.certificateDer);
    EXPECT_STREQ(Texts().m_strPrivateKey, "key");

    // Of two certificates pasted one after the other, the first is taken.
    m_windows.m_textSteps.push_back(Paste(keys.certificatePem + keys.certificatePem));
    m_page.OnEditCertificate();
    // Had both been kept, the decoded bytes would be twice as long as certificateDer.
    EXPECT_EQ(Decoded(Texts().m_strCertificate), keys.certificateDer);

    // Pasting a bare printable text replaces the whole text; an empty one takes it away.
    m_windows.m_textSteps.push_back(Paste(Text(Texts().m_strCertificate)));
    // The text pasted here is the one just stored, so what the page writes must also be accepted
    // as input.
    m_page.OnEditCertificate();
    EXPECT_EQ(Decoded(Texts().m_strCertificate), keys.certificateDer);
    m_windows.m_textSteps.push_back(Paste(""));
    m_page.OnEditCertificate();
    EXPECT_TRUE(Texts().m_strCertificate.IsEmpty());
}

TEST_F(SslPageTest, ThePrivateKeyEditorOpensEmptyAndTakesOnlyAUsableKey) {
    const OpensslKeys& keys = Openssl();
    SetTexts("stored key", "public", "request", "certificate");
    // In each of these cases the stored key must survive. The editor opens empty, so OK on an
    // empty or blank text means no change and gives no message, whereas an empty text in the
    // certificate editor removes the certificate.
    const struct {
        std::string text;
        int button;
        bool bMessage;
    } kept[] = {
        {keys.keyPem, IDCANCEL, false},
        {"", IDOK, false},
        {" \r\n", IDOK, false},
        {keys.bigKeyPem, IDOK, true},          // above 1024 bits
        {keys.traditionalKeyPem, IDOK, true},  // not a PrivateKeyInfo
        {Armour("PRIVATE KEY", "AAEC\n"), IDOK, true},
        {"%%%", IDOK, true},
    };
    for (const auto& c : kept) {
        m_prompter.Clear();
        m_windows.m_textsShown.clear();
        m_windows.m_textSteps.push_back(Paste(c.text, c.button));
        m_page.OnEditPrivateKey();
        ASSERT_EQ(1u, m_windows.m_textsShown.size());
        // The dialog was recorded before the paste, so this is the text it opened with, although a
        // key is stored.
        EXPECT_TRUE(m_windows.m_textsShown[0].m_strText.IsEmpty()) << "the key is never shown";
        EXPECT_EQ(c.bMessage ? 1u : 0u, m_prompter.m_questions.size()) << c.text;
        ExpectTexts("stored key", "public", "request", "certificate");
    }

    m_prompter.Clear();
    m_windows.m_textSteps.push_back(Paste(keys.keyPem));
    m_page.OnEditPrivateKey();
    EXPECT_TRUE(m_prompter.m_questions.empty());
    EXPECT_EQ(Text(Texts().m_strPrivateKey).find("-----"), std::string::npos);
    // The stored form has lost its armour, so this shows that the bare text is still a usable key.
    EXPECT_TRUE(security::certs::IsPrivateKeyText(Texts().m_strPrivateKey, 1024));
    EXPECT_STREQ(Texts().m_strCertificate, "certificate");
}

TEST_F(SslPageTest, TheViewSheetShowsRequestCertificateAndPublicKeyOnly) {
    SetTexts("secret key", "public", "request", "certificate");
    m_page.OnViewKeys();
    ASSERT_EQ(3u, m_windows.m_viewed.size());
    // The order of the pages is part of the check: request, certificate, public key.
    const char* texts[] = {"request", "certificate", "public"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(m_windows.m_viewed[i].m_strText, texts[i]);
        EXPECT_STREQ(m_windows.m_viewed[i].OnCopy(), texts[i]);
        // Leaving out the first letter makes the search match both "Private" and "private".
        EXPECT_EQ(std::string(m_windows.m_viewed[i].m_strTitle).find("rivate"), std::string::npos);
    }
    // The sheet double has overwritten the text of each page by now, so unchanged settings prove
    // that edits on the sheet are not taken back.
    ExpectTexts("secret key", "public", "request", "certificate");
}

TEST_F(SslPageTest, DataExchangeMarksTheSheetOnlyForRestartValues) {
    m_settings.m_bSecure = FALSE;
    m_settings.m_nSecurePort = 443;
    SslPageControls controls;
    // FALSE fills the controls from the settings, and TRUE below stores the controls into the
    // settings, returning FALSE when a value is refused.
    ASSERT_TRUE(m_page.DoDataExchange(FALSE, controls));
    EXPECT_FALSE(controls.bSecure);
    EXPECT_STREQ(controls.strSecurePort, "443");
    EXPECT_FALSE(controls.bSecureOnly);

    // Unchanged controls, and a changed text that no restart needs, leave the flag alone.
    Texts().m_strCertificate = "new certificate";
    ASSERT_TRUE(m_page.DoDataExchange(TRUE, controls));
    EXPECT_FALSE(m_bModified);

    // A port the edit cannot take: a message, nothing stored.
    for (const char* port : {"65536", "-1", "44x", ""}) {
        m_prompter.Clear();
        // 65536 is one above the highest port. bSecure is changed in the same exchange, so its
        // staying FALSE in the settings shows that a refused port holds back the other fields too.
        controls.strSecurePort = port;
        controls.bSecure = TRUE;
        EXPECT_FALSE(m_page.DoDataExchange(TRUE, controls)) << port;
        EXPECT_EQ(1u, m_prompter.m_questions.size());
        EXPECT_FALSE(m_settings.m_bSecure);
        EXPECT_FALSE(m_bModified);
    }

    const struct {
        const char* what;
        std::function<void(SslPageControls&)> change;
    } cases[] = {
        {"secure port", [](SslPageControls& c) { c.strSecurePort = "8443"; }},
        {"secure", [](SslPageControls& c) { c.bSecure = TRUE; }},
        {"secure only", [](SslPageControls& c) { c.bSecureOnly = TRUE; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The settings are put back first, so each case differs from them in one value and that
        // value alone must raise the flag.
        m_settings.m_bSecure = FALSE;
        m_settings.m_bSecureOnly = FALSE;
        m_settings.m_nSecurePort = 443;
        m_bModified = FALSE;
        SslPageControls edited;
        ASSERT_TRUE(m_page.DoDataExchange(FALSE, edited));
        c.change(edited);
        ASSERT_TRUE(m_page.DoDataExchange(TRUE, edited));
        EXPECT_TRUE(m_bModified);
    }
    // The first case stored 8443, but the reset brought 443 back and the last case did not touch
    // the port.
    EXPECT_EQ(443u, m_settings.m_nSecurePort);
    ASSERT_TRUE(m_page.DoDataExchange(FALSE, controls));
    // Zero is a port the edit accepts; the site test below uses it to listen on a port the system
    // picks.
    controls.strSecurePort = "0";
    ASSERT_TRUE(m_page.DoDataExchange(TRUE, controls));
    EXPECT_EQ(0u, m_settings.m_nSecurePort);
}

TEST(SiteKeyGeneration, TheSinkRefusesKeysLongerThanItsBuffers) {
    GeneratedKeyPair pair{};
    // The buffers take 668 bytes of private and 184 bytes of public key, so 669 and 185 are each
    // one too long. The different fill bytes tell which vector was copied.
    const std::vector<unsigned char> big(669, 1), fits(668, 2), publicBig(185, 3);
    EXPECT_NE(0, StoreGeneratedKeyPair(fits.data(), 184, big.data(), 669, &pair));
    EXPECT_NE(0, StoreGeneratedKeyPair(publicBig.data(), 185, fits.data(), 668, &pair));
    // Both refusals must leave the pair untouched, even when the other key would have fitted.
    EXPECT_EQ(0u, pair.nPrivateKey);
    // The length passed decides, not the size of the vector: 184 of the 185 bytes are handed over
    // and fit exactly.
    EXPECT_EQ(0, StoreGeneratedKeyPair(publicBig.data(), 184, fits.data(), 668, &pair));
    EXPECT_EQ(668u, pair.nPrivateKey);
    EXPECT_EQ(184u, pair.nPublicKey);
    // Index 667 is the last byte of the private key, so the copy reaches the very end.
    EXPECT_EQ(2, pair.privateKey[667]);
}

// ---- the whole road ------------------------------------------------------------------------

using test_support::Ssl2Client;

class GeneratedKeySiteTest : public test_support::HttpServerTest {
  protected:
    GeneratedKeySiteTest() {
        // The SSL layer has to be in place before a test starts the service with a secure
        // listener.
        security::ssl::InstallSslLayer();
        m_pPrevious = platform::SetPrompter(&m_prompter);
    }
    ~GeneratedKeySiteTest() override {
        // Stops the service while this fixture's prompter is still installed and alive.
        StopService();
        platform::SetPrompter(m_pPrevious);
    }

    ScriptedPrompter m_prompter;
    platform::Prompter* m_pPrevious = nullptr;
};

TEST_P(GeneratedKeySiteTest, ACertificateSignedForTheRequestServesWithTheGeneratedKey) {
    const GeneratedTexts& generated = Generated();
    ASSERT_FALSE(generated.texts.m_strCertificateRequest.IsEmpty());

    // openssl signs a certificate for the request with a CA of the test's own.
    TempDirectory dir;
    const std::string d = dir.Path();
    dir.Write("req.pem",
              Armour("CERTIFICATE REQUEST", Text(generated.texts.m_strCertificateRequest)));
    ASSERT_TRUE(RunShell("openssl req -x509 -newkey rsa:1024 -nodes -keyout '" + d +
                         "/ca.key' -out '" + d + "/ca.pem' -subj '/CN=Portolan Test CA' -days 2"));
    // The certificate carries the public key of the request, so it belongs to the generated
    // private key. Giving the serial number on the command line spares openssl a serial file
    // beside the CA.
    ASSERT_TRUE(RunShell("openssl x509 -req -in '" + d + "/req.pem' -CA '" + d +
                         "/ca.pem' -CAkey '" + d + "/ca.key' -set_serial 7 -days 2 -out '" + d +
                         "/cert.pem'"));
    ASSERT_TRUE(
        RunShell("openssl x509 -in '" + d + "/cert.pem' -outform DER -out '" + d + "/cert.der'"));
    const std::string certificateDer = dir.Read("cert.der");
    ASSERT_FALSE(certificateDer.empty());

    // The page of the site: the key texts, the certificate pasted, secure connections on.
    WriteFile("index.html", "<p>secure page</p>");
    // This brings in the key, its public half and the request, but no certificate yet; that comes
    // through the editor below, as it would for a person.
    Settings().m_SecureTexts = generated.texts;
    BOOL bModified = FALSE;
    FakeWindows windows;
    CSslPage page(&Settings(), &bModified, windows);
    SslPageControls controls;
    ASSERT_TRUE(page.DoDataExchange(FALSE, controls));
    controls.bSecure = TRUE;
    // With port 0 the system picks a free port, so parallel tests do not collide. The actual
    // number is asked from the service after the start.
    controls.strSecurePort = "0";
    windows.m_textSteps.push_back(Paste(dir.Read("cert.pem")));
    page.OnEditCertificate();
    ASSERT_TRUE(page.DoDataExchange(TRUE, controls));
    // The exchange raises the flag because secure connections were switched on; a pasted
    // certificate alone would not do so.
    EXPECT_TRUE(bModified);
    // The confirmation of the generation went to its own prompter, so this list is empty unless
    // the page refused the certificate or the port.
    EXPECT_TRUE(m_prompter.m_questions.empty());

    // Saved into the registry (the key sealed) and loaded back as the server loads a site.
    constexpr char kSites[] = "SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites";
    test_support::ScopedKey parent;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, kSites, parent.Out()));
    ASSERT_TRUE(Settings().SaveToKey(parent, "secure"));
    {
        test_support::ScopedKey site;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyA(parent, "secure", site.Out()));
        char stored[8192];
        DWORD dwType = 0;
        DWORD dwSize = sizeof(stored);
        ASSERT_EQ(ERROR_SUCCESS,
                  RegQueryValueExA(site, config::values::kPrivateKey, nullptr, &dwType,
                                   reinterpret_cast<BYTE*>(stored), &dwSize));
        // The size reported for the value counts the terminating zero, so it is taken off. The
        // test for 0 keeps the subtraction from wrapping round on an empty value.
        const std::string storedText(stored, dwSize > 0 ? dwSize - 1 : 0);
        EXPECT_TRUE(platform::IsSealedText(storedText));
        // Besides looking sealed, the value must not contain the beginning of the plain key text;
        // 40 characters are enough to rule out a chance match.
        EXPECT_EQ(storedText.find(Text(generated.texts.m_strPrivateKey).substr(0, 40)),
                  std::string::npos);
    }
    // Everything the load should bring back is emptied first. Otherwise values left from the page
    // could satisfy the checks below even if the registry gave nothing.
    Settings().m_PrivateKey = CByteString();
    Settings().m_Certificate = CByteString();
    Settings().m_SecureTexts = CSecureTexts();
    ASSERT_TRUE(Settings().LoadFromKey(parent, "secure", FALSE));
    ASSERT_TRUE(Settings().OpensSecureListener()) << EventLogText();
    // The loaded certificate is in binary form, so after paste, save and load it must equal
    // openssl's DER byte for byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Settings().m_Certificate.m_pData),
                          static_cast<size_t>(Settings().m_Certificate.m_nLength)),
              certificateDer);

    // The secure listener sends that certificate and decrypts with the generated key.
    Start();
    const UINT nSecurePort = Service()->GetListenPort(TRUE);
    ASSERT_NE(0u, nSecurePort);
    Ssl2Client client;
    ASSERT_TRUE(client.Connect(nSecurePort));
    // In SSL 2.0 the client encrypts the master key with the public key of the certificate it
    // received, so the handshake can succeed only if the server decrypts with the matching private
    // key.
    ASSERT_TRUE(client.Handshake());
    // Comparing inside EXPECT_TRUE keeps the binary certificate out of the failure output.
    EXPECT_TRUE(client.Hello().certificate == certificateDer);
    ASSERT_TRUE(client.SendData("GET /index.html HTTP/1.0\r\n\r\n"));
    std::string response;
    ASSERT_TRUE(client.ReadHttpResponse(&response));
    // The first 12 characters are the protocol and the status code, so the wording of the reason
    // phrase is left open.
    EXPECT_EQ(response.substr(0, 12), "HTTP/1.0 200");
    EXPECT_NE(response.find("<p>secure page</p>"), std::string::npos);
}

// The whole road runs once for each server model, since both have to serve the secure listener;
// the key itself is generated once and shared.
INSTANTIATE_TEST_SUITE_P(Models, GeneratedKeySiteTest,
                         ::testing::Values(test_support::ServerModel::kThreads,
                                           test_support::ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
