// MatchWildcard: the wildcard match of access-rule host patterns, string lists and a string tag.
//
// '*' in the pattern stands for any run of characters, '?' for exactly one (never the end of
// the text); every other character, and a '*' met by a '*' in the text, matches itself byte for
// byte, so case matters. The match runs in time proportional to the product of the two lengths
// whatever the pattern holds: many '*' never make it backtrack. Stateless; no lock.
#pragma once

#include "platform/types.h"

// TRUE when the whole text matches the whole pattern. NULL counts as the empty text.
BOOL MatchWildcard(LPCSTR text, LPCSTR pattern);
