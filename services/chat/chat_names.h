// The names and fixed texts of the chat pages: form fields, option texts, marker texts, and the
// template variables that the chat service binds or expands.
//
// The form field names are shared by the reader's form parser and writer (chat_form.h) and the
// page templates; the variable names are what the page and message templates of the chat
// configuration use (their built-in defaults come with the chat's default templates). Names are
// lower case, as every template name is looked up. Constants only; no state.
#pragma once

namespace chat::names {

// ---- the reader's form fields ---------------------------------------------------------------
inline constexpr char kFieldName[] = "name";
inline constexpr char kFieldRecipients[] = "to";  // also the page variable of the recipients
inline constexpr char kFieldText[] = "text";
inline constexpr char kFieldExtra[] = "extra";
inline constexpr char kFieldPush[] = "push";
inline constexpr char kFieldFullMarkup[] = "markup";
inline constexpr char kFieldShowHost[] = "host";
inline constexpr char kFieldShowTime[] = "time";
inline constexpr char kFieldCount[] = "count";
inline constexpr char kFieldIgnore[] = "ignore";
inline constexpr char kFieldLink[] = "link";

// What the form writer appends for an option that is on.
inline constexpr char kOptionPush[] = "push=1&";
inline constexpr char kOptionFullMarkup[] = "markup=1&";
inline constexpr char kOptionShowTime[] = "time=1&";
inline constexpr char kOptionShowHost[] = "host=1&";

// ---- marker texts (at most seven characters) -----------------------------------------------
// The text the leave command posts: the poster has left.
inline constexpr char kDepartureMarker[] = "/bye";
// A text that only selects the notice template.
inline constexpr char kNoticeMarker[] = "/notice";

// The header line of a chat page (25 characters; the writer ends the header block after it).
inline constexpr char kHtmlHeader[] = "Content-Type: text/html\r\n";

// ---- site variables, bound when the service starts ---------------------------------------
inline constexpr char kServiceName[] = "chat_name";
inline constexpr char kDisplayName[] = "chat_title";
inline constexpr char kMessageLimit[] = "chat_message_limit";
inline constexpr char kPushDuration[] = "chat_push_duration";

// ---- templates ------------------------------------------------------------------------------
inline constexpr char kPublicMessageTemplate[] = "chat_message_public";
inline constexpr char kPrivateMessageTemplate[] = "chat_message_private";
inline constexpr char kNoticeMessageTemplate[] = "chat_message_notice";
inline constexpr char kDepartureMessageTemplate[] = "chat_message_departure";
inline constexpr char kPageTemplate[] = "chat_page";
inline constexpr char kAnonymousPageTemplate[] = "chat_page_anonymous";
inline constexpr char kPushPartTemplate[] = "chat_push_part";
inline constexpr char kAnonymousPushPartTemplate[] = "chat_push_part_anonymous";
// One line of the service's log per stored message.
inline constexpr char kTranscriptTemplate[] = "chat_transcript";

// ---- variables of one message (the message templates) -------------------------------------
// The reader's state with the poster added to the recipients, and to the ignore list.
inline constexpr char kMessageReplyState[] = "message_reply";
inline constexpr char kMessageIgnoreState[] = "message_ignore";
inline constexpr char kMessageName[] = "message_name";
inline constexpr char kMessageExtra[] = "message_extra";
inline constexpr char kMessageText[] = "message_text";
inline constexpr char kMessageTime[] = "message_time";
inline constexpr char kMessageHost[] = "message_host";
inline constexpr char kMessageAddress[] = "message_address";
inline constexpr char kMessageClient[] = "message_client";  // host name, else address
// Flags: defined (empty text) or absent.
inline constexpr char kNoReply[] = "message_no_reply";
inline constexpr char kNoIgnore[] = "message_no_ignore";
inline constexpr char kNoExtra[] = "message_no_extra";
inline constexpr char kNoTime[] = "message_no_time";
inline constexpr char kNoHost[] = "message_no_host";

// ---- variables of the page ------------------------------------------------------------------
inline constexpr char kMessages[] = "chat_messages";
inline constexpr char kNoRecipients[] = "chat_no_recipients";  // flag

// ---- the wire: command paths (compared in any letter case; the root only exactly) ---------
inline constexpr char kEntryPath[] = "/enter";
inline constexpr char kLeavePath[] = "/leave";
inline constexpr char kDirectoryPath[] = "/list";
inline constexpr char kRootPath[] = "/";
inline constexpr char kParticipantsPath[] = "/who";
inline constexpr char kMessagePagePath[] = "/messages";
inline constexpr char kLivePagePath[] = "/live";
inline constexpr char kPostPath[] = "/post";

// ---- request variables (the first three and the last three named as the HTTP service's) --
inline constexpr char kReaderName[] = "reader_name";
inline constexpr char kReaderExtra[] = "reader_extra";
inline constexpr char kReaderRecipients[] = "reader_to";
inline constexpr char kReaderText[] = "reader_text";
inline constexpr char kReaderCount[] = "reader_count";
inline constexpr char kOptionMarkupMarker[] = "reader_markup";
inline constexpr char kOptionHostMarker[] = "reader_host";
inline constexpr char kOptionTimeMarker[] = "reader_time";
inline constexpr char kOptionPushMarker[] = "reader_push";
inline constexpr char kReaderState[] = "reader_state";
inline constexpr char kReaderTextState[] = "reader_names";
// What an option marker shows for an option that is on (at most seven characters).
inline constexpr char kOptionMarker[] = "checked";

// ---- page and log templates of the commands -------------------------------------------------
inline constexpr char kEntryPageTemplate[] = "chat_entry_page";
inline constexpr char kGoodbyePageTemplate[] = "chat_goodbye_page";
inline constexpr char kNotImplementedTemplate[] = "chat_not_implemented_page";
inline constexpr char kNotFoundTemplate[] = "chat_not_found_page";
inline constexpr char kUnauthorizedTemplate[] = "chat_unauthorized_page";
inline constexpr char kServerErrorTemplate[] = "chat_server_error_page";
inline constexpr char kBadRequestTemplate[] = "chat_bad_request_page";
inline constexpr char kBodyTooLargeTemplate[] = "chat_too_large_page";
inline constexpr char kEntryLogTemplate[] = "chat_entry_log";
inline constexpr char kLeaveLogTemplate[] = "chat_leave_log";
inline constexpr char kDirectoryLogTemplate[] = "chat_directory_log";
inline constexpr char kParticipantsLogTemplate[] = "chat_participants_log";
inline constexpr char kParticipantsPageTemplate[] = "chat_participants_page";
inline constexpr char kParticipantAnonymousTemplate[] = "chat_participant_anonymous";
inline constexpr char kParticipantTemplate[] = "chat_participant";
inline constexpr char kParticipantIgnoredTemplate[] = "chat_participant_ignored";
inline constexpr char kDirectoryPageTemplate[] = "chat_directory_page";
inline constexpr char kDirectoryEntryTemplate[] = "chat_directory_entry";
// The frame set the entry page opens, and its two frames (templates of their own, so a site
// can replace the layout without touching the pages).
inline constexpr char kFramesTemplate[] = "chat_frames";

// ---- fixed texts of the wire ----------------------------------------------------------------
inline constexpr char kStatusLine200[] = "HTTP/1.0 200 OK";  // 15 characters
// The 501 for a request line without a version, and the 404 for an unknown GET path.
inline constexpr char kNoVersionText[] =
    "<HTML><BODY><H1>501 Not Implemented</H1><P>A request needs a protocol "
    "version.</P></BODY></HTML>";
inline constexpr char kNotFoundText[] =
    "<HTML><BODY><H1>404 Not Found</H1><P>The chat has no such page.</P></BODY></HTML>";
// The handler's name in its failure event.
inline constexpr char kRequestHandlerName[] = "the chat request handler failed";
// The post command's link around a name: prefix, address, middle, name, suffix.
inline constexpr char kLinkPrefix[] = "<A HREF=\"";
inline constexpr char kLinkMiddle[] = "\">";
inline constexpr char kLinkSuffix[] = "</A>";

// ---- the live page --------------------------------------------------------------------------
inline constexpr char kPushHead[] =  // 84 characters
    "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=ChatPushBoundary\r\n";
inline constexpr char kPushBoundary[] = "\r\n--ChatPushBoundary";     // 20 characters
inline constexpr char kStopHeader[] = "Content-Type: text/html\r\n";  // 25 characters
inline constexpr char kStopNotice[] =
    "<HTML><BODY><P>The chat service has stopped.</P></BODY></HTML>";
static_assert(sizeof(kPushHead) - 1 == 84 && sizeof(kPushBoundary) - 1 == 20 &&
              sizeof(kStopHeader) - 1 == 25 && sizeof(kStatusLine200) - 1 == 15);

// ---- variables of the participants and directory pages ------------------------------------
inline constexpr char kLink[] = "chat_link";  // the entry page for an anonymous reader
inline constexpr char kLinkTemplateText[] = "/messages?%reader_names%";
inline constexpr char kEntries[] = "chat_entries";
inline constexpr char kParticipantName[] = "message_name";
inline constexpr char kParticipantExtra[] = "message_extra";
inline constexpr char kParticipantMinutes[] = "participant_minutes";
inline constexpr char kDirectoryName[] = "service_name";
inline constexpr char kDirectoryTitle[] = "service_title";
inline constexpr char kDirectoryParticipants[] = "service_participants";
inline constexpr char kDirectoryPort[] = "service_port";
inline constexpr char kDirectoryScheme[] = "service_scheme";
inline constexpr char kDirectorySecureSuffix[] = "service_secure";
inline constexpr char kSecureSuffixText[] = " (secure)";
inline constexpr char kPlainScheme[] = "http";
inline constexpr char kSecureScheme[] = "https";

}  // namespace chat::names
