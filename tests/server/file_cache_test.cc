// The mapped-file cache: resolution, keys, templates, eviction, revalidation and expiry.
#include "server/file_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/thread_heap.h"
#include "platform/file.h"
#include "platform/handles.h"
#include "tests/support/temp_registry.h"
#include "tests/support/wait_until.h"

namespace {

// A site with a document root, one virtual directory, a path table and handler records.
class FakeSite : public core::FileCacheSite {
  public:
    // Keys in redirects must be lower case, because the lookup is exact and the path arrives
    // lowered: a request for /Old.html finds the key /old.html. Counting here, before the lookup,
    // makes nResolutions grow on a redirect hit and on a miss alike.
    BOOL FindRedirect(LPCSTR lowerPath, CString& target) override {
        ++nResolutions;  // the first step of every resolution
        auto it = redirects.find(lowerPath);
        if (it == redirects.end()) {
            return FALSE;
        }
        target = it->second.c_str();
        return TRUE;
    }
    // The alias arrives lowered and without slashes, so /Docs/x.html asks for "docs". The rule
    // list is emptied before the one line is added, so a list that already held lines still ends
    // with exactly one.
    BOOL FindVirtualDirectory(LPCSTR alias, CString& directory, CRuleList& rules) override {
        if (alias != std::string("docs")) {
            return FALSE;
        }
        directory = vdir.c_str();
        rules.m_Lines.RemoveAll();
        rules.m_Lines.AddTail(CString("DENY-USER: *, *, *"));
        return TRUE;
    }
    // The extension comes without its dot. Only the record's flag is filled in, which is enough
    // for /prog.cgi to come back as CACHED_PROGRAM.
    BOOL FindHandler(LPCSTR, LPCSTR extension, CNamedRecord& record) override {
        if (std::string(extension) != "cgi") {
            return FALSE;
        }
        record.m_dwFlag = CNamedRecord::RUNNER_CGI;
        return TRUE;
    }
    CString GetDocumentRoot() override { return root.c_str(); }
    // A directory path tries these names: with sub/index.html on disk, /sub/ resolves to that
    // file, while a directory holding neither name comes back as CACHED_DIRECTORY.
    CString GetDefaultDocuments() override { return "index.html default.htm"; }
    // The type follows from the text after the last dot: a.html gives text/html, and a name
    // without a dot gives an empty extension and so application/octet-stream. The tpl type makes a
    // file a template without a marker in its text.
    void GetContentType(CString& type, LPCSTR filePath) override {
        const std::string path = filePath;
        const size_t nDot = path.rfind('.');
        const std::string extension = nDot == std::string::npos ? "" : path.substr(nDot + 1);
        type = extension == "html"  ? "text/html"
               : extension == "tpl" ? core::kTemplateContentType
                                    : "application/octet-stream";
    }
    void MapUrlToPath(CString& path, LPCSTR url) override { path = CString(root.c_str()) + url; }
    // The mere existence of a neighbour named path + ".rules" yields one rule line; its content is
    // not read, so tests can write it empty. The list is cleared first, so a document without such
    // a file ends with no rules.
    void LoadFileRules(CRuleList* pList, LPCSTR path) override {
        pList->m_Lines.RemoveAll();
        if (std::filesystem::exists(std::string(path) + ".rules")) {
            pList->m_Lines.AddTail(CString("ALLOW-USER: *, *, *"));
        }
    }
    // Both directories are listed, so changes below the virtual directory are watched as well as
    // those below the root.
    void GetWatchDirectories(CStringArray& directories) override {
        directories.RemoveAll();
        directories.Add(root.c_str());
        directories.Add(vdir.c_str());
    }
    // Hides a path component that contains .rules anywhere in its name, so the rule files
    // themselves cannot be requested: /a.html.rules is refused.
    BOOL IsHiddenName(LPCSTR component) override {
        return std::string(component).find(".rules") != std::string::npos;
    }

    // Counted in an atomic because the call comes from the cache's watch while the test thread
    // polls the number.
    void FilesChanged() override { ++nChanges; }

