// The chat level's default template variables: every page, message, entry, log and transcript
// template of the chat, usable as they stand.
//
// The texts are string resources of the chat service (ids from kFirstString on);
// InstallChatDefaultVariables registers them and installs the table for the chat level
// (config/default_variables.h), so the chat configuration loads them under its stored
// variables and a server-wide or site variable of the same name replaces one. The pages they
// make: the entry page asks for a name and options; the chat page holds the live view in a
// frame and the post form beside it, so text typed into the form stays while messages arrive.
//
// Runs on the starting thread before the configuration is first loaded; constant data after.
#pragma once

#include "platform/types.h"

namespace chat {

inline constexpr UINT kFirstDefaultString = 0x6200;
// The descriptions of the same variables, in the same order.
inline constexpr UINT kFirstDescriptionString = 0x6300;

void InstallChatDefaultVariables();

// The built-in text of a chat default variable; NULL for a name not in the table.
LPCSTR ChatDefaultText(LPCSTR name);

}  // namespace chat
