// The message list and posting (limits, cleaning, shouting, status counters, participants)
// and the message page (visibility, counts, ignored posters, flags, the written bytes).
#include <gtest/gtest.h>

#include <string>

#include "base/change_counter.h"
#include "config/registry_keys.h"
#include "platform/heap.h"
#include "platform/registry/registry.h"
#include "server/connection_stream.h"
#include "server/status_block.h"
#include "services/chat/chat_names.h"
#include "templates/variable_scope.h"
#include "tests/services/chat/chat_test_support.h"

namespace {

using chat_test::ChatRecord;
using chat_test::ChatTest;
using chat_test::Form;
namespace n = chat::names;

// Turns a string of the service into one that gtest can compare and print.
std::string Text(const CString& text) {
    return std::string(text.View());
}

// The clock of the participant tests.
int64_t g_tNow = 1000000;
// A plain function, as it is installed through the function pointer m_pfnClock. Tests move the
// time by assigning g_tNow; nothing advances it by itself.
int64_t TestClock() {
    return g_tNow;
}

// Reads a counter at its byte offset in the instance's status block. The service must have a
// block, so the caller checks m_pStatus first.
DWORD Counter(CChatService* pChat, int nOffset) {
    return *reinterpret_cast<const DWORD*>(reinterpret_cast<const BYTE*>(pChat->m_pStatus) +
                                           nOffset);
}

// ---- the list ----------------------------------------------------------------------------

TEST_F(ChatTest, PostsAreKeptToTheLimitAndCountedInTheStatusBlock) {
    struct Case {
        LONG nLimit;
        int nPosts;
        int nKept;
    };
    // Limit, posts, kept: 51 posts at a limit of 50 lose the oldest one. Zero and negative limits
    // keep nothing, and 70000 shows that a limit above 16 bits is not cut down to a small one.
    const Case cases[] = {{50, 51, 50}, {0, 3, 0}, {-1, 3, 0}, {70000, 3, 3}};
    for (const Case& c : cases) {
        CChatService* pChat = MakeChat(ChatRecord("limits", c.nLimit));
        ASSERT_EQ(0, pChat->Start(0));
        ASSERT_NE(nullptr, pChat->m_pStatus);
        // The counters are compared as differences, so the result does not depend on what the
        // block held before, for example from the case before this one.
        const DWORD nPublic = Counter(pChat, CChatService::PUBLIC_POSTS_OFFSET);
        const DWORD nPrivate = Counter(pChat, CChatService::PRIVATE_POSTS_OFFSET);
        const ULONGLONG nGeneration = pChat->GetMessageGeneration();
        for (int i = 1; i <= c.nPosts; ++i) {
            CChatForm form = Form("ann", std::to_string(i).c_str());
            // Every third post goes to a recipient and counts as private: of 51 posts 17 are
            // private and 34 public.
            if (i % 3 == 0) {
                form.m_strRecipients = "bob@10.0.0.2,";
            }
            pChat->Post(form, nullptr);
        }
        EXPECT_EQ(c.nKept, pChat->m_Messages.GetCount()) << c.nLimit;
        if (c.nKept > 0) {
            // The oldest message kept is number 51 - 50 + 1 = 2 and the newest is 51, so trimming
            // takes from the head of the list.
            EXPECT_EQ(std::to_string(c.nPosts - c.nKept + 1),
                      Text(pChat->m_Messages.GetHead().m_strText));
            EXPECT_EQ(std::to_string(c.nPosts), Text(pChat->m_Messages.GetTail().m_strText));
        }
        // Every post counts and wakes the pages, also those removed at once.
        EXPECT_EQ(static_cast<DWORD>(c.nPosts - c.nPosts / 3),
                  Counter(pChat, CChatService::PUBLIC_POSTS_OFFSET) - nPublic);
        EXPECT_EQ(static_cast<DWORD>(c.nPosts / 3),
                  Counter(pChat, CChatService::PRIVATE_POSTS_OFFSET) - nPrivate);
        // The generation rises by one for each post, even at a limit of 0 where the message is
        // gone at once.
        EXPECT_EQ(nGeneration + c.nPosts, pChat->GetMessageGeneration());
        // The next case starts its own service under the same index 0, so this one must give it up
        // first.
        pChat->Stop();
    }
}

TEST_F(ChatTest, AnEmptyNameOrTextPostsNothing) {
    CChatService* pChat = MakeChat(ChatRecord("empty"));
    for (const CChatForm& form : {Form("", "text"), Form("ann", "")}) {
        // The elements of the braced list are const, so Post is given a copy.
        CChatForm copy = form;
        pChat->Post(copy, nullptr);
    }
    EXPECT_EQ(0, pChat->m_Messages.GetCount());
    // A refused post must not move the generation either, or pages waiting for news would be sent
    // again without any.
    EXPECT_EQ(0u, pChat->GetMessageGeneration());
}

TEST_F(ChatTest, ALimitLoweredByASettingsRefreshTrimsAtTheNextPost) {
    CChatServerConfig saved;
    // The name holds markup on purpose: it is stored raw in the registry and cleaned only when the
    // service takes it over.
    saved.AddTail(ChatRecord("refresh<script>"));
    ASSERT_TRUE(saved.Save(HKEY_LOCAL_MACHINE, ChatKey));
    // The counter is opened before the configuration is loaded, so that a later signal can be told
    // from the state at the load.
    g_ConfigChangeCounter.Open(HKEY_LOCAL_MACHINE, ConfigurationKey, ChangeCounterValue);
    CChatServerConfig loaded;
    ASSERT_TRUE(loaded.Load(HKEY_LOCAL_MACHINE, ChatKey, TRUE));
    ASSERT_EQ(1, loaded.GetCount());
    CChatService* pChat = MakeChat(loaded.GetHead());
    for (int i = 0; i < 5; ++i) {
        CChatForm form = Form("ann", "x");
        pChat->Post(form, nullptr);
    }
    EXPECT_EQ(5, pChat->m_Messages.GetCount());

    HKEY hKey = nullptr;
    const std::string path = std::string(ChatKey) + "\\" + ChatSitesSubkey + "\\refresh<script>";
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &hKey));
    // Written directly into the registry, as another program that changes the configuration would
    // do; the running service still has its old limit.
    const DWORD dwLimit = 2;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(hKey, "MessageLimit", 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&dwLimit), 4));
    RegCloseKey(hKey);
    g_ConfigChangeCounter.Signal();  // a change tick above the load's, even in the same ms
    // Takes over the new settings but leaves the message list alone. Trimming is the work of Post.
    pChat->RefreshIfChanged();
    EXPECT_EQ(2, pChat->GetMessageLimit());
    EXPECT_EQ(5, pChat->m_Messages.GetCount());  // nothing happens before the next post
    CChatForm form = Form("ann", "y");
    // Makes six messages of five; the four oldest go in this one call, not one per post.
    pChat->Post(form, nullptr);
    EXPECT_EQ(2, pChat->m_Messages.GetCount());
    // The refreshed name is sanitised as at construction.
    EXPECT_EQ("refresh&lt;script&gt;", pChat->GetServiceName().Str());
    g_ConfigChangeCounter.Close();
}

