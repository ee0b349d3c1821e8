// Every built-in name of the template language, in one place.
//
// Pages, built-in page texts and later services refer to tags, argument mode texts, marker
// names and handler variables by these names, so they are defined once here and every module
// binds and looks them up through these constants. Names are lower case (a tag is looked up
// lower-cased); an argument mode text is bound under a single quote followed by its tag's name.
//
// kHandlerScopeNames lists every name that BuildHandlerScope binds; a module that binds names
// into the handler scope adds them to its section of the list (the tests check that each is
// bound). Names bound only in local scopes are listed after it.
#pragma once

#include "platform/types.h"

namespace templates::names {

// ---- the handler scope's built-in constant ------------------------------------------------
inline constexpr char kProduct[] = "product";
#ifdef PORTOLAN_VERSION
inline constexpr char kProductText[] = "Portolan/" PORTOLAN_VERSION;
#else
inline constexpr char kProductText[] = "Portolan";
#endif

// ---- conditional tags ---------------------------------------------------------------------
inline constexpr char kIf[] = "if";
inline constexpr char kIfMode[] = "'if";
inline constexpr char kSelect[] = "select";
inline constexpr char kNot[] = "not";
inline constexpr char kAnd[] = "and";
inline constexpr char kAndMode[] = "'and";
inline constexpr char kOr[] = "or";
inline constexpr char kOrMode[] = "'or";
inline constexpr char kFalse[] = "false";
inline constexpr char kWhile[] = "while";
inline constexpr char kWhileMode[] = "'while";
inline constexpr char kDo[] = "do";
inline constexpr char kDoMode[] = "'do";

// ---- try and throw ------------------------------------------------------------------------
inline constexpr char kTry[] = "try";
inline constexpr char kTryMode[] = "'try";
inline constexpr char kThrow[] = "throw";

// ---- argument mode texts ------------------------------------------------------------------
// One character per argument, the last one repeating: a single quote passes the argument as
// written, anything else expands it first.
inline constexpr char kModeFirstExpanded[] = " '";  // the condition of if; the rest as written
inline constexpr char kModeAllLiteral[] = "'";      // every argument as written

struct BuiltinName {
    LPCSTR name;
    LPCSTR module;
};

inline constexpr BuiltinName kHandlerScopeNames[] = {
    {kProduct, "handler scope"},    {kIf, "conditional tags"},
    {kIfMode, "conditional tags"},  {kSelect, "conditional tags"},
    {kNot, "conditional tags"},     {kAnd, "conditional tags"},
    {kAndMode, "conditional tags"}, {kOr, "conditional tags"},
    {kOrMode, "conditional tags"},  {kFalse, "conditional tags"},
    {kWhile, "conditional tags"},   {kWhileMode, "conditional tags"},
    {kDo, "conditional tags"},      {kDoMode, "conditional tags"},
    {kTry, "try and throw tags"},   {kTryMode, "try and throw tags"},
    {kThrow, "try and throw tags"},
};

// ---- names bound in local scopes ----------------------------------------------------------
// Bound by try in its local scope; tags that report errors throw instead of writing an error
// line when they can see it. Only its presence matters.
inline constexpr char kTryMarker[] = "trymarker";
inline constexpr char kTryMarkerText[] = "try";
// The parts of the caught error, bound for the try tag's handler.
inline constexpr char kErrorCode[] = "errorcode";
inline constexpr char kErrorText[] = "errortext";
inline constexpr char kErrorDetail[] = "errordetail";
// What the handler sees for an exception that is not a tag error (code -1).
inline constexpr char kUnknownErrorText[] = "failure";
inline constexpr char kUnknownErrorDetail[] = "the template raised an exception";

}  // namespace templates::names
