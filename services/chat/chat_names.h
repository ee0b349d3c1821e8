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

}  // namespace chat::names
