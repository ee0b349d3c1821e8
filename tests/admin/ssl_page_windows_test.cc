// The secure-connection tab on the real Qt windows (offscreen), through clicks: Generate opens
// the name dialog and fills the texts; the text dialogs paste from the clipboard, in a
// fixed-pitch font, and the private-key editor opens empty; the view sheet has three tabs,
// copies to the clipboard and never shows the private key; the tab sits third in the site
// sheet and second in the chat record sheet; Paste and Copy also hold on the headless windows.
// The commands' logic is tested in tests/program/ssl_page_test.cc.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QTabWidget>

#include <functional>
#include <string>
#include <vector>

#include "admin/chat_list_page.h"
#include "admin/config_sheet.h"
#include "admin/site_list_page.h"
#include "admin/ssl_page_forms.h"
#include "admin/ssl_property_page.h"
#include "crypto/printable.h"
#include "platform/ui/dialog_window.h"
#include "tests/admin/table_fixture.h"
#include "tests/admin/ui_backends.h"

namespace {

namespace automation = platform::ui::automation;
using admin_test::HeadlessWindow;
using platform::ui::Window;

// A certificate as far as the page looks at one: a complete DER SEQUENCE, with its armour.
constexpr char kCertificateBody[] = "MAMCAQA=\n";
// The same body between its armour lines. The paste tests put this form on the clipboard, see it
// unchanged in the editor, and expect only kCertificateBody in the site after OK.
constexpr char kArmouredCertificate[] =
    "-----BEGIN CERTIFICATE-----\nMAMCAQA=\n-----END CERTIFICATE-----\n";

// Copies the item's text into a std::string, so that the EXPECT macros compare and print
// characters and not pointers.
std::string Text(Window* pWnd, int nId) {
    return std::string(pWnd->GetDlgItemText(nId));
}

// Reads Qt's clipboard directly, so that a copy is checked without going through the window that
// made it.
std::string Clipboard() {
    return QGuiApplication::clipboard()->text().toStdString();
}

// The titles of the tabs of a sheet.
std::vector<std::string> TabTitles(Window* pSheet) {
    // pSheet must be a window of the Qt backend, since the tab widget is reached through
    // QtDialogWindow. If the item is missing or is no tab widget, the list of titles stays empty.
    auto* pTabs = qobject_cast<QTabWidget*>(
        dynamic_cast<platform::ui::QtDialogWindow*>(pSheet)->FindItem(IDC_SHEET_TABS));
    std::vector<std::string> titles;
    for (int i = 0; pTabs != nullptr && i < pTabs->count(); ++i) {
        titles.push_back(pTabs->tabText(i).toStdString());
    }
    return titles;
}

// The zero-based position of the first tab with this title, or -1 when there is none, so a missing
// tab fails the comparison with the expected index.
int TabIndex(Window* pSheet, const std::string& title) {
    const std::vector<std::string> titles = TabTitles(pSheet);
    for (size_t i = 0; i < titles.size(); ++i) {
        if (titles[i] == title) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// One page on one site, shown in a new sheet by each Run. DoModal and a click that opens a dialog
// both return only when their window has closed, so Run and InWindow queue their steps first and
// then make the blocking call, whose event loop runs the steps.
class SslPageWindowsTest : public ::testing::Test {
  protected:
    // Runs a sheet holding the secure tab on m_site; script acts on the tab's window; a sheet
    // still open afterwards is closed with Escape.
    void Run(const std::function<void(Window* pPage)>& script) {
        CConfigSheet sheet("Site", m_ui.Parent(), 0);
        sheet.AddPage(&m_page);
        // Without this flag, a test whose expectations all sit in the script would pass even if
        // the script never ran.
        bool bRan = false;
        m_ui.Later([&]() {
            bRan = true;
            script(m_page.GetWindow());
            // The script may have closed the sheet itself, as the port test does with OK; Escape
            // is sent only to a sheet that is still there and visible.
            if (sheet.GetWindow() != nullptr && sheet.GetWindow()->IsWindowVisible()) {
                automation::PressEscape(sheet.GetWindow());
            }
        });
        sheet.DoModal();
        EXPECT_TRUE(bRan);
    }

    // Clicks nButton of pWnd, which opens a window in front; inWindow acts on it; a window
    // still open afterwards is closed with Escape. Whether the window opened.
    static bool InWindow(Window* pWnd, int nButton, const std::function<void(Window*)>& inWindow) {
        // The window in front before the click. The queued step compares with it to tell a newly
        // opened window from the one that was already there.
        Window* const pBefore = automation::ActiveModalWindow();
        bool bOpened = false;
        // Queued before the click, because the click does not return while the opened window is
        // modal.
        automation::RunLater(0, [&]() {
            Window* pFront = automation::ActiveModalWindow();
            // Nothing new came to the front, for example when a question was answered with No.
            // bOpened stays false and inWindow is not called.
            if (pFront == nullptr || pFront == pBefore) {
                return;
            }
            bOpened = true;
            inWindow(pFront);
            if (pFront->IsWindowVisible()) {
                automation::PressEscape(pFront);
            }
        });
        EXPECT_TRUE(automation::ClickButton(pWnd, nButton));
        // The queued step holds references to this call's locals, so it has to run before the
        // function returns.
        automation::ProcessEvents(50);  // the check above, when the click opened nothing
        return bOpened;
    }

    // Returns the questions asked so far and clears the prompter, so that each call sees only what
    // came after the previous one.
    std::vector<std::string> TakeMessages() {
        std::vector<std::string> messages = m_ui.Prompter().m_questions;
        m_ui.Prompter().Clear();
        return messages;
    }

    admin_test::QtBackend m_ui;
    CHttpSiteSettings m_site;
    admin::SslPropertyPage m_page{&m_site};
};

TEST_F(SslPageWindowsTest, GenerateAsksForTheNameAndFillsTheTexts) {
    Run([&](Window* pPage) {
        const bool bOpened = InWindow(pPage, IDC_SSL_GENERATE, [&](Window* pName) {
            EXPECT_EQ(kCertificateNameCaption, std::string(pName->GetWindowText()));
            // Three letters are typed and the field keeps the first two, the length of a country
            // code.
            ASSERT_TRUE(automation::TypeText(pName, IDC_NAME_COUNTRY, "USA"));
            EXPECT_EQ("US", Text(pName, IDC_NAME_COUNTRY));
            ASSERT_TRUE(automation::TypeText(pName, IDC_NAME_COMMON, "www.example.test"));
            ASSERT_TRUE(automation::TypeText(pName, IDC_NAME_ORGANISATION, "Portolan Test"));
            ASSERT_TRUE(automation::ClickButton(pName, IDOK));
        });
        EXPECT_TRUE(bOpened);
        // Copied before TakeMessages, which clears the prompter.
        const std::vector<Window*> parents = m_ui.Prompter().m_parents;
        const std::vector<std::string> messages = TakeMessages();
        ASSERT_EQ(1u, messages.size());
        EXPECT_NE(std::string::npos, messages[0].find("generated"));
        EXPECT_EQ(pPage, parents[0]);
        EXPECT_EQ(nullptr, QApplication::overrideCursor());  // the wait cursor has ended
    });
    const CSecureTexts& texts = m_site.m_SecureTexts;
    EXPECT_FALSE(texts.m_strPrivateKey.IsEmpty());
    EXPECT_FALSE(texts.m_strPairedKeyText.IsEmpty());
    CByteString request;
    // The request is stored as printable text, in which the typed names cannot be found. In the
    // decoded bytes they stand as plain character runs, so a substring search is enough and no
    // parser is needed.
    DecodePrintableToBytes(texts.m_strCertificateRequest, &request);
    // Built with an explicit length, since binary data may contain zero bytes that would end a C
    // string early.
    const std::string bytes(reinterpret_cast<const char*>(request.m_pData),
                            static_cast<size_t>(request.m_nLength));
    for (const char* pszPart : {"US", "www.example.test", "Portolan Test"}) {
        EXPECT_NE(std::string::npos, bytes.find(pszPart)) << pszPart;
    }
}

TEST_F(SslPageWindowsTest, WithAStoredKeyGenerateAsksOverThePageAndNoKeepsIt) {
    m_site.m_SecureTexts.m_strPrivateKey = "stored key";
    // The answer the prompter will give to the question about replacing the key.
    m_ui.Prompter().m_answers = {IDNO};
    Run([&](Window* pPage) {
        // False is the expected result: No stops the command before the name dialog opens, so the
        // empty step is not called.
        EXPECT_FALSE(InWindow(pPage, IDC_SSL_GENERATE, [](Window*) {}));
        ASSERT_EQ(1u, m_ui.Prompter().m_parents.size());
        EXPECT_EQ(pPage, m_ui.Prompter().m_parents[0]);
        // MB_DEFBUTTON2 makes No the default button, so pressing Enter at once keeps the stored
        // key.
        EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2),
                  m_ui.Prompter().m_types[0]);
    });
    EXPECT_EQ("stored key", std::string(m_site.m_SecureTexts.m_strPrivateKey));
}

TEST_F(SslPageWindowsTest, PasteReplacesTheWholeCertificateTextOnlyOkKeepsIt) {
    // Cancel runs first and must leave the old text; OK then does the same steps and must store
    // the new one.
    for (const int nButton : {IDCANCEL, IDOK}) {
        // Both rounds start from the same text, whatever the round before stored.
        m_site.m_SecureTexts.m_strCertificate = "old text";
        QGuiApplication::clipboard()->setText(QString::fromLatin1(kArmouredCertificate));
        Run([&](Window* pPage) {
            EXPECT_TRUE(InWindow(pPage, IDC_SSL_CERTIFICATE, [&](Window* pText) {
                EXPECT_EQ("Certificate", std::string(pText->GetWindowText()));
                EXPECT_EQ("old text", Text(pText, IDC_KEY_TEXT));
                EXPECT_TRUE(pText->HasFixedPitchFont(IDC_KEY_TEXT));
                // Typing first puts other text in the field, so the exact comparison after the
                // paste shows that the paste replaced everything and did not insert or append.
                ASSERT_TRUE(automation::TypeText(pText, IDC_KEY_TEXT, "typed over"));
                ASSERT_TRUE(automation::ClickButton(pText, IDC_KEY_PASTE));
                EXPECT_EQ(kArmouredCertificate, Text(pText, IDC_KEY_TEXT));
                ASSERT_TRUE(automation::ClickButton(pText, nButton));
            }));
        });
        // The editor showed the armoured text, but the site receives only the body between the
        // armour lines.
        EXPECT_EQ(nButton == IDOK ? kCertificateBody : "old text",
                  std::string(m_site.m_SecureTexts.m_strCertificate));
        EXPECT_TRUE(TakeMessages().empty());
    }
}

TEST_F(SslPageWindowsTest, ThePrivateKeyEditorOpensEmptyAndOkWhileEmptyKeepsTheKey) {
    m_site.m_SecureTexts.m_strPrivateKey = "stored key";
    Run([&](Window* pPage) {
        EXPECT_TRUE(InWindow(pPage, IDC_SSL_PRIVATE_KEY, [&](Window* pText) {
            // A key is stored, yet the editor does not show it. An empty field therefore has to
            // mean no change: if OK stored it as it stands, opening the editor and accepting it
            // would erase the key.
            EXPECT_EQ("", Text(pText, IDC_KEY_TEXT));
            EXPECT_TRUE(pText->HasFixedPitchFont(IDC_KEY_TEXT));
            ASSERT_TRUE(automation::ClickButton(pText, IDOK));
        }));
    });
    EXPECT_EQ("stored key", std::string(m_site.m_SecureTexts.m_strPrivateKey));
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(SslPageWindowsTest, TheViewSheetHasThreeTabsCopiesEachAndShowsNoPrivateKey) {
    CSecureTexts& texts = m_site.m_SecureTexts;
    // Four different texts, so that a tab showing the wrong member is noticed. The private key is
    // set as well; the exact list of three titles and the text check on each tab would reveal it.
    texts.m_strCertificateRequest = "the request\n";
    texts.m_strCertificate = "the certificate\n";
    texts.m_strPairedKeyText = "the public key\n";
    texts.m_strPrivateKey = "the private key\n";
    const std::vector<std::string> kTitles = {"Certificate request", "Certificate", "Public key"};
    const std::vector<std::string> kTexts = {"the request\n", "the certificate\n",
                                             "the public key\n"};
    Run([&](Window* pPage) {
        EXPECT_TRUE(InWindow(pPage, IDC_SSL_VIEW, [&](Window* pSheet) {
            EXPECT_EQ(kKeyViewCaption, std::string(pSheet->GetWindowText()));
            EXPECT_EQ(kTitles, TabTitles(pSheet));
            for (int nTab = 0; nTab < static_cast<int>(kTexts.size()); ++nTab) {
                ASSERT_TRUE(automation::ClickTab(pSheet, IDC_SHEET_TABS, nTab));
                // The tabs share the same item ids, so the page window is looked up again after
                // each tab click.
                Window* pView = automation::WindowOfItem(pSheet, IDC_KEY_VIEW_TEXT);
                ASSERT_NE(nullptr, pView);
                EXPECT_EQ(kTexts[nTab], Text(pView, IDC_KEY_VIEW_TEXT));
                EXPECT_TRUE(pView->HasFixedPitchFont(IDC_KEY_VIEW_TEXT));
                ASSERT_TRUE(automation::ClickButton(pView, IDC_KEY_COPY));
                EXPECT_EQ(kTexts[nTab], Clipboard());
                // What is typed there is copied, never stored.
                ASSERT_TRUE(automation::TypeText(pView, IDC_KEY_VIEW_TEXT, "typed"));
                // A second copy must take what the field holds now and not the stored text.
                ASSERT_TRUE(automation::ClickButton(pView, IDC_KEY_COPY));
                EXPECT_EQ("typed", Clipboard());
                // The window's own clipboard call must agree with what Qt reports.
                EXPECT_EQ("typed", std::string(pView->GetClipboardText()));
            }
            ASSERT_TRUE(automation::ClickButton(pSheet, IDOK));
        }));
    });
    // The sheet was closed with OK after each tab had been typed over, and the three texts are
    // still the ones set at the start.
    EXPECT_EQ("the request\n", std::string(texts.m_strCertificateRequest));
    EXPECT_EQ("the certificate\n", std::string(texts.m_strCertificate));
    EXPECT_EQ("the public key\n", std::string(texts.m_strPairedKeyText));
}

TEST_F(SslPageWindowsTest, APortOutOfRangeKeepsTheSheetOnTheTabWithOneMessage) {
    Run([&](Window* pPage) {
        // One above 65535, the highest port number.
        ASSERT_TRUE(automation::TypeText(pPage, IDC_SSL_PORT, "65536"));
        // Taken while the sheet is open; the sheet is a local of Run and is gone when Run returns.
        Window* pSheet = m_page.GetSheet()->GetWindow();
        ASSERT_TRUE(automation::ClickButton(pSheet, IDOK));
        // The refused OK leaves the sheet open with its tab still usable, so the port is corrected
        // in the same window and accepted by the second OK.
        EXPECT_TRUE(pSheet->IsWindowVisible());
        EXPECT_EQ(1u, TakeMessages().size());
        ASSERT_TRUE(automation::TypeText(pPage, IDC_SSL_PORT, "8443"));
        ASSERT_TRUE(automation::ClickButton(pSheet, IDOK));
        EXPECT_FALSE(pSheet->IsWindowVisible());
        // Checked inside the script, because the sheet object no longer exists after Run.
        EXPECT_TRUE(m_page.GetSheet()->m_bModified);
    });
    EXPECT_EQ(8443u, m_site.m_nSecurePort);
}

// The secure tab in the sheets that hold it: third in the site sheet, second in the chat
// record sheet, each opened with Add on its list.
TEST(SslPageTabs, TheTabIsThirdInTheSiteSheetAndSecondInTheChatRecordSheet) {
    admin_test::QtBackend ui;
    CHttpServerConfig http;
    CSiteListPage sites;
    sites.m_pConfig = &http;
    CChatServerConfig chat;
    CChatListPage chats;
    chats.m_pConfig = &chat;
    // One list page, the Add button that opens its record sheet, that sheet's caption, and the
    // zero-based tab position: 2 for the third tab, 1 for the second.
    struct Case {
        CPropertyPage* pList;
        int nAdd;
        LPCSTR pszSheet;
        int nTab;
    };
    const Case cases[] = {{&sites, IDC_SITE_ADD, kSiteSheetCaption, 2},
                          {&chats, IDC_CHAT_ADD, kChatRecordSheetCaption, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszSheet);
        CConfigSheet sheet("Services", ui.Parent(), 0);
        sheet.AddPage(c.pList);
        bool bChecked = false;
        // The outer step runs once the list's sheet is open. It queues the inner step before
        // clicking Add, because that click returns only after the record sheet has closed; the
        // inner step then works on the record sheet.
        ui.Later([&]() {
            ui.Later([&]() {
                Window* pRecord = ui.Windows().FindWindow(c.pszSheet);
                ASSERT_NE(nullptr, pRecord);
                EXPECT_EQ(c.nTab, TabIndex(pRecord, "Secure Connections"));
                ASSERT_TRUE(automation::ClickTab(pRecord, IDC_SHEET_TABS, c.nTab));
                Window* pSecure = automation::WindowOfItem(pRecord, IDC_SSL_GENERATE);
                ASSERT_NE(nullptr, pSecure);
                EXPECT_TRUE(pSecure->IsDlgItemEnabled(IDC_SSL_GENERATE));
                // Set after the checks: an ASSERT that fails returns from the lambda early and
                // leaves this false.
                bChecked = true;
                automation::PressEscape(pRecord);
            });
            ASSERT_TRUE(ui.Click(c.pList->GetWindow(), c.nAdd));
            // Reached when the record sheet has closed and the click has returned; it ends the
            // outer DoModal.
            automation::PressEscape(sheet.GetWindow());
        });
        sheet.DoModal();
        EXPECT_TRUE(bChecked);
    }
}

// The headless windows keep a clipboard and a font mark of their own: the same Paste and Copy
// on them, as the sheet tests of other pages run there.
class HeadlessSslPageTest : public admin_test::TablePageTest {};

TEST_F(HeadlessSslPageTest, PasteAndCopyUseTheSystemsClipboard) {
    CHttpSiteSettings site;
    site.m_SecureTexts.m_strCertificateRequest = "the request\n";
    admin::SslPropertyPage page(&site);
    // Assigned through the reference that Clipboard returns, so the test fills the clipboard of
    // the headless windows and leaves Qt's alone.
    m_windows.Clipboard() = kArmouredCertificate;
    RunSheet(page, [&](HeadlessWindow* pPage) {
        EXPECT_TRUE(InDialog(pPage, IDC_SSL_CERTIFICATE, [&](HeadlessWindow* pText) {
            EXPECT_TRUE(pText->HasFixedPitchFont(IDC_KEY_TEXT));
            ASSERT_TRUE(pText->Click(IDC_KEY_PASTE));
            EXPECT_EQ(kArmouredCertificate, std::string(pText->GetDlgItemText(IDC_KEY_TEXT)));
            ASSERT_TRUE(pText->Click(IDOK));
        }));
        EXPECT_TRUE(InDialog(pPage, IDC_SSL_VIEW, [&](HeadlessWindow* pSheet) {
            EXPECT_EQ(3, pSheet->TabCount(IDC_SHEET_TABS));
            // Tab 0 holds the certificate request. Its text differs from the certificate put on
            // the clipboard earlier, so the last clipboard check can pass only if Copy wrote to
            // it.
            HeadlessWindow* pView = pSheet->TabPage(IDC_SHEET_TABS, 0);
            ASSERT_NE(nullptr, pView);
            ASSERT_TRUE(pView->Click(IDC_KEY_COPY));
        }));
    });
    // The paste kept the armour in the editor, and the site holds the body without it, as on the
    // Qt windows.
    EXPECT_EQ(kCertificateBody, std::string(site.m_SecureTexts.m_strCertificate));
    EXPECT_EQ("the request\n", std::string(m_windows.Clipboard()));
    EXPECT_TRUE(TakeMessages().empty());
}

}  // namespace
