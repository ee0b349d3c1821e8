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

// ---- date and time tags ------------------------------------------------------------------
inline constexpr char kTime[] = "time";
inline constexpr char kGmTime[] = "gmtime";
inline constexpr char kLocalTime[] = "localtime";
inline constexpr char kFormatTime[] = "formattime";
inline constexpr char kFormatGmTime[] = "formatgmtime";
inline constexpr char kTimeZone[] = "timezone";
inline constexpr char kMakeTime[] = "maketime";
inline constexpr char kMakeGmTime[] = "makegmtime";
// The built-in date and time patterns, configured texts (at most 15 characters each) that
// pages pass to the tags above: %time(%isodate%).
inline constexpr char kShortDate[] = "shortdate";
inline constexpr char kShortDateText[] = "mm/dd/yy";
inline constexpr char kMediumDate[] = "mediumdate";
inline constexpr char kMediumDateText[] = "dd mmm yyyy";
inline constexpr char kLongDate[] = "longdate";
inline constexpr char kLongDateText[] = "dddd d mmmm yyy";
inline constexpr char kIsoDate[] = "isodate";
inline constexpr char kIsoDateText[] = "yyyy-mm-dd";
inline constexpr char kShortTime[] = "shorttime";
inline constexpr char kShortTimeText[] = "h:mm AA";
inline constexpr char kLongTime[] = "longtime";
inline constexpr char kLongTimeText[] = "HH:mm:ss";
// What formattime and formatgmtime use without a pattern, and timezone when the system names
// no zone.
inline constexpr char kDefaultTimePattern[] = "dd mmm yyyy HH:mm:ss";
inline constexpr char kUnknownZoneText[] = "local";

// ---- environment and validation tags ------------------------------------------------------
inline constexpr char kGetEnv[] = "getenv";
inline constexpr char kIsInteger[] = "isinteger";
inline constexpr char kIsLong[] = "islong";
inline constexpr char kIsNumber[] = "isnumber";
inline constexpr char kIsLength[] = "islength";
inline constexpr char kIsPicture[] = "ispicture";

// ---- arithmetic and comparison tags -------------------------------------------------------
inline constexpr char kMin[] = "min";
inline constexpr char kMax[] = "max";
inline constexpr char kAdd[] = "add";
inline constexpr char kFAdd[] = "fadd";
inline constexpr char kSub[] = "sub";
inline constexpr char kFSub[] = "fsub";
inline constexpr char kMul[] = "mul";
inline constexpr char kFMul[] = "fmul";
inline constexpr char kDiv[] = "div";
inline constexpr char kMod[] = "mod";
inline constexpr char kFDiv[] = "fdiv";
inline constexpr char kBitAnd[] = "bitand";
inline constexpr char kBitOr[] = "bitor";
inline constexpr char kBitXor[] = "bitxor";
inline constexpr char kBitNot[] = "bitnot";
inline constexpr char kAvg[] = "avg";
inline constexpr char kLt[] = "lt";
inline constexpr char kGt[] = "gt";
inline constexpr char kLe[] = "le";
inline constexpr char kGe[] = "ge";
inline constexpr char kEq[] = "eq";
inline constexpr char kAbs[] = "abs";
inline constexpr char kFAbs[] = "fabs";
inline constexpr char kInt[] = "int";
inline constexpr char kRound[] = "round";
inline constexpr char kRandom[] = "random";
inline constexpr char kFormatNumber[] = "formatnumber";
inline constexpr char kIpToNumber[] = "iptonumber";
inline constexpr char kNumberToIp[] = "numbertoip";
// What div and fdiv, and mod, write for a divisor of zero.
inline constexpr char kDivisionByZeroText[] = "#DIV/0";
inline constexpr char kRemainderByZeroText[] = "#MOD/0";
// ---- file-system tags ---------------------------------------------------------------------
inline constexpr char kInclude[] = "include";
inline constexpr char kAppendText[] = "appendtext";
inline constexpr char kAppendCsv[] = "appendcsv";
inline constexpr char kAppendTabbed[] = "appendtabbed";
inline constexpr char kDeleteFile[] = "deletefile";
inline constexpr char kMakeDir[] = "makedir";
inline constexpr char kRemoveDir[] = "removedir";
inline constexpr char kMoveFile[] = "movefile";
inline constexpr char kRenameFile[] = "renamefile";  // movefile's second name
inline constexpr char kCopyFile[] = "copyfile";
inline constexpr char kFileExt[] = "fileext";
inline constexpr char kListDir[] = "listdir";
inline constexpr char kListDirMode[] = "'listdir";
inline constexpr char kModeSecondLiteral[] = " ' ";  // listdir: the body as written
// Bound by listdir for each entry, in the body's scope.
inline constexpr char kDirPath[] = "dirpath";
inline constexpr char kIsDir[] = "isdir";
inline constexpr char kIsSystem[] = "issystem";
inline constexpr char kIsHidden[] = "ishidden";
inline constexpr char kIsTemporary[] = "istemporary";
inline constexpr char kShortName[] = "shortname";
inline constexpr char kFileName[] = "filename";
inline constexpr char kFileSize[] = "filesize";
inline constexpr char kFileAttributes[] = "fileattributes";
inline constexpr char kCreated[] = "created";
inline constexpr char kModified[] = "modified";
inline constexpr char kAccessed[] = "accessed";
inline constexpr char kFullPath[] = "fullpath";
inline constexpr char kFlagText[] = "T";  // what isdir and the other flags hold when set