// A name is stored in its cleaned form, and the identity is made of that cleaned name and the
// address. The text is stored twice: m_strText keeps links, m_FilteredText has the opening link
// tag turned into harmless text. Both get the closing tag for the bold that was left open.
TEST_F(ChatTest, PostingCleansTheNameTextAndExtraField) {
    CChatService* pChat = MakeChat(ChatRecord("clean"));
    CChatForm form =
        Form("Ann, Lee\x01<script>", "<b>bold <a href=\"http://x/\">link</a>", "10.0.0.9");
    form.m_strExtra = "<script>alert(1)</script>";
    pChat->Post(form, nullptr);
    ASSERT_EQ(1, pChat->m_Messages.GetCount());
    const CChatMessage& message = pChat->m_Messages.GetHead();
    // The comma became a blank, the blank after it stays; the control byte is a blank too.
    EXPECT_EQ(0, Text(message.m_Name).find("Ann  Lee &lt;script&gt;"));
    EXPECT_EQ(Text(message.m_Name) + "@10.0.0.9", Text(message.m_strIdentity));
    // ChatIdentity has to give exactly what Post stored, because private messages and ignore lists
    // are matched by comparing identities.
    EXPECT_EQ(Text(chat::ChatIdentity(form.m_Name, "10.0.0.9")), Text(message.m_strIdentity));
    EXPECT_EQ(std::string::npos, Text(message.m_strExtra).find("<script"));
    // The text left its bold open, so a closing "</B>" is added at the end; without it the rest of
    // the page would turn bold.
    EXPECT_EQ("<b>bold <a href=\"http://x/\">link</a></B>", Text(message.m_strText));
    EXPECT_EQ("<b>bold &lt;a href=\"http://x/\">link</a></B>", Text(message.m_FilteredText));
    EXPECT_STREQ("10.0.0.9", message.m_strAddress);
}

