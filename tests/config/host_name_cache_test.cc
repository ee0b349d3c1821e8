#include "config/host_name_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "base/change_counter.h"
#include "platform/registry/registry.h"
#include "platform/socket.h"
#include "tests/support/temp_registry.h"
#include "tests/support/wait_until.h"

namespace {

constexpr char kRoot[] = "SOFTWARE\\PortolanHostNameTest";
constexpr char kTable[] = "SOFTWARE\\PortolanHostNameTest\\HostNames";
constexpr char kCounterValue[] = "ChangeCounter";

// Gives the address in network byte order, the same form the resolver compares against and the
// cache uses as its key.
DWORD Address(const char* dotted) {
    return inet_addr(dotted);
}

// The test resolver: 10.0.0.7 and 10.0.0.8 have names, nothing else does. While g_bHold is set
// a lookup waits until it is cleared.
std::atomic<int> g_nResolved{0};
std::atomic<bool> g_bHold{false};
// Set whenever a lookup enters the resolver, held or not. It shows a waiting lookup only if
// g_bHold was set before that lookup began.
std::atomic<bool> g_bHolding{false};
BOOL TestResolver(DWORD dwAddress, DWORD dwTimeoutMs, CString* pName) {
    ++g_nResolved;
    // The cache has to pass a bounded wait: neither zero nor INFINITE is accepted.
    EXPECT_GT(dwTimeoutMs, 0u);
    EXPECT_NE(dwTimeoutMs, INFINITE);
    g_bHolding = true;
    while (g_bHold) {
        std::this_thread::yield();
    }
    g_bHolding = false;
    if (dwAddress == inet_addr("10.0.0.7")) {
        *pName = "resolved.example";
        return TRUE;
    }
    if (dwAddress == inet_addr("10.0.0.8")) {
        *pName = CString('n', 80);  // cut to 63 characters
        return TRUE;
    }
    return FALSE;
}

class HostNameCacheTest : public test_support::TempRegistryTest {
  protected:
    void SetUp() override {
        // The resolver is a plain function with file-level state, so the count and the hold must
        // be reset here or one test would see what another left.
        g_nResolved = 0;
        g_bHold = false;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kRoot, m_root.Out()), ERROR_SUCCESS);
        g_ConfigChangeCounter.Open(HKEY_LOCAL_MACHINE, kRoot, kCounterValue);
        m_cache.SetResolver(&TestResolver);
    }
    void TearDown() override { g_ConfigChangeCounter.Close(); }

    void Set(const std::string& name, const std::string& data) {
        test_support::ScopedKey key;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kTable, key.Out()), ERROR_SUCCESS);
        // The size includes the terminating null, so "gw" is stored as 3 bytes and an empty name
        // as 1 byte rather than as a value with no data. Repeated calls add to the same key,
        // because RegCreateKeyA opens a key that already exists.
        ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(data.c_str()),
                                 static_cast<DWORD>(data.size() + 1)),
                  ERROR_SUCCESS);
    }
    // The name Lookup gives, or "<none>".
    std::string NameOf(CHostNameCache& cache, const char* dotted) {
        // The marker text proves that a failed lookup leaves the caller's string alone; a cleared
        // string would fail the check below.
        CString name("<untouched>");
        if (!cache.Lookup(Address(dotted), name)) {
            EXPECT_STREQ(name, "<untouched>");
            return "<none>";
        }
        return std::string(name);
    }

    test_support::ScopedKey m_root;
    CHostNameCache m_cache;
};

