// The chat's built-in page, message, entry, log and transcript templates.
#include "services/chat/chat_default_variables.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "config/default_variables.h"
#include "http/builtin_pages.h"
#include "platform/string_resources.h"
#include "services/chat/chat_names.h"
#include "templates/variable_default.h"

namespace chat {
namespace {

namespace n = names;

// A row becomes two string resources and one default variable, and its position in kTexts fixes
// both resource ids. Only pointers are held here, so every text must be a literal or another
// object that lives as long as the program.
struct DefaultText {
    LPCSTR name;
    LPCSTR text;
    LPCSTR description;  // what the variable is for, as the variable page shows it
};

// Fragments that the templates below call by name (an argument of a tag cannot hold a comma,
// so the texts that conditions choose are variables of their own).
constexpr char kMessageTime[] = "chat_message_time";
constexpr char kMessageHost[] = "chat_message_host";
constexpr char kMessageExtra[] = "chat_message_extra";
// Both links put push=& behind the reader state they carry. CChatForm::Parse lets a later field
// replace an earlier one and reads an empty value as off, so a state written with push on still
// opens as an ordinary page. TARGET=_top loads it over the whole window, not inside the live
// frame.
constexpr char kMessageLinks[] = "chat_message_links";
// Shared by the public and the private message template, which differ only in what they wrap
// around it, so a change here reaches both. The notice and departure templates do not call it.
constexpr char kMessageBody[] = "chat_message_body";
// Called only from the live part of a named reader, so the note comes again with each part and is
// not on the frame page.
constexpr char kPrivateNote[] = "chat_private_note";
// Both page templates choose this text when %reader_push% is set. The live frame's address carries
// push=1, so a page template that answers the frame shows the messages and a link to go on, not a
// second frame page nested in the first.
constexpr char kLiveEnded[] = "chat_live_ended";
// The counterpart of the frame page for a reader without a name: the same live frame, with a link
// to the entry page where the post form would be.
constexpr char kReadPage[] = "chat_read_page";
// Leaves BODY open, so each template that starts with %chat_head% must end with the closing BODY
// and HTML tags itself. The directory page writes its own head, since it belongs to no single
// chat.
constexpr char kHead[] = "chat_head";
// Must be called behind the messages: the script reads the height of the body as parsed so far,
// and in front of them it would scroll to a height that does not include them.
constexpr char kShowNewest[] = "chat_show_newest";

// The order of the rows sets the resource ids, so a row put in the middle moves the ids of all
// rows behind it, text and description alike. The two id ranges start 0x100 apart, which leaves
// room for 256 rows before the text ids run into the descriptions; the 38 rows here end at 0x6225
// and 0x6325. Names must be unique, because ChatDefaultText returns the first match.
constexpr DefaultText kTexts[] = {
    {kHead,
     "<HTML><HEAD><TITLE>%chat_name%</TITLE><META NAME=viewport CONTENT=\"width=device-width\">"
     "</HEAD><BODY>",
     "The head of every chat page, up to the start of its body"},
    // ---- the entry and goodbye pages --------------------------------------------------------
    {n::kEntryPageTemplate,
     "%chat_head%<H1>%chat_name%</H1><P>%chat_title%</P>\n"
     "<FORM ID=entry METHOD=GET ACTION=\"/messages\">\n"
     "<P>Your name: <INPUT ID=name NAME=name SIZE=30> "
     "About you: <INPUT NAME=extra SIZE=30></P>\n"
     "<P>Messages shown: <INPUT NAME=count VALUE=20 SIZE=4> "
     "<LABEL><INPUT TYPE=checkbox NAME=time VALUE=1> times</LABEL> "
     "<LABEL><INPUT TYPE=checkbox NAME=host VALUE=1> hosts</LABEL> "
     "<LABEL><INPUT TYPE=checkbox NAME=markup VALUE=1> full markup</LABEL></P>\n"
     "<P><INPUT ID=enter TYPE=submit VALUE=\"Enter the chat\"></P></FORM>\n"
     "<P><A HREF=\"/messages\">Read without a name</A> | <A HREF=\"/list\">All chats</A></P>"
     "</BODY></HTML>",
     "The entry page: the form that asks for a name and the options"},
    {n::kGoodbyePageTemplate,
     "%chat_head%<H1>Goodbye</H1><P>Goodbye, %reader_name%.</P>"
     "<P><A HREF=\"/enter\">Enter again</A></P></BODY></HTML>",
     "The page shown after a reader has left"},
    // ---- the message page, the live view and its frame page ---------------------------------
    {n::kPageTemplate, "%if(%reader_push%,%chat_live_ended%,%chat_frames%)",
     "The chat page of a named reader"},
    {n::kAnonymousPageTemplate, "%if(%reader_push%,%chat_live_ended%,%chat_read_page%)",
     "The chat page of a reader without a name"},
    {n::kFramesTemplate,
     "%chat_head%<H2>%chat_name%</H2>\n"
     "<IFRAME NAME=live ID=live SRC=\"/live?%reader_state%push=1&\" WIDTH=760 HEIGHT=380>"
     "</IFRAME>\n"
     "<FORM ID=post METHOD=POST ACTION=\"/post?%reader_state%push=1&\" TARGET=live>\n"
     "<P>%reader_name%: <INPUT ID=text NAME=text SIZE=60 AUTOCOMPLETE=off> "
     "To: <INPUT ID=to NAME=to VALUE=\"%reader_to%\" SIZE=20> "
     "<INPUT ID=say TYPE=submit VALUE=\"Say\"></P></FORM>\n"
     "<P><A HREF=\"/who?%reader_state%push=&\" TARGET=_blank>Who is here</A> | "
     "<A HREF=\"/leave?%reader_names%\">Leave</A> | <A HREF=\"/list\">All chats</A></P>"
     "</BODY></HTML>",
     "The frame page holding the live view and the post form"},
    {kReadPage,
     "%chat_head%<H2>%chat_name%</H2>\n"
     "<IFRAME NAME=live ID=live SRC=\"/live?%reader_state%push=1&\" WIDTH=760 HEIGHT=380>"
     "</IFRAME>\n<P><A HREF=\"/enter\">Enter with a name</A> to write.</P></BODY></HTML>",
     "The page of messages for a reader without a name"},
    {kLiveEnded,
     "%chat_head%%chat_messages%<P>This live view has ended. "
     "<A HREF=\"/live?%reader_state%\">Go on</A></P>%chat_show_newest%</BODY></HTML>",
     "What the live view shows when its time is over"},
    {n::kPushPartTemplate,
     "%chat_head%%if(%not(%chat_no_recipients%),,%chat_private_note%)%chat_messages%"
     "%chat_show_newest%</BODY></HTML>",
     "One part of the live view of a named reader"},
    {n::kAnonymousPushPartTemplate,
     "%chat_head%%chat_messages%<P><SMALL>You read without a name.</SMALL></P>"
     "%chat_show_newest%</BODY></HTML>",
     "One part of the live view of a reader without a name"},
    // The messages run oldest first, so the newest is at the end of each part: the frame scrolls
    // itself there (only its own window, never the page that holds it).
    {kShowNewest,
     "<A ID=newest NAME=newest></A><SCRIPT>scrollTo(0, document.body.scrollHeight)</SCRIPT>",
     "What ends a live part so that the newest message is in view"},
    {kPrivateNote, "<P><I>Your messages go privately to %to%.</I></P>",
     "The note that a reader writes privately"},
    // ---- one message --------------------------------------------------------------------------
    {n::kPublicMessageTemplate, "<P>%chat_message_body%</P>\n", "A message to everyone"},
    {n::kPrivateMessageTemplate, "<P><I>(private)</I> %chat_message_body%</P>\n",
     "A private message"},
    {n::kNoticeMessageTemplate, "<P><I>%message_name%: a notice</I></P>\n", "A notice message"},
    {n::kDepartureMessageTemplate, "<P><I>%message_name% has left.</I></P>\n",
     "The message that a reader has left"},
    {kMessageBody,
     "%if(%not(%message_no_time%),,%chat_message_time%)<B>%message_name%</B>"
     "%if(%not(%message_no_host%),,%chat_message_host%)"
     "%if(%not(%message_no_extra%),,%chat_message_extra%)"
     "%if(%not(%message_no_reply%),,%chat_message_links%): %message_text%",
     "The body of a message: time, name, host, extra text and links"},
    {kMessageTime, "[%message_time%] ", "The time in front of a message"},
    {kMessageHost, " (%message_client%)", "The writer's address after the name"},
    {kMessageExtra, " <I>%message_extra%</I>", "The writer's extra text after the name"},
    {kMessageLinks,
     " <SMALL>[<A HREF=\"/messages?%message_reply%push=&\" TARGET=_top>reply</A>] "
     "[<A HREF=\"/messages?%message_ignore%push=&\" TARGET=_top>ignore</A>]</SMALL>",
     "The links after a message"},
    // ---- participants and directory -----------------------------------------------------------
    {n::kParticipantsPageTemplate,
     "%chat_head%<H2>Who is in %chat_name%</H2><UL>%chat_entries%</UL>"
     "<P><A HREF=\"%chat_link%\">Back to the chat</A></P></BODY></HTML>",
     "The page that lists who is in the chat"},
    {n::kParticipantAnonymousTemplate, "<LI>%message_name% (%participant_minutes% min)</LI>\n",
     "A participant row seen by a reader without a name"},
    {n::kParticipantTemplate,
     "<LI>%message_name% (%participant_minutes% min) "
     "<A HREF=\"/messages?%message_reply%push=&\">write privately</A> "
     "<A HREF=\"/messages?%message_ignore%push=&\">ignore</A></LI>\n",
     "A participant row with its links"},
    {n::kParticipantIgnoredTemplate,
     "<LI>%message_name% (ignored) "
     "<A HREF=\"/messages?%message_ignore%push=&\">listen again</A></LI>\n",
     "The row of a participant the reader ignores"},
    {n::kDirectoryPageTemplate,
     "<HTML><HEAD><TITLE>Chats</TITLE></HEAD><BODY><H2>Chats</H2><UL>%chat_entries%</UL>"
     "</BODY></HTML>",
     "The page that lists every chat"},
    {n::kDirectoryEntryTemplate,
     "<LI><A HREF=\"%service_scheme%://%server_name%:%service_port%/enter\">%service_name%</A>"
     "%service_secure%: %service_title% (%service_participants% here)</LI>\n",
     "One chat of the list"},
    // ---- errors ---------------------------------------------------------------------------------
    {n::kNotImplementedTemplate, http::pages::kNotImplemented,
     "The answer to a request the chat does not know"},
    {n::kNotFoundTemplate, http::pages::kNotFound, "The answer to a path the chat does not have"},
    {n::kUnauthorizedTemplate, http::pages::kUnauthorized,
     "The answer when the access rules refuse a reader"},
    {n::kServerErrorTemplate, http::pages::kServerError, "The answer when the chat fails"},
    {n::kBadRequestTemplate, http::pages::kBadRequest, "The answer to a malformed request"},
    {n::kBodyTooLargeTemplate, http::pages::kEntityTooLarge,
     "The answer to a post that is too long"},
    // ---- log lines --------------------------------------------------------------------------
    {n::kEntryLogTemplate, "%client% enter", "The log line of an entry"},
    {n::kLeaveLogTemplate, "%client% leave %reader_name%", "The log line of a departure"},
    {n::kDirectoryLogTemplate, "%client% list", "The log line of the chat list"},
    {n::kParticipantsLogTemplate, "%client% who", "The log line of the participants page"},
    {n::kTranscriptTemplate, "%client% %reader_name%: %reader_text%",
     "The transcript line of a message"},
};
// Derived from the array, so a new row is registered and installed without a count to keep in
// step.
constexpr size_t kCount = sizeof kTexts / sizeof kTexts[0];

// For 38 rows this holds 76 strings and 39 defaults, the last one being the end mark. The defaults
// refer to the strings by id only, so both vectors have to be built from the same row index.
struct Tables {
    std::vector<platform::StringResource> strings;
    std::vector<CTemplateVariableDefault> defaults;
};

// The first call builds the tables and registers the strings; later calls only return the same
// object, so repeated installs do not register anything twice. The ids in the defaults are
// therefore registered before any caller sees them.
const Tables& GetTables() {
    static const Tables* s_pTables = [] {
        auto* pTables = new Tables;  // constant data of the program from here on
        for (size_t i = 0; i < kCount; ++i) {
            // Row 0 gets 0x6200 for its text and 0x6300 for its description, row 1 gets 0x6201 and
            // 0x6301, and so on. The same index in both ranges is what ties a description to its
            // variable.
            const UINT nId = kFirstDefaultString + static_cast<UINT>(i);
            const UINT nDescriptionId = kFirstDescriptionString + static_cast<UINT>(i);
            pTables->strings.push_back({nId, kTexts[i].text});
            pTables->strings.push_back({nDescriptionId, kTexts[i].description});
            pTables->defaults.push_back({kTexts[i].name, nId, 1, nDescriptionId});
        }
        // The table is handed over as a bare pointer without a length, so this row with a null
        // name has to stay the last one to mark the end.
        pTables->defaults.push_back({nullptr, 0, 0, 0});
        // The pointer is taken only after the last push_back, since a growing vector may move its
        // storage and leave an earlier pointer dangling.
        platform::RegisterStringResources(pTables->strings.data(), pTables->strings.size());
        return pTables;
    }();
    // The object is never deleted, so pointers into its vectors stay valid until the process ends.
    return *s_pTables;
}

}  // namespace

// Passing the defaults is enough: GetTables has registered the strings they name by the time it
// returns.
void InstallChatDefaultVariables() {
    config::SetDefaultVariables(config::VariableLevel::kChat, GetTables().defaults.data());
}

// Searches kTexts itself, so it works before anything is installed and gives the built-in text
// even where the configuration replaces the variable. Names are compared with case, and name must
// not be null. The result points at constant data that the caller must not free.
LPCSTR ChatDefaultText(LPCSTR name) {
    for (const DefaultText& entry : kTexts) {
        if (std::strcmp(entry.name, name) == 0) {
            return entry.text;
        }
    }
    return nullptr;
}

}  // namespace chat