// A text is lowered when it has more than ten letters and at least four capitals in ten. Six
// capitals of 20 are three in ten and stay as they are; eight of 20 are four in ten and are
// lowered. Tags keep their case: <B> remains <B>.
TEST_F(ChatTest, ShoutingIsLoweredOnlyWhenTheServiceSaysSoAndOnlyForLongShouts) {
    struct Case {
        BOOL bLower;
        const char* pszText;
        const char* pszStored;
    };
    const Case cases[] = {
        {TRUE, "ABCDEFGHIJ", "ABCDEFGHIJ"},                      // 10 letters: too few
        {TRUE, "ABCDEFGHIJK", "abcdefghijk"},                    // 11 letters
        {TRUE, "ABCdefghijABCdefghij", "ABCdefghijABCdefghij"},  // 3 capitals in ten
        {TRUE, "ABCDefghij <B>ABCDefghij</B>", "abcdefghij <B>abcdefghij</B>"},  // 4 in ten
        {FALSE, "SHOUTING LOUDLY", "SHOUTING LOUDLY"},
    };
    for (const Case& c : cases) {
        // Every case gets a service of its own, so GetHead() is the message of this case.
        CChatSettings record = ChatRecord("shout");
        record.m_bLowerCaseShouting = c.bLower;
        CChatService* pChat = MakeChat(record);
        CChatForm form = Form("ann", c.pszText);
        pChat->Post(form, nullptr);
        ASSERT_EQ(1, pChat->m_Messages.GetCount());
        EXPECT_EQ(c.pszStored, Text(pChat->m_Messages.GetHead().m_strText)) << c.pszText;
    }
}

TEST_F(ChatTest, ParticipantsAreThoseWhoPostedInTheLastHalfHourAndHaveNotLeft) {
    CChatService* pChat = MakeChat(ChatRecord("participants"));
    pChat->m_pfnClock = &TestClock;
    // Sets the clock before posting, so that the message carries the time given. The calls below
    // go forward in time, as posts do in use.
    const auto post = [&](const char* pszName, const char* pszText, int64_t tAt) {
        g_tNow = tAt;
        CChatForm form = Form(pszName, pszText);
        pChat->Post(form, nullptr);
    };
    const int64_t t0 = 1000000;
    post("old", "hi", t0);
    post("edge", "hi", t0 + 1);
    post("leaver", "hi", t0 + 100);
    // The last message of "leaver" is a departure, so the earlier one no longer counts.
    post("leaver", n::kDepartureMarker, t0 + 200);
    // Here the departure comes first and the later post counts again: what decides is the newest
    // message of each participant.
    post("back", n::kDepartureMarker, t0 + 300);
    post("back", "again", t0 + 400);
    struct Case {
        int64_t tNow;
        int nCount;
    };
    // At t0 + 30:59 "old" still counts; at 31:00 it does not; "edge" one second later.
    const Case cases[] = {{t0 + 30 * 60 + 59, 3}, {t0 + 31 * 60, 2}, {t0 + 31 * 60 + 1, 1}};
    for (const Case& c : cases) {
        // Only the clock moves between the cases; nothing is posted or removed. At 31:00 "old" is
        // 1860 seconds old and drops out, while "edge" at 1859 stays. One second later "edge" goes
        // too, and only "back" is left.
        g_tNow = c.tNow;
        EXPECT_EQ(c.nCount, pChat->CountParticipants()) << c.tNow - t0;
    }
}

TEST_F(ChatTest, MessagesLiveInThePrivateHeapUntilTheStop) {
    CChatService* pChat = MakeChat(ChatRecord("heap", 10));
    ASSERT_EQ(0, pChat->Start(0));
    // Kept in a local, because Stop sets the member to null.
    const HANDLE hHeap = pChat->m_Messages.m_hHeap;
    ASSERT_NE(nullptr, hHeap);
    // Long enough for its characters to need an allocation, whose heap can then be looked up.
    CChatForm form = Form("ann", "a text long enough to need its own block of memory");
    pChat->Post(form, nullptr);
    // The characters themselves must come from the list's heap, not only the list nodes. A string
    // left in another heap would not go away together with the list.
    EXPECT_EQ(hHeap, platform::GetHeapOfBlock(pChat->m_Messages.GetHead().m_strText.GetString()));
    pChat->Stop();
    // List and heap go together: no message may be left that points into the heap once it is gone.
    EXPECT_EQ(0, pChat->m_Messages.GetCount());
    EXPECT_EQ(nullptr, pChat->m_Messages.m_hHeap);
    pChat->Post(form, nullptr);  // after the stop: dropped
    EXPECT_EQ(0, pChat->m_Messages.GetCount());
}

