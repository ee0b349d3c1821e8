// Rule files: access rules kept in hidden text files beside the documents, and the
// process-wide cache that reads each of them once per configuration generation.
//
// The rule file of a path is the path followed by RULE_FILE_NAME: for a directory path that
// ends with its separator it is the file ".rules" inside the directory, for a document
// "page.html" the file "page.html.rules" beside it. One rule line per text line (the format of
// http/access_rules.h); lines are trimmed, and empty lines and lines that start with a comment
// character are skipped.
//
// LoadRuleFile serves from g_RuleFileCache, which is kept per directory (the text of a path up
// to and including its last '/', case kept as the file system keeps it): the first lookup in a
// directory reads its names once and then the directory's own rule file and every document rule
// file it holds, so a directory without rule files (the common case) costs one listing, and
// every later lookup of a document in it touches no disk, a missing document included. A
// directory that cannot be listed is looked up document by document as its rule files are
// asked for. The cache keeps at most kMaxRuleDirectories directories, least recently used out,
// and at most kMaxDocumentRuleFiles document rule files per directory (beyond that the others
// are read at each lookup), so its size stays flat however many paths are asked for. The first
// lookup after a configuration save empties it, and so does ForgetRuleFiles (the HTTP service
// calls it when its directory watch sees a change, so a rule file created on disk is obeyed at
// once). A path without any '/' is read directly, uncached. A rule file that exists but cannot
// be read completely (no permission, a read error, a line longer than kMaxRuleLineLength, a
// file larger than kMaxRuleFileSize) loads as the one line http::kDenyEverythingRule, and an
// event is logged: a rule file that cannot be trusted refuses rather than allows.
//
// Memory: the cache's entries come from the process heap (every operation installs it).
// Locks: the cache's CCountedLock is held only inside its lookups and stores; the files and the
// directory are read outside it. A lookup in a current cache holds it shared; the order of
// the directories is kept within a quarter of the bound (a directory is made most recently
// used, under the lock alone, only when that many others were since it was; below 64
// directories exactly), so lookups in the same directories do not queue. A directory read across an
// emptying is used for its request but not kept. InitRuleFileCache and FreeRuleFileCache run while
// no service runs.
#pragma once

#include <list>
#include <map>
#include <string>
#include <unordered_map>

#include "base/counted_lock.h"
#include "config/rule_list.h"
#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"

// The name of a rule file, appended to a directory path (with its separator) or a document.
inline constexpr char RULE_FILE_NAME[] = ".rules";
// What WriteRuleFile appends to the rule file's name for the new file it writes before that
// replaces the old one.
inline constexpr char RULE_FILE_BACKUP_SUFFIX[] = ".old";
// The characters that start a comment line.
inline constexpr char RULE_FILE_COMMENT_CHARS[] = "#;";

namespace http {
inline constexpr int kMaxRuleLineLength = 1023;
inline constexpr int kMaxRuleFileSize = 1 << 20;
inline constexpr size_t kMaxRuleDirectories = 4096;
inline constexpr size_t kMaxDocumentRuleFiles = 256;

// Appends the rule lines of a rule file's text (nSize bytes) to lines: each text line trimmed,
// empty and comment lines skipped. False when the text cannot be trusted (a NUL byte, a line
// longer than kMaxRuleLineLength); lines may then hold some of its lines.
bool SplitRuleText(const char* pData, size_t nSize, CStringLineList& lines);
}  // namespace http

class CRuleFileCache {
  public:
    // What the cache knows of one directory.
    struct Directory {
        std::string strPath;  // the directory with its trailing '/'
        CRuleList own;        // the rules of its own rule file
        // TRUE when every document rule file of the directory is in documents, so a name
        // absent from it has none.
        bool bListed = false;
        std::map<std::string, CRuleList> documents;  // by document name
        ULONGLONG nMovedAt = 0;  // m_nMoves when it was last made most recently used
    };

    CRuleFileCache();
    ~CRuleFileCache();
    CRuleFileCache(const CRuleFileCache&) = delete;
    CRuleFileCache& operator=(const CRuleFileCache&) = delete;

    // Empties the cache (caller holds m_Lock with the process heap installed).
    void Empty();

    std::list<Directory> m_Order;  // most recently used first
    std::unordered_map<std::string, std::list<Directory>::iterator> m_Index;
    CCountedLock m_Lock;
    ULONGLONG m_dwFillTick;    // the change tick seen when the cache was last emptied
    ULONGLONG m_nGeneration;   // raised by every emptying
    size_t m_nMaxDirectories;  // kMaxRuleDirectories; tests may lower it while nothing runs
    // Entries made most recently used so far (under the lock alone): a lookup moves its entry
    // only when more than a quarter of the bound were moved since (see LoadRuleFile).
    ULONGLONG m_nMoves = 0;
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
// Stores the list as path's rule file: an empty list deletes the file; otherwise the lines are
// written to a new file beside it that then replaces the old one in one rename, so the old
// file stays in place until then (and when the writing fails).
BOOL WriteRuleFile(CRuleList* pList, LPCSTR path);

// Server start and stop.
void InitRuleFileCache();
void FreeRuleFileCache();

// Forgets every rule file read (files changed on disk); the next lookups read them again.
void ForgetRuleFiles();
// The directories the cache holds (for tests and diagnostics).
size_t RuleCacheDirectoryCount();

// The cache's two operations (used by LoadRuleFile): the rules of path when the cache knows
// them, and the rules read for path, kept in its directory's entry.
BOOL RuleCacheLookup(LPCSTR path, CRuleList* pOut);
void RuleCacheStore(LPCSTR path, int nLength, const CRuleList* pList);