// ---- file-description tags ----------------------------------------------------------------
inline constexpr char kFileDescription[] = "filedescription";
inline constexpr char kSetFileDescription[] = "setfiledescription";

// ---- persistent counters ------------------------------------------------------------------
inline constexpr char kCounter[] = "counter";
inline constexpr char kDefaultCounterName[] = "default";

// ---- named locks --------------------------------------------------------------------------
inline constexpr char kLock[] = "lock";
inline constexpr char kLockMode[] = "'lock";

// ---- database module ----------------------------------------------------------------------
inline constexpr char kDbQuery[] = "dbquery";
inline constexpr char kDbQueryMode[] = "'dbquery";
inline constexpr char kSqlQuote[] = "sqlquote";
inline constexpr char kDbInsert[] = "dbinsert";
inline constexpr char kDbClose[] = "dbclose";

// ---- string tags --------------------------------------------------------------------------
inline constexpr char kUpper[] = "upper";
inline constexpr char kLower[] = "lower";
inline constexpr char kMid[] = "mid";
inline constexpr char kLeft[] = "left";
inline constexpr char kRight[] = "right";
inline constexpr char kLength[] = "length";
inline constexpr char kTextLength[] = "textlength";
inline constexpr char kTrimLeft[] = "trimleft";
inline constexpr char kTrimRight[] = "trimright";
inline constexpr char kHtmlEscape[] = "htmlescape";
inline constexpr char kHtmlLines[] = "htmllines";
inline constexpr char kEscapePercent[] = "escapepercent";
inline constexpr char kSanitizeHtml[] = "sanitizehtml";
inline constexpr char kUrlEncode[] = "urlencode";
inline constexpr char kUrlDecode[] = "urldecode";
inline constexpr char kPadLeft[] = "padleft";
inline constexpr char kPadRight[] = "padright";
inline constexpr char kCenter[] = "center";
inline constexpr char kTextPadLeft[] = "textpadleft";
inline constexpr char kTextPadRight[] = "textpadright";
inline constexpr char kTextCenter[] = "textcenter";
inline constexpr char kEquals[] = "equals";
inline constexpr char kIEquals[] = "iequals";
inline constexpr char kMatches[] = "matches";
inline constexpr char kOneOf[] = "oneof";
inline constexpr char kIOneOf[] = "ioneof";
inline constexpr char kGetToken[] = "gettoken";
inline constexpr char kForEachToken[] = "foreachtoken";
inline constexpr char kForEachTokenMode[] = "'foreachtoken";
inline constexpr char kChar[] = "char";
inline constexpr char kPathJoin[] = "pathjoin";
inline constexpr char kCr[] = "cr";
inline constexpr char kLf[] = "lf";
inline constexpr char kCrLf[] = "crlf";
inline constexpr char kTab[] = "tab";
// What the fill tags pad with when no fill (or an empty one) is given.
inline constexpr char kDefaultFill[] = " ";

// ---- variable and macro tags --------------------------------------------------------------
inline constexpr char kVar[] = "var";
inline constexpr char kSet[] = "set";
inline constexpr char kMacro[] = "macro";
inline constexpr char kDefMacro[] = "defmacro";
inline constexpr char kDefined[] = "defined";
inline constexpr char kEval[] = "eval";
inline constexpr char kGrowBy[] = "growby";
inline constexpr char kCall[] = "call";

// ---- run-program tag ----------------------------------------------------------------------
inline constexpr char kRunProgram[] = "runprogram";

// ---- mail tag -----------------------------------------------------------------------------
inline constexpr char kSendMail[] = "sendmail";