// ---- the message page ----------------------------------------------------------------------

class ChatPageTest : public ChatTest {
  protected:
    ChatPageTest() : m_pChat(MakeChat(ChatRecord("page"))) {
        Bind(n::kPublicMessageTemplate, "P(%message_name%:%message_text%)");
        Bind(n::kPrivateMessageTemplate, "Q(%message_name%:%message_text%)");
        Bind(n::kDepartureMessageTemplate, "D(%message_name%)");
        Bind(n::kNoticeMessageTemplate, "N(%message_name%)");
        // The page tests need a fixed time in each message, which the real clock can't give.
        m_pChat->m_pfnClock = &TestClock;
    }
    // Binding a name again replaces the template; the tests use this to change a single one of
    // those set by the constructor.
    void Bind(const char* pszName, const char* pszTemplate) {
        m_pChat->m_Variables.SetText(pszName, pszTemplate);
    }
    // Without recipients the message is public.
    void Post(const char* pszName, const char* pszText, const char* pszAddress,
              const char* pszRecipients = "") {
        CChatForm form = Form(pszName, pszText, pszAddress, pszRecipients);
        m_pChat->Post(form, nullptr);
    }
    // Expands the messages alone, without a page template or header. The service's own variables
    // are the calling scope, which is where the templates set by Bind are found.
    std::string Page(const CChatForm& reader) {
        CTextBuffer out(0, 0);
        m_pChat->ExpandMessages(&out, reader, &m_pChat->m_Variables);
        return std::string(out.View());
    }
    CChatService* m_pChat;
};

TEST_F(ChatPageTest, PrivateMessagesAreSeenByTheirPosterAndRecipientsOnly) {
    // The recipient must be given as the stored identity. The raw name holds a comma, which would
    // split it in the list of recipients; in the identity the comma has become a blank.
    const CString edIdentity = chat::ChatIdentity("<i>Ed</i>, Jr", "10.0.0.6");
    Post("ann", "public", "10.0.0.1");
    Post("bob", "to-ann", "10.0.0.2", "x@1.1.1.1,ann@10.0.0.1,");
    // The list may hold other identities before the one that matters, and the comma at its end is
    // optional, as the next posts show.
    Post("carl", "to-dave", "10.0.0.3", "dave@10.0.0.4");
    Post("ann", "to-ed", "10.0.0.1", edIdentity);
    Post("<i>Ed</i>, Jr", "from-ed", "10.0.0.6", "ann@10.0.0.1");
    struct Case {
        const char* pszName;
        const char* pszAddress;
        const char* pszShown;
    };
    // A reader sees a private message when the identity made of name and address equals that of
    // the poster or of a recipient. The name alone is not enough, nor is the address: the reader
    // without a name at ann's address sees only the public message.
    const Case cases[] = {
        {"ann", "10.0.0.1", "P(ann:public)Q(bob:to-ann)Q(ann:to-ed)Q(<i>Ed</i>  Jr:from-ed)"},
        {"bob", "10.0.0.2", "P(ann:public)Q(bob:to-ann)"},
        {"carl", "10.0.0.3", "P(ann:public)Q(carl:to-dave)"},
        {"dave", "10.0.0.4", "P(ann:public)Q(carl:to-dave)"},
        {"carl", "10.0.0.5", "P(ann:public)"},  // the same name at another address
        {"", "10.0.0.1", "P(ann:public)"},      // anonymous
        // A name with markup and a comma, given raw as the reader's form carries it.
        {"<i>Ed</i>, Jr", "10.0.0.6", "P(ann:public)Q(ann:to-ed)Q(<i>Ed</i>  Jr:from-ed)"},
    };
    for (const Case& c : cases) {
        CChatForm reader = Form(c.pszName, "", c.pszAddress);
        EXPECT_EQ(c.pszShown, Page(reader)) << c.pszName << "@" << c.pszAddress;
    }
}

