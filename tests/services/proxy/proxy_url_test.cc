// ExtractToken, CProxyUrl and MakeCacheFileName.
#include <gtest/gtest.h>

#include "services/proxy/cache_names.h"
#include "services/proxy/proxy_url.h"

namespace {

// Checks, on fixed inputs, how token extraction, URL parsing, cache naming and host:port splitting
// behave at their edges. The URL tests parse each text into a fresh CProxyUrl and then query that
// object, so Parse comes first; MakeCacheFileName takes the parsed object, not the text. The tests
// share no state, and the URL streamed after an expectation names the table row that failed.
TEST(ExtractTokenTest, TokensAfterRunsOfDelimiters) {
    EXPECT_STREQ(ExtractToken("  one  two", " ", 0), "one");
    EXPECT_STREQ(ExtractToken("one  two", " ", 1), "two");
    EXPECT_STREQ(ExtractToken("one  two", " ", 2), "");
    EXPECT_STREQ(ExtractToken("", " ", 0), "");
    EXPECT_STREQ(ExtractToken("a,b", ",", 1), "b");
}

TEST(ProxyUrlTest, ParseTable) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
        bool portValid;
        const char* canonical;
    };
    // A missing port means 80, but a colon with nothing after it is an invalid port. ToString
    // drops an explicit :80 and keeps :8000. Rows with an invalid port hold 0 and nullptr as
    // fillers, which the loop does not compare.
    const Case cases[] = {
        {"http://h.example:8000/a/b?q=1", "http", "h.example", 8000, "/a/b?q=1", true,
         "http://h.example:8000/a/b?q=1"},
        {"http://h.example", "http", "h.example", 80, "", true, "http://h.example"},
        {"http://h.example:80/x", "http", "h.example", 80, "/x", true, "http://h.example/x"},
        {"/bare/path", "", "", 80, "/bare/path", true, "/bare/path"},
        {"http://h:0/", "http", "h", 0, "/", false, nullptr},
        {"http://h:65536/", "http", "h", 0, "/", false, nullptr},
        {"http://h:8a/", "http", "h", 0, "/", false, nullptr},
        {"http://h:/", "http", "h", 0, "/", false, nullptr},
    };
    for (const Case& c : cases) {
        CProxyUrl url;
        url.Parse(c.url);
        EXPECT_STREQ(url.m_strScheme, c.scheme) << c.url;
        EXPECT_STREQ(url.m_strHost, c.host) << c.url;
        EXPECT_STREQ(url.m_strPath, c.path) << c.url;
        EXPECT_EQ(url.HasValidPort(), c.portValid) << c.url;
        if (c.portValid) {
            EXPECT_EQ(url.m_nPort, c.port) << c.url;
        }
        if (c.canonical != nullptr) {
            EXPECT_STREQ(url.ToString(), c.canonical) << c.url;
        }
    }
}

TEST(ProxyUrlTest, HostAndSegmentChecks) {
    const struct {
        const char* url;
        bool plain;
        bool dots;
    } cases[] = {
        {"http://h.example/a/b", true, false}, {"http://10.0.0.1/", true, false},
        {"http://h/a/../b", true, true},       {"http://h/./b", true, true},
        {"http://h/a/..", true, true},         {"http://h/a?x=/../", true, false},
        {"http://h%2f/a", false, false},       {"http://h_x/a", false, false},
        {"http://h/a..b/", true, false},
    };
    // A dot segment is a whole path segment of one or two dots, also at the path's end; "a..b" is
    // none, and dots after the question mark do not count.
    for (const auto& c : cases) {
        CProxyUrl url;
        url.Parse(c.url);
        EXPECT_EQ(url.IsPlainHost(), c.plain) << c.url;
        EXPECT_EQ(url.HasDotSegment(), c.dots) << c.url;
    }
}

TEST(CacheNameTest, MakeCacheFileNameTable) {
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://h/a/b", "h/a/b"},         {"http://h:8000/a/b", "h.8000/a/b"},
        {"http://h/a/", "h/a/|directory"}, {"http://h/q?x=1", "h/q_x=1"},
        {"http://h/*<>|", "h/____"},
    };
    // The port joins the host with a dot, since a colon becomes no part of the name. A URL's own
    // "|" turns into "_", so "|directory" cannot be confused with these rows' ordinary names.
    for (const auto& c : cases) {
        CProxyUrl url;
        url.Parse(c.url);
        EXPECT_STREQ(MakeCacheFileName(url), c.name) << c.url;
    }
    EXPECT_TRUE(proxy::IsReservedName(proxy::kIndexFileName));
}

TEST(ConnectTargetTest, SplitHostPort) {
    CString host;
    int nPort = 0;
    EXPECT_TRUE(proxy::SplitHostPort("h.example:443", host, &nPort));
    EXPECT_STREQ(host, "h.example");
    EXPECT_EQ(nPort, 443);
    // 99999 is above the largest port, 65535; a missing port and an empty host are refused as
    // well.
    EXPECT_FALSE(proxy::SplitHostPort("h.example:99999", host, &nPort));
    EXPECT_FALSE(proxy::SplitHostPort("h.example", host, &nPort));
    EXPECT_FALSE(proxy::SplitHostPort(":443", host, &nPort));
}

}  // namespace