// ---- argument mode texts ------------------------------------------------------------------
// One character per argument, the last one repeating: a single quote passes the argument as
// written, anything else expands it first.
inline constexpr char kModeFirstExpanded[] = " '";  // the condition of if; the rest as written
inline constexpr char kModeAllLiteral[] = "'";      // every argument as written
// foreachtoken: the text and the delimiters expanded, the body as written.
inline constexpr char kModeTwoExpanded[] = "  '";
// The query tag: connection text and statement expanded, the templates as written.
inline constexpr char kModeConnectionAndStatement[] = "  '";

struct BuiltinName {
    LPCSTR name;
    LPCSTR module;
};

inline constexpr BuiltinName kHandlerScopeNames[] = {
    {kProduct, "handler scope"},
    {kIf, "conditional tags"},
    {kIfMode, "conditional tags"},
    {kSelect, "conditional tags"},
    {kNot, "conditional tags"},
    {kAnd, "conditional tags"},
    {kAndMode, "conditional tags"},
    {kOr, "conditional tags"},
    {kOrMode, "conditional tags"},
    {kFalse, "conditional tags"},
    {kWhile, "conditional tags"},
    {kWhileMode, "conditional tags"},
    {kDo, "conditional tags"},
    {kDoMode, "conditional tags"},
    {kTry, "try and throw tags"},
    {kTryMode, "try and throw tags"},
    {kThrow, "try and throw tags"},
    // date and time tags
    {kTime, "date and time tags"},
    {kGmTime, "date and time tags"},
    {kLocalTime, "date and time tags"},
    {kFormatTime, "date and time tags"},
    {kFormatGmTime, "date and time tags"},
    {kTimeZone, "date and time tags"},
    {kMakeTime, "date and time tags"},
    {kMakeGmTime, "date and time tags"},
    {kShortDate, "date and time tags"},
    {kMediumDate, "date and time tags"},
    {kLongDate, "date and time tags"},
    {kIsoDate, "date and time tags"},
    {kShortTime, "date and time tags"},
    {kLongTime, "date and time tags"},
    // environment and validation tags
    {kGetEnv, "environment tags"},
    {kIsInteger, "validation tags"},
    {kIsLong, "validation tags"},
    {kIsNumber, "validation tags"},
    {kIsLength, "validation tags"},
    {kIsPicture, "validation tags"},
    // arithmetic and comparison tags
    {kMin, "arithmetic tags"},
    {kMax, "arithmetic tags"},
    {kAdd, "arithmetic tags"},
    {kFAdd, "arithmetic tags"},
    {kSub, "arithmetic tags"},
    {kFSub, "arithmetic tags"},
    {kMul, "arithmetic tags"},
    {kFMul, "arithmetic tags"},
    {kDiv, "arithmetic tags"},
    {kMod, "arithmetic tags"},
    {kFDiv, "arithmetic tags"},
    {kBitAnd, "arithmetic tags"},
    {kBitOr, "arithmetic tags"},
    {kBitXor, "arithmetic tags"},
    {kBitNot, "arithmetic tags"},
    {kAvg, "arithmetic tags"},
    {kLt, "arithmetic tags"},
    {kGt, "arithmetic tags"},
    {kLe, "arithmetic tags"},
    {kGe, "arithmetic tags"},
    {kEq, "arithmetic tags"},
    {kAbs, "arithmetic tags"},
    {kFAbs, "arithmetic tags"},
    {kInt, "arithmetic tags"},
    {kRound, "arithmetic tags"},
    {kRandom, "arithmetic tags"},
    {kFormatNumber, "arithmetic tags"},
    {kIpToNumber, "arithmetic tags"},
    {kNumberToIp, "arithmetic tags"},

    // database module
    {kDbQuery, "database module"},
    {kDbQueryMode, "database module"},
    {kSqlQuote, "database module"},
    {kDbInsert, "database module"},
    {kDbClose, "database module"},
    // string tags
    {kUpper, "string tags"},
    {kLower, "string tags"},
    {kMid, "string tags"},
    {kLeft, "string tags"},
    {kRight, "string tags"},
    {kLength, "string tags"},
    {kTextLength, "string tags"},
    {kTrimLeft, "string tags"},
    {kTrimRight, "string tags"},
    {kHtmlEscape, "string tags"},
    {kHtmlLines, "string tags"},
    {kEscapePercent, "string tags"},
    {kSanitizeHtml, "string tags"},
    {kUrlEncode, "string tags"},
    {kUrlDecode, "string tags"},
    {kPadLeft, "string tags"},
    {kPadRight, "string tags"},
    {kCenter, "string tags"},
    {kTextPadLeft, "string tags"},
    {kTextPadRight, "string tags"},
    {kTextCenter, "string tags"},
    {kEquals, "string tags"},
    {kIEquals, "string tags"},
    {kMatches, "string tags"},
    {kOneOf, "string tags"},
    {kIOneOf, "string tags"},
    {kGetToken, "string tags"},
    {kForEachToken, "string tags"},
    {kForEachTokenMode, "string tags"},
    {kChar, "string tags"},
    {kPathJoin, "string tags"},
    {kCr, "string tags"},
    {kLf, "string tags"},
    {kCrLf, "string tags"},
    {kTab, "string tags"},
    // variable and macro tags
    {kVar, "variable tags"},
    {kSet, "variable tags"},
    {kMacro, "variable tags"},
    {kDefMacro, "variable tags"},
    {kDefined, "variable tags"},
    {kEval, "variable tags"},
    {kGrowBy, "variable tags"},
    {kCall, "variable tags"},
    // file-system tags
    {kInclude, "file tags"},
    {kAppendText, "file tags"},
    {kAppendCsv, "file tags"},
    {kAppendTabbed, "file tags"},
    {kDeleteFile, "file tags"},
    {kMakeDir, "file tags"},
    {kRemoveDir, "file tags"},
    {kMoveFile, "file tags"},
    {kRenameFile, "file tags"},
    {kCopyFile, "file tags"},
    {kFileExt, "file tags"},
    {kListDir, "file tags"},
    {kListDirMode, "file tags"},
    // file-description tags
    {kFileDescription, "file description tags"},
    {kSetFileDescription, "file description tags"},
    // persistent counters
    {kCounter, "counter tag"},
    // named locks
    {kLock, "named lock tags"},
    {kLockMode, "named lock tags"},
    // run-program tag
    {kRunProgram, "run-program tag"},
    // mail tag
    {kSendMail, "mail tag"},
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
// Bound by foreachtoken in its local scope: the current token.
inline constexpr char kToken[] = "token";
// Bound in a macro call's local scope: the call's arguments (expanded again) and their count.
inline constexpr char kArg[] = "arg";
inline constexpr char kArgCount[] = "argcount";
// Bound into each request scope (RegisterRequestScopeTags): definers whose target is the
// request scope, so that a body running in a local scope defines for the rest of the page.
inline constexpr char kGlobalVar[] = "globalvar";
inline constexpr char kGlobalMacro[] = "globalmacro";
inline constexpr char kGlobalDefMacro[] = "globaldefmacro";

// ---- database module: names bound in local scopes -----------------------------------------
// A page that binds this in its own scope runs its queries directly (not on the database
// thread); only its presence matters.
inline constexpr char kDbDirect[] = "dbdirect";
// The query scope.
inline constexpr char kDbColumn[] = "column";
inline constexpr char kDbColumnName[] = "columnname";
inline constexpr char kDbColumnSize[] = "columnsize";
inline constexpr char kDbEachColumn[] = "eachcolumn";
inline constexpr char kDbEachColumnMode[] = "'eachcolumn";
inline constexpr char kDbColumns[] = "columns";
inline constexpr char kDbRows[] = "rows";
// The local scope of eachcolumn.
inline constexpr char kDbColNumber[] = "colnumber";
inline constexpr char kDbColName[] = "colname";
inline constexpr char kDbColType[] = "coltype";
inline constexpr char kDbColSize[] = "colsize";
// ---- CGI and Windows-CGI programs (http/cgi.cc, http/windows_cgi.cc) -------------------------
// Bound in the request scope for a program's command-line template: the program's path, and
// the search words of a query without '=' (a template word that is only this variable gives
// one argument per word).
inline constexpr char kCgiProgram[] = "cgi_program";
inline constexpr char kCgiSearchWords[] = "cgi_search_words";
// The HTTP default variable holding the CGI-error page; a site variable of this name
// replaces it.
inline constexpr char kCgiErrorPage[] = "cgierrorpage";

// ---- server-side image maps (http/image_map.cc) -------------------------------------------------
// The HTTP default variables holding the pages of a map that did not open and of a click that
// hit no region; a site variable of the same name replaces each.
inline constexpr char kImageMapMissingPage[] = "imagemapmissingpage";
inline constexpr char kImageMapNoRegionPage[] = "imagemapnoregionpage";

}  // namespace templates::names