// The count is a number of messages that the reader may see. Private messages for others are
// passed over and use up no place, so a count of 1 still shows m5 although "secret" is newer. The
// newest ones are chosen, then written oldest first.
TEST_F(ChatPageTest, TheNewestVisibleMessagesAreShownOldestFirst) {
    for (int i = 1; i <= 5; ++i) {
        Post("ann", ("m" + std::to_string(i)).c_str(), "10.0.0.1");
    }
    Post("bob", "secret", "10.0.0.2", "carl@10.0.0.3");
    struct Case {
        int nCount;
        const char* pszShown;
    };
    // Zero and negative counts show nothing. The count comes from the reader's form, so a huge one
    // must neither overflow nor reserve memory for that many messages.
    const Case cases[] = {
        {0, ""},
        {-4, ""},
        {1, "P(ann:m5)"},  // the newest is private to someone else
        {3, "P(ann:m3)P(ann:m4)P(ann:m5)"},
        {9, "P(ann:m1)P(ann:m2)P(ann:m3)P(ann:m4)P(ann:m5)"},
        {2000000000, "P(ann:m1)P(ann:m2)P(ann:m3)P(ann:m4)P(ann:m5)"},
    };
    for (const Case& c : cases) {
        CChatForm reader = Form("dave", "", "10.0.0.4");
        reader.m_nMessages = c.nCount;
        EXPECT_EQ(c.pszShown, Page(reader)) << c.nCount;
    }
}

// Unlike private messages for others, messages of an ignored poster do use up a place. With a
// count of 3 the choice is a2, b2 and a3; b2 is then left out and a1 does not move up to replace
// it.
TEST_F(ChatPageTest, AnIgnoredPosterIsLeftOutWithoutReplacement) {
    Post("ann", "a1", "10.0.0.1");
    Post("bob", "b1", "10.0.0.2");
    Post("ann", "a2", "10.0.0.1");
    Post("bob", "b2", "10.0.0.2");
    Post("ann", "a3", "10.0.0.1");
    CChatForm reader = Form("dave", "", "10.0.0.4");
    reader.m_nMessages = 3;
    // An entry that matches nobody stands first, so the whole list has to be searched.
    reader.m_strIgnore = "x@y,bob@10.0.0.2,";
    EXPECT_EQ("P(ann:a2)P(ann:a3)", Page(reader));
}

TEST_F(ChatPageTest, FlagsStatesAndTextsFollowTheReaderAndTheMessage) {
    // A name that is not bound stays in the output as %name%, while a flag that is set expands to
    // nothing. The output therefore tells for each flag whether it was defined.
    Bind(n::kPublicMessageTemplate,
         "[reply %message_no_reply% ignore %message_no_ignore% extra %message_no_extra% "
         "time %message_no_time% host %message_no_host% = %message_text% %message_extra%]");
    Bind(n::kDepartureMessageTemplate, "[reply %message_no_reply% %message_reply%]");
    g_tNow = 1234567890123LL;  // beyond 32 bits
    Post("ann", "<a href=\"http://x/\">l</a>", "10.0.0.1");
    // The second message has an extra field, so the two public messages differ in just what
    // %message_no_extra% is about.
    CChatForm withExtra = Form("ann", "plain", "10.0.0.1");
    withExtra.m_strExtra = "<b>x";
    m_pChat->Post(withExtra, nullptr);
    Post("ann", n::kDepartureMarker, "10.0.0.1");
    const CChatMessage& first = m_pChat->m_Messages.GetHead();
    // The lambda is called at once: GetNext moves the position on from the head, so it returns the
    // position of the second message.
    const CChatMessage& second = m_pChat->m_Messages.GetAt([&] {
        POSITION pos = m_pChat->m_Messages.GetHeadPosition();
        m_pChat->m_Messages.GetNext(pos);
        return pos;
    }());
    const std::string extra = Text(second.m_strExtra);
    EXPECT_EQ("<b>x</B>", extra);  // cleaned as the text is

    // Anonymous, no options: every flag defined, the filtered text.
    CChatForm anonymous = Form("", "", "10.0.0.4");
    // Without full markup the extra flag is defined even for the message that has an extra field.
    // The departure's reply state holds only the reader's own count; the one who left is not added
    // as a recipient.
    EXPECT_EQ("[reply  ignore  extra  time  host  = " + Text(first.m_FilteredText) + " ]" +
                  "[reply  ignore  extra  time  host  = plain " + extra + "]" + "[reply  count=6&]",
              Page(anonymous));
    // Makes sure that the check above can tell the two texts apart; if they were equal, it would
    // pass with either one.
    EXPECT_NE(Text(first.m_FilteredText), Text(first.m_strText));

    // Named, full markup, time and host: flags removed where the options and fields say.
    Bind(n::kPublicMessageTemplate,
         "[%message_time% %message_client% %message_address% %message_no_extra%]");
    CChatForm named = Form("bob", "", "10.0.0.2");
    named.m_bFullMarkup = named.m_bShowTime = named.m_bShowHost = TRUE;
    // The time is printed with all its digits, so it was not cut to 32 bits. The first message has
    // no extra field and its flag expands to nothing. The second has one, so the flag is missing
    // and its name stays in the output.
    EXPECT_EQ(
        "[1234567890123 10.0.0.1 10.0.0.1 ][1234567890123 10.0.0.1 10.0.0.1 %message_no_extra%]"
        "[reply  name=bob&markup=1&time=1&host=1&count=6&]",
        Page(named));
}