    std::string root;
    std::string vdir;
    std::map<std::string, std::string> redirects;
    // Goes up by one per FindRedirect call, which lets a test tell a remembered answer from a
    // fresh resolution. It is atomic because the concurrent tests resolve on several threads at
    // once.
    std::atomic<int> nResolutions{0};
    std::atomic<int> nChanges{0};
};

class FileCacheTest : public test_support::TempRegistryTest {
  protected:
    // Both directories exist before a test calls Init, so the cache finds them when it asks for
    // the directories to watch.
    FileCacheTest() {
        m_site.root = RegistryDirectory() + "/root";
        m_site.vdir = RegistryDirectory() + "/vdir";
        std::filesystem::create_directories(m_site.root);
        std::filesystem::create_directories(m_site.vdir);
    }
    // Shutdown runs in the destructor body, while m_site and the base fixture are still alive, so
    // the cache's background work ends before the site it calls into goes away. GoogleTest
    // destroys the fixture after a failed assertion too.
    ~FileCacheTest() override { m_cache.Shutdown(); }

    // An empty base means the document root. Missing parent directories are created, old content
    // is replaced, and the stream closes on return, so the new bytes are in the file before the
    // next statement of the test.
    void Write(const std::string& relative, const std::string& content,
               const std::string& base = "") {
        const std::filesystem::path path =
            std::filesystem::path(base.empty() ? m_site.root : base) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << content;
    }

    // Acquires path and gives the entry back at once; the flags (0 when nothing came).
    DWORD FlagsOf(const char* path, CString* pPath = nullptr, CString* pExtra = nullptr) {
        HANDLE hFile = INVALID_HANDLE_VALUE;
        CCachedFile* pFile =
            m_cache.Acquire(path, static_cast<int>(std::strlen(path)), &hFile, nullptr);
        if (pFile == nullptr) {
            // Zero stands for "no entry". Returning straight away leaves the last error as Acquire
            // set it, and callers check it with GetLastError.
            return 0;
        }
        // The flags and strings are copied out before Release, since an entry given back may be
        // evicted and freed.
        const DWORD dwFlags = pFile->m_dwFlags;
        if (pPath != nullptr) {
            *pPath = pFile->m_strPath;
        }
        if (pExtra != nullptr) {
            *pExtra = pFile->m_strExtra;
        }
        m_cache.Release(pFile, hFile);
        return dwFlags;
    }

    // The long default hold time keeps idle expiry out of tests that are not about it; the expiry
    // test passes 50 instead. Tests that change a cache setting do so before this call.
    void Init(int nMaxEntries = 16, DWORD dwHoldMs = 60000) {
        m_cache.Init(&m_site, nMaxEntries, FALSE, dwHoldMs);
    }

