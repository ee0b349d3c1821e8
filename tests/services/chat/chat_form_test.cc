// The reader's form: parsing and writing URL-encoded form data, and the choice value.
#include "services/chat/chat_form.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "templates/text_values.h"
#include "templates/variable_scope.h"
#include "tests/support/template_fixture.h"

namespace {

// bTextOnly leaves out the options and the count, and writes only the text fields that are set.
std::string Written(const CChatForm& form, BOOL bTextOnly) {
    CTextBuffer out(0, 0);
    form.WriteUrlEncoded(&out, bTextOnly);
    return std::string(out.View());
}

TEST(ChatFormTest, ParsesFieldsAsTheTableSays) {
    struct Case {
        const char* pszForm;
        std::string name;
        std::string recipients;
        std::string text;
        int nMessages;
        BOOL bPush;
        BOOL bFullMarkup;
    };
    // Each row gives the form data and then the expected name, recipients, text, count, push and
    // markup. A count that is absent stays at 6, but one that is present without digits becomes 0.
    // Large numbers stop at 2147483647 instead of wrapping round.
    const Case cases[] = {
        {"", "", "", "", 6, FALSE, FALSE},  // nothing given: the reset state
        {"name=Ann+Lee&text=hi%21", "Ann Lee", "", "hi!", 6, FALSE, FALSE},
        {"name=100%25&to=a%40b%2C", "100%", "a@b,", "", 6, FALSE, FALSE},
        {"push=&markup=on", "", "", "", 6, FALSE, TRUE},             // an empty option is off
        {"push", "", "", "", 6, FALSE, FALSE},                       // and so is one without '='
        {"count=abc", "", "", "", 0, FALSE, FALSE},                  // letters: no messages
        {"count=1000000000000", "", "", "", INT_MAX, FALSE, FALSE},  // saturated
        {"count=12xyz", "", "", "", 12, FALSE, FALSE},
        {"Name=X&NAME=Y&COUNT=3", "", "", "", 6, FALSE, FALSE},      // names are exact
        {"name=a&name=b&&&text=c&", "b", "", "c", 6, FALSE, FALSE},  // the later one counts
        {"text=a%0Db%0Ac+d", "", "", "a\rb\nc d", 6, FALSE, FALSE},
    };
    for (const Case& c : cases) {
        CChatForm form;
        // Comes first in each case because Parse only touches the fields it finds; the others must
        // start from known values.
        form.Reset();
        form.Parse(c.pszForm);
        EXPECT_EQ(c.name, std::string(form.m_Name.View())) << c.pszForm;
        EXPECT_EQ(c.recipients, std::string(form.m_strRecipients.View())) << c.pszForm;
        EXPECT_EQ(c.text, std::string(form.m_Text.View())) << c.pszForm;
        EXPECT_EQ(c.nMessages, form.m_nMessages) << c.pszForm;
        EXPECT_EQ(c.bPush, form.m_bPush) << c.pszForm;
        EXPECT_EQ(c.bFullMarkup, form.m_bFullMarkup) << c.pszForm;
    }
}

TEST(ChatFormTest, ResetKeepsTheLinkTheClientAndTheIgnoreList) {
    CChatForm form;
    // Sets every field that a form can carry, so that a field which Reset forgets is caught below.
    form.Parse("name=a&to=b&text=c&extra=d&ignore=e&link=f&push=1&host=1&time=1&markup=1&count=2");
    // Address and host are set directly, as they describe the client and are not taken from the
    // form data.
    form.m_strClientAddress = "10.0.0.1";
    form.m_strClientHost = "h";
    form.Reset();
    EXPECT_TRUE(form.m_Name.IsEmpty() && form.m_Text.IsEmpty() && form.m_strExtra.IsEmpty() &&
                form.m_strRecipients.IsEmpty());
    EXPECT_EQ(6, form.m_nMessages);
    EXPECT_FALSE(form.m_bPush || form.m_bFullMarkup || form.m_bShowHost || form.m_bShowTime);
    EXPECT_STREQ("e", form.m_strIgnore);
    EXPECT_STREQ("f", form.m_strLink);
    EXPECT_STREQ("10.0.0.1", form.m_strClientAddress);
    EXPECT_STREQ("h", form.m_strClientHost);
}

// Each pair that is written ends in '&', so another field can be appended as it is. The empty
// ignore list is left out, and text and link are not written even when set. A blank becomes '+',
// while '@', '.' and ',' become %40, %2E and %2C.
TEST(ChatFormTest, WritesWhatItReadsBack) {
    CChatForm form;
    form.Reset();
    form.Parse(
        "name=Ann+Lee%25&to=x%40127.0.0.1%2C&extra=e&ignore=&text=never&link=never"
        "&push=1&time=1&count=3");
    EXPECT_EQ("name=Ann+Lee%25&to=x%40127%2E0%2E0%2E1%2C&extra=e&push=1&time=1&count=3&",
              Written(form, FALSE));
    // Text only: no options and no count, so a link made of it starts again with the defaults.
    const std::string textOnly = Written(form, TRUE);
    EXPECT_EQ("name=Ann+Lee%25&to=x%40127%2E0%2E0%2E1%2C&extra=e&", textOnly);
    CChatForm next;
    next.Reset();
    next.Parse(textOnly.c_str());
    EXPECT_STREQ("Ann Lee%", next.m_Name);
    EXPECT_STREQ("x@127.0.0.1,", next.m_strRecipients);
    // The count of 3 was not in the text-only data, so Reset's 6 remains.
    EXPECT_EQ(6, next.m_nMessages);
    EXPECT_FALSE(next.m_bPush || next.m_bShowTime);
    // Every option in its order, then the count.
    CChatForm all;
    all.Reset();
    // Set in another order than they are written: the output order is fixed by the form and is
    // push, markup, time, host.
    all.m_bPush = all.m_bFullMarkup = all.m_bShowHost = all.m_bShowTime = TRUE;
    EXPECT_EQ("push=1&markup=1&time=1&host=1&count=6&", Written(all, FALSE));
}

TEST(ChatFormTest, TheFormValueAndTheChoiceValueEmitIntoTemplates) {
    test_support::TemplateFixture t;
    CChatForm form;
    form.Reset();
    form.Parse("name=A+B&count=2");
    BOOL bFlag = FALSE;
    // The values hold a pointer to the form and read it when they are expanded, so the form has to
    // outlive the expansions. The second argument selects the text-only output, which drops the
    // count here.
    t.SetValue("state", new CChatFormValue(&form, FALSE));
    t.SetValue("names", new CChatFormValue(&form, TRUE));
    t.SetValue("marker", new CTextValue("on"));
    // The set text holds a tag: it is expanded in the calling scope.
    t.SetValue("choice", new CChoiceValue(&bFlag, "<%marker%>", "off"));
    EXPECT_EQ("name=A+B&count=2&|name=A+B&|off", t.Expand("%state%|%names%|%choice%"));
    // The choice value holds the address of the flag and looks at it at each expansion, so the
    // change shows without binding the value again.
    bFlag = TRUE;
    EXPECT_EQ("<on>", t.Expand("%choice%"));
    // Neither shows as a stored text.
    CChoiceValue choice(&bFlag, "a", "b");
    // An empty stored text does not mean an empty output: these values produce their text only
    // through Emit.
    EXPECT_TRUE(choice.GetText().IsEmpty());
    EXPECT_TRUE(CChatFormValue(&form, FALSE).GetText().IsEmpty());
}

}  // namespace
