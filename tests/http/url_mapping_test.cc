// Mapping URL paths below a root, and the first component of a URL.
#include "http/url_mapping.h"

#include <gtest/gtest.h>

namespace {

// Two tables of cases drive the mapping of URL paths below a root and the splitting of a URL after
// its first component. Each test loops over its table and traces the URL, so a failure names its
// case.
struct JoinCase {
    const char* url;
    const char* expected;
};

const JoinCase kJoinCases[] = {
    {"/", "/root/"},
    {"", "/root"},
    {"/a/b.htm", "/root/a/b.htm"},
    {"/a/", "/root/a/"},
    {"//a///b", "/root/a/b"},
    {"\\a\\b.htm", "/root/a/b.htm"},
    {"/a/./b", "/root/a/b"},
    {"/a/../b", "/root/b"},
    {"/../../etc/passwd", "/root/etc/passwd"},
    {"/a\\..\\..\\x", "/root/x"},
    {"/a/..", "/root/"},
    {"/Case/Kept.HTM", "/root/Case/Kept.HTM"},
};

// Backslashes separate like slashes, and ".." stops at the root: "/a\..\..\x" enters a, returns to
// the root, stays there and ends as "/root/x".
TEST(UrlMappingTest, JoinsBelowTheRootAndNeverAboveIt) {
    for (const JoinCase& c : kJoinCases) {
        SCOPED_TRACE(c.url);
        EXPECT_STREQ(c.expected, http::JoinUrlPath("/root", c.url));
    }
}

struct ComponentCase {
    const char* url;
    const char* component;
    const char* rest;
};

const ComponentCase kComponentCases[] = {
    {"/Docs/a/b.htm", "Docs", "/a/b.htm"},
    {"/docs", "docs", ""},
    {"//docs/x", "docs", "/x"},
    {"/", "", ""},
    {"\\docs\\x", "docs", "\\x"},
};

TEST(UrlMappingTest, FirstComponentAndTheRest) {
    for (const ComponentCase& c : kComponentCases) {
        SCOPED_TRACE(c.url);
        // The rest keeps its leading separator as written, and is an empty string, not null, when
        // nothing follows.
        LPCSTR pRest = nullptr;
        EXPECT_STREQ(c.component, http::FirstUrlComponent(c.url, &pRest));
        EXPECT_STREQ(c.rest, pRest);
    }
}

}  // namespace