    // m_site is declared before m_cache and is therefore destroyed after it, which the cache needs
    // because it keeps using the site through the pointer given to Init.
    FakeSite m_site;
    CFileCache m_cache;
};

// Walks through the outcomes of a resolution one by one, checking the flags along with the
// resolved path or the extra string that belongs to each.
TEST_F(FileCacheTest, ResolvesWhatAPathCallsFor) {
    Write("a.html", "<p>plain</p>");
    Write("sub/index.html", "index");
    // The .keep file is only there to make Write create the directory. It is no default document,
    // so /empty/ has nothing to serve and yields CACHED_DIRECTORY.
    Write("empty/.keep", "");
    Write("x.html", "in vdir", m_site.vdir);
    Write("prog.cgi", "#!");
    m_site.redirects["/old.html"] = "/new.html";
    Init();
    using F = CCachedFile;
    CString path;
    CString extra;
    EXPECT_EQ(F::CACHED_MAPPED, FlagsOf("/a.html", &path));
    EXPECT_EQ(m_site.root + "/a.html", path.Str());
    EXPECT_EQ(F::CACHED_MAPPED, FlagsOf("/sub/", &path));
    EXPECT_EQ(m_site.root + "/sub/index.html", path.Str());
    // A directory named without its final slash is redirected to the form with one, and m_strExtra
    // carries the target.
    EXPECT_EQ(F::CACHED_REDIRECT, FlagsOf("/sub", nullptr, &extra));
    EXPECT_STREQ("/sub/", extra);
    EXPECT_EQ(F::CACHED_DIRECTORY, FlagsOf("/empty/"));
    EXPECT_EQ(F::CACHED_REDIRECT, FlagsOf("/Old.html", nullptr, &extra));
    EXPECT_STREQ("/new.html", extra);
    EXPECT_EQ(F::CACHED_MAPPED | F::CACHED_VIRTUAL_DIR, FlagsOf("/Docs/x.html", &path));
    EXPECT_EQ(m_site.vdir + "/x.html", path.Str());
    // Resolution stops at the first component that is a program file. The rest of the path,
    // /extra/path, is not looked up on disk but handed over in m_strExtra.
    EXPECT_EQ(F::CACHED_PROGRAM, FlagsOf("/prog.cgi/extra/path", nullptr, &extra));
    EXPECT_STREQ("/extra/path", extra);
    EXPECT_EQ(0u, FlagsOf("/missing.html"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

// Covers dot components, including /sub/../a.html, which would stay inside the root, a backslash
// used as a separator, a hidden name, a path without a leading slash and a control character.
TEST_F(FileCacheTest, RefusesWhatLeavesTheRoot) {
    Write("a.html", "x");
    Init();
    for (const char* path : {"/../a.html", "/sub/../a.html", "/./a.html", "/..\\a.html",
                             "/a.html.rules", "a.html", "/a.html\n"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(0u, FlagsOf(path));
    }
    // The explicit length 10 counts seven characters of /a.html, the NUL and two of /x. FlagsOf
    // would measure with strlen and ask for plain /a.html, so Acquire is called directly with the
    // full length.
    const std::string withNul("/a.html\0/x", 10);
    HANDLE hFile = INVALID_HANDLE_VALUE;
    EXPECT_EQ(nullptr,
              m_cache.Acquire(withNul.data(), static_cast<int>(withNul.size()), &hFile, nullptr));
}

// The two spellings differ only in their separators, and both are 11 characters long. They must
// share one entry with a use count of 2, while a different letter case must miss and add no entry.
TEST_F(FileCacheTest, BackslashesFindTheSameEntryAndCaseIsKept) {
    Write("dir/A.html", "x");
    Init();
    HANDLE h1 = INVALID_HANDLE_VALUE;
    HANDLE h2 = INVALID_HANDLE_VALUE;
    CCachedFile* p1 = m_cache.Acquire("/dir/A.html", 11, &h1, nullptr);
    CCachedFile* p2 = m_cache.Acquire("\\dir\\A.html", 11, &h2, nullptr);
    ASSERT_NE(nullptr, p1);
    EXPECT_EQ(p1, p2);
    EXPECT_NE(h1, h2);  // each request has a handle of its own
    EXPECT_EQ(2, p1->m_nUseCount);
    m_cache.Release(p1, h1);
    m_cache.Release(p2, h2);
    EXPECT_EQ(0u, FlagsOf("/dir/a.html"));
    EXPECT_EQ(1, m_cache.GetCount());
}

// The user name is part of the key, so alice and bob get two entries for the same file, both held
// at once here.
TEST_F(FileCacheTest, DifferentUsersGetEntriesOfTheirOwn) {
    Write("a.html", "x");
    Init();
    HANDLE h1 = INVALID_HANDLE_VALUE;
    HANDLE h2 = INVALID_HANDLE_VALUE;
    CCachedFile* p1 = m_cache.Acquire("/a.html", 7, &h1, "alice");
    CCachedFile* p2 = m_cache.Acquire("/a.html", 7, &h2, "bob");
    EXPECT_NE(p1, p2);
    EXPECT_EQ(2, m_cache.GetCount());
    // A path cannot imitate a user's key: the separator never passes.
    HANDLE h3 = INVALID_HANDLE_VALUE;
    EXPECT_EQ(nullptr, m_cache.Acquire("/a.html\nalice", 13, &h3, nullptr));
    m_cache.Release(p1, h1);
    m_cache.Release(p2, h2);
}

TEST_F(FileCacheTest, PreparedHeadersOfPlainFilesAndTemplates) {
    Write("a.html", "<p>plain</p>");
    Write("t.html", "%script% page");
    Init();
    HANDLE hFile = INVALID_HANDLE_VALUE;
    CCachedFile* pPlain = m_cache.Acquire("/a.html", 7, &hFile, nullptr);
    ASSERT_NE(nullptr, pPlain);
    // A find result of 0 below means the headers start with this text, so the order of the fields
    // is checked too. Content-Length is 12, the size of <p>plain</p>.
    const std::string plain = pPlain->m_Headers.Str();
    EXPECT_EQ(0u, plain.find("Accept-Ranges: bytes\r\nContent-Length: 12\r\nContent-Type: "
                             "text/html\r\nServer: Portolan/"));
    EXPECT_NE(std::string::npos, plain.find("\r\nLast-Modified: "));
    EXPECT_EQ(nullptr, pPlain->GetBytes());  // plain files are sent from their handle
    m_cache.Release(pPlain, hFile);

    CCachedFile* pTemplate = m_cache.Acquire("/t.html", 7, &hFile, nullptr);
    ASSERT_NE(nullptr, pTemplate);
    EXPECT_TRUE(pTemplate->IsTemplate());
    // A template's output length is not known beforehand, so its prepared headers offer no ranges,
    // and neither a length nor a type follows before Server.
    EXPECT_EQ(0u, pTemplate->m_Headers.Str().find("Accept-Ranges: none\r\nServer: "));
    EXPECT_EQ(std::string::npos, pTemplate->m_Headers.Str().find("Content-Type"));
    ASSERT_NE(nullptr, pTemplate->GetBytes());
    // The string is built from m_dwSize rather than from a terminator, so the check covers the
    // recorded size as well as the bytes. The marker counts in lower case too.
    EXPECT_EQ("%script% page", std::string(reinterpret_cast<const char*>(pTemplate->GetBytes()),
                                           pTemplate->m_dwSize));
    m_cache.Release(pTemplate, hFile);
}

// Blanks may precede the marker up to offset 128: 128 spaces still make a template, 129 do not.
// Other text before it, as in "100% sure", rules it out, and so does a content type that is not
// text/html.
TEST_F(FileCacheTest, TemplateMarkerMustComeFirstAndEarly) {
    Write("at128.html", std::string(128, ' ') + "%SCRIPT%");
    Write("at129.html", std::string(129, ' ') + "%SCRIPT%");
    Write("other.html", "100% sure %SCRIPT%");
    Write("binary.bin", "%SCRIPT%");
    Write("typed.tpl", "no marker");
    Init();
    using F = CCachedFile;
    EXPECT_TRUE(FlagsOf("/at128.html") & F::CACHED_TEMPLATE);
    EXPECT_FALSE(FlagsOf("/at129.html") & F::CACHED_TEMPLATE);
    EXPECT_FALSE(FlagsOf("/other.html") & F::CACHED_TEMPLATE);
    EXPECT_FALSE(FlagsOf("/binary.bin") & F::CACHED_TEMPLATE);
    HANDLE hFile = INVALID_HANDLE_VALUE;
    // This file is a template by its content type alone. The entry then carries the type of the
    // output, not the internal type the site returned.
    CCachedFile* pTyped = m_cache.Acquire("/typed.tpl", 10, &hFile, nullptr);
    ASSERT_NE(nullptr, pTyped);
    EXPECT_TRUE(pTyped->IsTemplate());
    EXPECT_STREQ(core::kTemplateOutputType, pTyped->m_strContentType);
    m_cache.Release(pTyped, hFile);
}

TEST_F(FileCacheTest, RulesOfTheDocumentAndTheVirtualDirectoryTravelWithTheEntry) {
    Write("a.html", "x");
    Write("a.html.rules", "");
    Write("x.html", "y", m_site.vdir);
    Init();
    HANDLE hFile = INVALID_HANDLE_VALUE;
    CCachedFile* pFile = m_cache.Acquire("/a.html", 7, &hFile, nullptr);
    ASSERT_NE(nullptr, pFile);
    EXPECT_EQ(1, pFile->m_FileRules.m_Lines.GetCount());
    EXPECT_TRUE(pFile->m_VdirRules.m_Lines.IsEmpty());
    // The root length measures the directory the file was found under: the document root here, the
    // virtual directory for /docs/x.html below. It marks where the part of m_strPath below that
    // directory begins.
    EXPECT_EQ(static_cast<int>(m_site.root.size()), pFile->m_nRootLength);
    m_cache.Release(pFile, hFile);
    pFile = m_cache.Acquire("/docs/x.html", 12, &hFile, nullptr);
    ASSERT_NE(nullptr, pFile);
    EXPECT_EQ(1, pFile->m_VdirRules.m_Lines.GetCount());
    EXPECT_EQ(static_cast<int>(m_site.vdir.size()), pFile->m_nRootLength);
    m_cache.Release(pFile, hFile);
}

// With room for two entries, the third file pushes out /1.html although a request still holds it.
// The count covers only what is in the cache, so it is 2, and the evicted entry stays readable
// until its last use is released.
TEST_F(FileCacheTest, FullCacheEvictsTheLeastRecentlyUsedAndKeepsEntriesInUse) {
    Write("1.html", "one");
    Write("2.html", "two");
    Write("3.html", "three");
    Init(2);
    HANDLE hHeld = INVALID_HANDLE_VALUE;
    CCachedFile* pHeld = m_cache.Acquire("/1.html", 7, &hHeld, nullptr);
    ASSERT_NE(nullptr, pHeld);
    FlagsOf("/2.html");
    FlagsOf("/3.html");  // /1.html is the least recently used: it leaves while still held
    EXPECT_EQ(2, m_cache.GetCount());
    EXPECT_TRUE(pHeld->HasFlag(CCachedFile::CACHED_DISCARD));
    EXPECT_STREQ((m_site.root + "/1.html").c_str(), pHeld->m_strPath);
    m_cache.Release(pHeld, hHeld);  // freed now
    FlagsOf("/2.html");
    EXPECT_EQ(2, m_cache.GetCount());
}

// The contents have different lengths, 3 and 5 bytes, so the size and the Content-Length header
// show which version an entry was built from.
TEST_F(FileCacheTest, RevalidationDropsChangedFiles) {
    Write("a.html", "old");
    Init();
    HANDLE hFile = INVALID_HANDLE_VALUE;
    CCachedFile* pFirst = m_cache.Acquire("/a.html", 7, &hFile, nullptr);
    ASSERT_NE(nullptr, pFirst);
    EXPECT_EQ(3u, pFirst->m_dwSize);
    m_cache.Release(pFirst, hFile);
    Write("a.html", "newer");
    {
        // The test does by hand what the watch does in the background: it opens a thread heap
        // scope and holds m_Lock for the whole of Revalidate. The inner block ends both before the
        // next Acquire.
        CThreadHeapScope heap(0);
        CCountedLockHolder holder(&m_cache.m_Lock);
        m_cache.Revalidate(FALSE);
    }
    CCachedFile* pSecond = m_cache.Acquire("/a.html", 7, &hFile, nullptr);
    ASSERT_NE(nullptr, pSecond);
    EXPECT_EQ(5u, pSecond->m_dwSize);
    EXPECT_NE(std::string::npos, pSecond->m_Headers.Str().find("Content-Length: 5\r\n"));
    m_cache.Release(pSecond, hFile);
}

TEST_F(FileCacheTest, WatchThreadNoticesChangedDirectories) {
    Write("a.html", "old");
    // Set before Init starts the watch, so the short pause applies from its first round and the
    // wait below stays brief.
    m_cache.m_dwWatchSleepMs = 100;
    Init();
    FlagsOf("/a.html");
    Write("a.html", "changed!");
    // Each poll acquires and releases again, so no use piles up on the old entry while it waits to
    // be replaced. The new content is 8 bytes long against 3 before, which is how the poll
    // recognizes it.
    EXPECT_TRUE(test_support::WaitUntil([&] {
        HANDLE hFile = INVALID_HANDLE_VALUE;
        CCachedFile* pFile = m_cache.Acquire("/a.html", 7, &hFile, nullptr);
        const bool bNew = pFile != nullptr && pFile->m_dwSize == 8;
        m_cache.Release(pFile, hFile);
        return bNew;
    }));
}

// Expiry takes away an idle entry's bytes and queued handles but not the entry itself. That is why
// pFile may still be read after its release, and why the next Acquire returns the same pointer
// with its bytes loaded again.
TEST_F(FileCacheTest, IdleEntriesLoseTheirBytesAndGetThemBack) {
    Write("t.html", "%SCRIPT%page");
    Init(16, 50);
    HANDLE hFile = INVALID_HANDLE_VALUE;
    CCachedFile* pFile = m_cache.Acquire("/t.html", 7, &hFile, nullptr);
    ASSERT_NE(nullptr, pFile);
    ASSERT_NE(nullptr, pFile->GetBytes());
    m_cache.Release(pFile, hFile);
    EXPECT_TRUE(test_support::WaitUntil([&] {
        CCountedLockHolder holder(&m_cache.m_Lock);
        return pFile->GetBytes() == nullptr && pFile->QueuedHandles() == 0;
    }));
    CCachedFile* pAgain = m_cache.Acquire("/t.html", 7, &hFile, nullptr);
    ASSERT_EQ(pFile, pAgain);
    ASSERT_NE(nullptr, pAgain->GetBytes());
    EXPECT_EQ(0, std::memcmp("%SCRIPT%page", pAgain->GetBytes(), 12));
    m_cache.Release(pAgain, hFile);
}

// A released handle waits in the entry's queue and serves the next request instead of a new open:
// the queue goes from 1 back to 0, and the second request gets the very same handle.
TEST_F(FileCacheTest, HandlesGoBackToTheQueue) {
    Write("a.html", "x");
    Init();
    HANDLE hFirst = INVALID_HANDLE_VALUE;
    CCachedFile* pFile = m_cache.Acquire("/a.html", 7, &hFirst, nullptr);
    ASSERT_NE(nullptr, pFile);
    m_cache.Release(pFile, hFirst);
    EXPECT_EQ(1, pFile->QueuedHandles());
    HANDLE hSecond = INVALID_HANDLE_VALUE;
    // The returned pointer is dropped because it is the same entry as pFile, through which the use
    // is given back below.
    m_cache.Acquire("/a.html", 7, &hSecond, nullptr);
    EXPECT_EQ(hFirst, hSecond);
    EXPECT_EQ(0, pFile->QueuedHandles());
    m_cache.Release(pFile, hSecond);
}

TEST_F(FileCacheTest, MissesAreRememberedUntilTheWatchSeesAChange) {
    Write("sub/a.html", "x");
    Init();
    EXPECT_EQ(0u, FlagsOf("/sub/later.html"));
    // Taken after the first miss, which had to resolve; an unchanged count afterwards proves the
    // second answer came from memory.
    const int nResolutions = m_site.nResolutions;
    EXPECT_EQ(0u, FlagsOf("/sub/later.html"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_EQ(nResolutions, m_site.nResolutions);  // answered without resolving again
    EXPECT_EQ(0, m_cache.GetCount());              // a miss is no entry
    // The watch forgets the misses at once, before its pause for the revalidation is over.
    Write("sub/later.html", "now");
    EXPECT_TRUE(test_support::WaitUntil(
        [&] { return FlagsOf("/sub/later.html") == CCachedFile::CACHED_MAPPED; }));
    // The site hears of the change just after the misses are forgotten: wait for it too.
    EXPECT_TRUE(test_support::WaitUntil([&] { return m_site.nChanges.load() > 0; }));
}

TEST_F(FileCacheTest, OnlyAbsentFilesAreRememberedAndTheMissesStayBounded) {
    Write("a.html", "x");
    Init(16);
    // Refused paths are resolved each time (nothing is looked up on disk for them).
    FlagsOf("/../a.html");
    const int nAfterRefusal = m_site.nResolutions;
    FlagsOf("/../a.html");
    EXPECT_EQ(nAfterRefusal + 1, m_site.nResolutions);
    // A thousand different absent names against a bound of 16: the memory of misses stops at the
    // same bound as the entries, so a stream of bad requests cannot make it grow.
    for (int i = 0; i < 1000; ++i) {
        const std::string path = "/missing" + std::to_string(i) + ".html";
        EXPECT_EQ(0u, FlagsOf(path.c_str()));
    }
    EXPECT_EQ(16u, m_cache.m_Misses.size());
    EXPECT_EQ(CCachedFile::CACHED_MAPPED, FlagsOf("/a.html"));
}

TEST_F(FileCacheTest, AConfigurationChangeForgetsTheMisses) {
    Init();
    EXPECT_EQ(0u, FlagsOf("/new.html"));
    Write("new.html", "x");
    {
        // Revalidate(TRUE) is the form for a changed configuration. It drops the remembered miss
        // at once, so the new file is found without waiting for the watch.
        CThreadHeapScope heap(0);
        CCountedLockHolder holder(&m_cache.m_Lock);
        m_cache.Revalidate(TRUE);
    }
    EXPECT_EQ(CCachedFile::CACHED_MAPPED, FlagsOf("/new.html"));
}

// A large cache is split into shards, each with its own share of the bound; threads hitting,
// missing and evicting overlapping paths while the watch list's revalidation runs never see an
// entry for another path, never lose one they hold, and never exceed any share.
TEST_F(FileCacheTest, ShardedCacheStaysBoundedAndConsistentUnderConcurrentUse) {
    // More files than the 256 entries allowed, so evictions go on throughout the run.
    constexpr int kFiles = 600;
    for (int i = 0; i < kFiles; ++i) {
        Write("f" + std::to_string(i) + ".html", std::to_string(i));
    }
    Init(256);
    ASSERT_GT(m_cache.m_nShards, 1);
    std::atomic<int> nFaults{0};
    std::atomic<bool> bStop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own fixed seed, 1 for thread 0 and 18 for thread 1, so the
            // sequences differ between threads but repeat from run to run.
            unsigned nSeed = 17u * static_cast<unsigned>(t) + 1u;
            for (int n = 0; n < 1500; ++n) {
                nSeed = nSeed * 1103515245u + 12345u;
                // A few paths past the last file: remembered misses in every shard.
                const int nFirst = static_cast<int>((nSeed >> 8) % (kFiles + 16));
                // The offset of 1 to 6 keeps the second file different from the first, and the
                // remainder keeps it among the existing ones: 599 in thread 0 gives 0.
                const int nSecond = (nFirst + 1 + t) % kFiles;
                const std::string first = "/f" + std::to_string(nFirst) + ".html";
                const std::string second = "/f" + std::to_string(nSecond) + ".html";
                HANDLE h1 = INVALID_HANDLE_VALUE;
                HANDLE h2 = INVALID_HANDLE_VALUE;
                CCachedFile* p1 =
                    m_cache.Acquire(first.c_str(), static_cast<int>(first.size()), &h1, nullptr);
                CCachedFile* p2 =
                    m_cache.Acquire(second.c_str(), static_cast<int>(second.size()), &h2, nullptr);
                // The first entry must be missing exactly when its index is past the last file;
                // the second must always be there.
                if ((p1 == nullptr) != (nFirst >= kFiles) || p2 == nullptr) {
                    ++nFaults;
                }
                // Both held at once: the bytes behind each handle are its own file's.
                for (const auto& [pFile, hFile, nIndex] :
                     {std::tuple{p1, h1, nFirst}, std::tuple{p2, h2, nSecond}}) {
                    if (pFile == nullptr) {
                        continue;
                    }
                    // Eight bytes are more than the longest content, three digits such as 599, so
                    // a handle on the wrong file shows in the text or its length.
                    char bytes[8] = {};
                    const std::string expected = std::to_string(nIndex);
                    const int nRead = platform::ReadFileAt(hFile, 0, bytes, sizeof bytes);
                    if (pFile->m_dwSize != expected.size() ||
                        std::string(bytes, nRead > 0 ? nRead : 0) != expected) {
                        ++nFaults;
                    }
                }
                m_cache.Release(p2, h2);
                m_cache.Release(p1, h1);
            }
        });
    }
    std::thread revalidator([&] {
        while (!bStop) {
            // Both scopes end with each round, so m_Lock is let go between two revalidations.
            CThreadHeapScope heap(0);
            CCountedLockHolder holder(&m_cache.m_Lock);
            m_cache.Revalidate(FALSE);
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The revalidator is stopped only after the workers are done, so it runs alongside them to the
    // end, and it is joined before the counts are checked.
    bStop = true;
    revalidator.join();
    EXPECT_EQ(0, nFaults.load());
    EXPECT_LE(m_cache.GetCount(), 256);
    for (int i = 0; i < m_cache.m_nShards; ++i) {
        // Each shard is checked against its own share under its own lock, since a total within 256
        // could hide one shard that is over.
        CCountedLockHolder holder(&m_cache.m_pShards[i].m_Lock);
        EXPECT_LE(m_cache.m_pShards[i].m_Table.GetCount(), m_cache.m_pShards[i].m_nMaxEntries);
    }
}

// Hits and releases share the shard's lock while misses evict under it alone: every request
// still reads its own file through its own handle, and every use is given back.
TEST_F(FileCacheTest, ConcurrentHitsMissesAndEvictionsKeepHandlesAndCountsRight) {
    constexpr int kFiles = 8;
    for (int i = 0; i < kFiles; ++i) {
        // Each file holds a single letter, 'a' plus its index, so one byte read through a handle
        // tells which file it belongs to.
        Write("f" + std::to_string(i) + ".bin", std::string(1, static_cast<char>('a' + i)));
    }
    Init(4);  // half of the files fit: misses keep evicting entries others hit
    std::atomic<int> nWrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1500; ++i) {
                // Even threads alternate between files 0 and 1, which stay hot. Odd threads step
                // by 7 modulo 8 and so reach all eight files: thread 1 asks for 1, 0, 7, 6 and so
                // on, forcing evictions.
                const int nFile = (t % 2 == 0) ? (i % 2) : (i * 7 + t) % kFiles;  // two hot ones
                const std::string path = "/f" + std::to_string(nFile) + ".bin";
                HANDLE hFile = INVALID_HANDLE_VALUE;
                CCachedFile* pFile =
                    m_cache.Acquire(path.c_str(), static_cast<int>(path.size()), &hFile, nullptr);
                char c = 0;
                if (pFile == nullptr || hFile == INVALID_HANDLE_VALUE ||
                    platform::ReadFileAt(hFile, 0, &c, 1) != 1 || c != 'a' + nFile) {
                    ++nWrong;
                }
                m_cache.Release(pFile, hFile);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, nWrong.load());
    EXPECT_LE(m_cache.GetCount(), 4);
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = "/f" + std::to_string(i) + ".bin";
        HANDLE hFile = INVALID_HANDLE_VALUE;
        CCachedFile* pFile =
            m_cache.Acquire(path.c_str(), static_cast<int>(path.size()), &hFile, nullptr);
        ASSERT_NE(nullptr, pFile);
        // With the threads joined, this Acquire is the only use. A higher count would mean that
        // some request's release was lost.
        EXPECT_EQ(1, pFile->m_nUseCount) << path;  // no use left behind
        m_cache.Release(pFile, hFile);
    }
}

// A large shard keeps its order only roughly (a hit moves its entry only now and then), but an
// entry that is hit all the time is never the one evicted.
TEST_F(FileCacheTest, AnEntryHitAllTheTimeOutlivesAStreamOfMisses) {
    Write("hot.html", "hot");
    for (int i = 0; i < 3000; ++i) {
        Write("cold/" + std::to_string(i) + ".html", "c");
    }
    Init(1024);
    ASSERT_GT(m_cache.m_nShards, 1);
    // Makes sure the bound of 1024 really yields shards with a loose order; with a slack of 0 the
    // test would not exercise that case.
    ASSERT_GT(m_cache.m_pShards[0].m_nRelinkSlack, 0u);
    ASSERT_NE(0u, FlagsOf("/hot.html"));
    // Read after the hot file's first resolution, so that one is not part of the 3000 expected
    // below.
    const int nResolutions = m_site.nResolutions.load();
    for (int i = 0; i < 3000; ++i) {
        const std::string path = "/cold/" + std::to_string(i) + ".html";
        ASSERT_NE(0u, FlagsOf(path.c_str()));
        // The hot file is hit after every tenth cold one, 300 times in all, while the cold files
        // fill the cache almost three times over. One eviction of it would add a resolution and
        // break the exact count.
        if (i % 10 == 0) {
            ASSERT_NE(0u, FlagsOf("/hot.html"));
        }
    }
    // Every cold file was resolved once, the hot one never again.
    EXPECT_EQ(nResolutions + 3000, m_site.nResolutions.load());
    EXPECT_LE(m_cache.GetCount(), 1024);
}

}  // namespace