TEST_F(ChatPageTest, TheReplyAndIgnoreStatesAddThePosterOnce) {
    Bind(n::kPublicMessageTemplate, "(%message_reply%|%message_ignore%)");
    Post("ann", "hi", "10.0.0.1");
    CChatForm reader = Form("bob", "", "10.0.0.2");
    EXPECT_EQ(
        "(name=bob&to=ann%4010%2E0%2E0%2E1%2C&count=6&|"
        "name=bob&ignore=ann%4010%2E0%2E0%2E1%2C&count=6&)",
        Page(reader));
    // A reader who clicked once already: the identity is not added again.
    reader.m_strRecipients = "ann@10.0.0.1,";
    // The reply link is the same as before, as ann is already among the recipients. The ignore
    // link keeps that list and adds ann to its own, so the two lists are checked separately.
    EXPECT_EQ(
        "(name=bob&to=ann%4010%2E0%2E0%2E1%2C&count=6&|"
        "name=bob&to=ann%4010%2E0%2E0%2E1%2C&ignore=ann%4010%2E0%2E0%2E1%2C&count=6&)",
        Page(reader));
}

TEST_F(ChatPageTest, SendMessagePageWritesTheHeaderAndThePage) {
    // Of %to% and %chat_no_recipients% just one is defined: with recipients the second stays in
    // the output unexpanded, without them the first does.
    Bind(n::kPageTemplate, "<html>%chat_messages%|%to%|%chat_no_recipients%</html>");
    Bind(n::kAnonymousPageTemplate, "anonymous:%chat_messages%|%chat_no_recipients%");
    Bind(n::kPushPartTemplate, "part:%chat_messages%");
    Post("ann", "hi", "10.0.0.1");
    struct Case {
        const char* pszName;
        const char* pszRecipients;
        BOOL bFinal;
        const char* pszBytes;
    };
    // bFinal chooses between a whole page and a part of a pushed one, and a part uses its own
    // template. For a whole page the name decides: an empty one gets the anonymous template. The
    // header comes before the content in each case.
    const Case cases[] = {
        {"bob", "ann@10.0.0.1,", TRUE,
         "Content-Type: "
         "text/html\r\n\r\n<html>P(ann:hi)|ann@10.0.0.1,|%chat_no_recipients%</html>"},
        {"bob", "", TRUE, "Content-Type: text/html\r\n\r\n<html>P(ann:hi)|%to%|</html>"},
        {"", "", TRUE, "Content-Type: text/html\r\n\r\nanonymous:P(ann:hi)|"},
        {"bob", "", FALSE, "Content-Type: text/html\r\n\r\npart:P(ann:hi)"},
    };
    for (const Case& c : cases) {
        // A new connection for each case, since the client reads until the end and the server side
        // has to be closed for that.
        test_support::LoopbackPair pair;
        ASSERT_TRUE(pair.IsConnected());
        CConnectionStream stream;
        stream.Attach(pair.TakeServer());
        CChatForm reader = Form(c.pszName, "", "10.0.0.2", c.pszRecipients);
        ULONGLONG nGeneration = 0;
        const int nWritten = m_pChat->SendMessagePage(&stream, reader, &m_pChat->m_Variables,
                                                      c.bFinal, &nGeneration);
        EXPECT_GE(nWritten, 0);
        // The generation comes back through the last argument, so that a caller can tell
        // afterwards whether newer messages have come since this page.
        EXPECT_EQ(m_pChat->GetMessageGeneration(), nGeneration);
        // Must come before ReadAll: the client knows that the page is complete only when the
        // connection ends.
        stream.Close();
        EXPECT_EQ(c.pszBytes, pair.Client().ReadAll(5000));
    }
}

}  // namespace
