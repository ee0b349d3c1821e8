// Rule files: access rules kept in hidden text files beside the documents, and the
// process-wide cache that reads each of them once per configuration generation.
//
// The rule file of a path is the path followed by RULE_FILE_NAME: for a directory path that
// ends with its separator it is the file ".rules" inside the directory, for a document
// "page.html" the file "page.html.rules" beside it. One rule line per text line (the format of
// http/access_rules.h); lines are trimmed, and empty lines and lines that start with a comment
// character are skipped.
//
// LoadRuleFile serves from g_RuleFileCache, keyed by the path text exactly as given (case is
// kept, as the file system keeps it), and stores what it read, an empty list for a missing file
// included, so absent files are not looked for again. The first lookup after a configuration
// save empties the cache. A rule file that exists but cannot be read completely (no permission,
// a read error, a line longer than kMaxRuleLineLength, a file larger than kMaxRuleFileSize)
// loads as the one line http::kDenyEverythingRule, and an event is logged: a rule file that
// cannot be trusted refuses rather than allows.
//
// Memory: the cache's entries come from the process heap (every operation installs it).
// Locks: the cache's CCountedLock is held only inside RuleCacheLookup and RuleCacheStore; the
// file is read outside it. InitRuleFileCache and FreeRuleFileCache run while no service runs.
#pragma once

#include "base/counted_lock.h"
#include "config/rule_list.h"
#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"

// The name of a rule file, appended to a directory path (with its separator) or a document.
inline constexpr char RULE_FILE_NAME[] = ".rules";
// What WriteRuleFile appends to the rule file's name for the copy it keeps while it writes.
inline constexpr char RULE_FILE_BACKUP_SUFFIX[] = ".old";
// The characters that start a comment line.
inline constexpr char RULE_FILE_COMMENT_CHARS[] = "#;";

namespace http {
inline constexpr int kMaxRuleLineLength = 1023;
inline constexpr int kMaxRuleFileSize = 1 << 20;

// Appends the rule lines of a rule file's text (nSize bytes) to lines: each text line trimmed,
// empty and comment lines skipped. False when the text cannot be trusted (a NUL byte, a line
// longer than kMaxRuleLineLength); lines may then hold some of its lines.
bool SplitRuleText(const char* pData, size_t nSize, CStringLineList& lines);
}  // namespace http

class CRuleFileCache {
  public:
    CRuleFileCache();
    ~CRuleFileCache();
    CRuleFileCache(const CRuleFileCache&) = delete;
    CRuleFileCache& operator=(const CRuleFileCache&) = delete;

    CMap<CString, LPCSTR, CRuleList, const CRuleList&> m_Table;
    CCountedLock m_Lock;
    ULONGLONG m_dwFillTick;  // the change tick seen when the cache was last emptied
};

extern CRuleFileCache g_RuleFileCache;

// TRUE when name has a '.' and the text from its last '.' equals RULE_FILE_NAME without
// regard to case.
BOOL IsRuleFileName(LPCSTR name);
// TRUE for a rule file's name and for the name of its backup (RULE_FILE_NAME followed by
// RULE_FILE_BACKUP_SUFFIX at the end), without regard to case. Such files are never served.
BOOL IsRuleFileOrBackupName(LPCSTR name);

// Fills pList's lines with the rules of path's rule file (see the header comment).
void LoadRuleFile(CRuleList* pList, LPCSTR path);
// Stores the list as path's rule file: an empty list deletes the file; otherwise the old file
// is kept as a backup while the new one is written and put back when the writing fails.
BOOL WriteRuleFile(CRuleList* pList, LPCSTR path);

// Server start and stop.
void InitRuleFileCache();
void FreeRuleFileCache();

// The cache's two operations (used by LoadRuleFile).
BOOL RuleCacheLookup(LPCSTR path, CRuleList* pOut);
void RuleCacheStore(LPCSTR path, int nLength, const CRuleList* pList);