TEST_F(HostNameCacheTest, LoadsNamesResolvesEmptyOnesAndSkipsWhatIsNoAddress) {
    Set("10.0.0.1", "gw");
    Set("not-an-address", "x");
    Set("10.0.0.7", "");  // resolved
    Set("10.0.0.9", "");  // no reverse name: left out
    Set("10.0.0.8", "");  // resolved to a long name, cut
    Set("10.0.0.2", "printer");
    ASSERT_TRUE(m_cache.Open(HKEY_LOCAL_MACHINE, kTable));

    const struct {
        const char* address;
        std::string name;
    } cases[] = {
        {"10.0.0.1", "gw"},
        {"10.0.0.2", "printer"},
        {"10.0.0.7", "resolved.example"},
        {"10.0.0.8", std::string(63, 'n')},
        {"10.0.0.9", "<none>"},
        {"10.0.0.3", "<none>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NameOf(m_cache, c.address), c.name) << c.address;
    }
    EXPECT_EQ(g_nResolved, 3);
    // Entries .1, .2, .7 and .8 remain; the unresolved .9 and the value that is no address take no
    // place.
    EXPECT_EQ(m_cache.GetCount(), 4);
}

TEST_F(HostNameCacheTest, AValueTooLongForTheBuffersEndsTheLoad) {
    Set("10.0.0.1", "first");
    // One character more than the 63 that a name may keep. Unlike a long resolved name, which is
    // cut, a long stored one stops the enumeration, so .3 is lost as well while .1, read earlier,
    // stays.
    Set("10.0.0.2", std::string(64, 'x'));
    Set("10.0.0.3", "after");
    m_cache.Open(HKEY_LOCAL_MACHINE, kTable);
    EXPECT_EQ(NameOf(m_cache, "10.0.0.1"), "first");
    EXPECT_EQ(NameOf(m_cache, "10.0.0.2"), "<none>");
    EXPECT_EQ(NameOf(m_cache, "10.0.0.3"), "<none>");
}

TEST_F(HostNameCacheTest, ReloadsAtTheFirstLookupAfterASave) {
    Set("10.0.0.1", "old");
    m_cache.Open(HKEY_LOCAL_MACHINE, kTable);
    Set("10.0.0.1", "new");
    Set("10.0.0.4", "added");
    // The registry already holds "new", but without a signal the lookup answers from the loaded
    // table.
    EXPECT_EQ(NameOf(m_cache, "10.0.0.1"), "old");
    ASSERT_TRUE(g_ConfigChangeCounter.Signal());
    EXPECT_EQ(NameOf(m_cache, "10.0.0.1"), "new");
    EXPECT_EQ(NameOf(m_cache, "10.0.0.4"), "added");
}

TEST_F(HostNameCacheTest, LookupsGoOnWhileAReloadWaitsForTheNameService) {
    Set("10.0.0.1", "gw");
    m_cache.Open(HKEY_LOCAL_MACHINE, kTable);
    Set("10.0.0.7", "");
    ASSERT_TRUE(g_ConfigChangeCounter.Signal());

    // Must be set before the thread starts, or the resolver could run through before the wait
    // below sees it.
    g_bHold = true;
    auto reloading = std::async(std::launch::async, [&] { return NameOf(m_cache, "10.0.0.7"); });
    ASSERT_TRUE(test_support::WaitUntil([] { return g_bHolding.load(); }));
    // The reload is waiting for its lookup: other lookups answer from the table loaded before.
    EXPECT_EQ(NameOf(m_cache, "10.0.0.1"), "gw");
    // The table loaded before the signal has no entry for .7, and this lookup neither waits for
    // the running reload nor starts its own.
    EXPECT_EQ(NameOf(m_cache, "10.0.0.7"), "<none>");
    EXPECT_EQ(g_nResolved, 1) << "no second reload while one runs";
    // Has to come before get(), which blocks until the held lookup returns.
    g_bHold = false;
    EXPECT_EQ(reloading.get(), "resolved.example");
    EXPECT_EQ(NameOf(m_cache, "10.0.0.7"), "resolved.example");
}

TEST_F(HostNameCacheTest, SaveThenOpenGivesTheSameEntries) {
    CHostNameCache editor;
    // With resolving off, an empty name is kept as an entry instead of being looked up or dropped.
    editor.SetResolveNames(FALSE);
    editor.SetAt(Address("192.168.1.10"), "alpha");
    editor.SetAt(Address("10.20.30.40"), "beta");
    editor.SetAt(Address("10.0.0.7"), "");  // to be resolved by the server, kept by the editor
    Set("10.9.9.9", "stale");
    ASSERT_TRUE(editor.SaveToRegistry(HKEY_LOCAL_MACHINE, kTable));

    CHostNameCache reopened;
    reopened.SetResolveNames(FALSE);
    reopened.SetResolver(&TestResolver);
    ASSERT_TRUE(reopened.Open(HKEY_LOCAL_MACHINE, kTable));
    EXPECT_EQ(g_nResolved, 0) << "the editor resolves nothing";
    ASSERT_EQ(reopened.GetCount(), 3);
    for (const char* dotted : {"192.168.1.10", "10.20.30.40", "10.0.0.7"}) {
        CString saved, loaded;
        ASSERT_TRUE(editor.CAddressMap::Lookup(Address(dotted), saved));
        ASSERT_TRUE(reopened.CAddressMap::Lookup(Address(dotted), loaded)) << dotted;
        EXPECT_EQ(saved, loaded);
    }
    EXPECT_EQ(NameOf(reopened, "10.9.9.9"), "<none>");

    // The running server's table resolves the kept empty entry.
    ASSERT_TRUE(m_cache.Open(HKEY_LOCAL_MACHINE, kTable));
    EXPECT_EQ(NameOf(m_cache, "10.0.0.7"), "resolved.example");
}

TEST_F(HostNameCacheTest, AKeyThatCannotBeCreatedLeavesTheTableEmpty) {
    Set("10.0.0.1", "gw");
    m_cache.Open(HKEY_LOCAL_MACHINE, kTable);
    test_support::ScopedKey doomed;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Doomed", doomed.Out()), ERROR_SUCCESS);
    // The handle stays open while its key is gone, so creating a subkey through it fails.
    platform::DeleteRegistryTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Doomed");
    EXPECT_FALSE(m_cache.Open(doomed, "HostNames"));
    EXPECT_EQ(m_cache.m_hKey, nullptr);
    // A failed Open also discards what the earlier one loaded: "gw" is no longer there.
    EXPECT_EQ(m_cache.GetCount(), 0);
    EXPECT_FALSE(m_cache.SaveToRegistry(doomed, "HostNames"));
}

}  // namespace
