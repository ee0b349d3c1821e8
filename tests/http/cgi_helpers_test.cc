// The pieces of the program runners that need no server: CGI variable names, the Accept list,
// the environment map, the command line, the head parser, and what a profile can hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/cgi_command_line.h"
#include "http/cgi_output.h"
#include "http/cgi_variables.h"
#include "http/windows_cgi_files.h"
#include "templates/tag_names.h"
#include "tests/support/template_fixture.h"

namespace {

// Calls the helpers of the program runners directly, most of them with small tables of input and
// expected result. They cover both directions of a run: what a request turns into for the program
// (variables, arguments, profile entries) and how the head the program writes back is read line by
// line. The head parser is the one piece that keeps state between calls, so its lines must be fed
// in order, and each call returns what to do next.
TEST(CgiVariablesTest, NamesAcceptTypesAndForwardedHeaders) {
    CString name;
    MakeCgiVariableName(name, "X-Forwarded-for");
    EXPECT_EQ("X_FORWARDED_FOR", name.Str());
    CString accept;
    CollectAcceptTypes(accept, "Host: h\r\naccept: text/a;q=0.5, image/* \r\nAccept: x/y\r\n");
    // Each Accept header adds its types behind the fixed start, in header order, with parameters
    // such as ;q=0.5 and blanks removed.
    EXPECT_EQ("text/html,text/plain,text/a,image/*,x/y", accept.Str());
    // The same string is used again on purpose: a call starts the list afresh and does not add to
    // what is there.
    CollectAcceptTypes(accept, "Host: h\r\n");
    EXPECT_EQ(http::kAcceptTypesStart, accept.Str());
    // Headers with credentials are held back, as is Proxy, which would become HTTP_PROXY, a
    // variable many programs take as their proxy setting. A name that is empty or holds a blank or
    // = is refused too.
    struct Case {
        const char* name;
        BOOL bForwarded;
    } const kCases[] = {{"X-Test", TRUE},         {"User-Agent", TRUE},
                        {"Authorization", FALSE}, {"proxy-authorization", FALSE},
                        {"Proxy", FALSE},         {"Bad Name", FALSE},
                        {"A=B", FALSE},           {"", FALSE}};
    for (const Case& c : kCases) {
        EXPECT_EQ(c.bForwarded, http::IsForwardableHeader(c.name)) << c.name;
    }
}

TEST(CgiVariablesTest, LaterValuesReplaceEarlierOnesInPlace) {
    CCgiEnvironment env;
    // "broken" has no = and is dropped, which is why the block below has three entries and not
    // four.
    env.AddEntries({"PATH=/bin", "HOME=/root", "broken"});
    env.Set("QUERY_STRING", "a");
    // Replaces the value where it stands, so PATH stays first and appears once.
    env.Set("PATH", "/usr/bin");
    const std::vector<CString> block = BuildEnvironmentBlock(env);
    ASSERT_EQ(3u, block.size());
    EXPECT_EQ("PATH=/usr/bin", block[0].Str());
    EXPECT_EQ("HOME=/root", block[1].Str());
    EXPECT_EQ("QUERY_STRING=a", block[2].Str());
}

TEST(CgiCommandLineTest, WordsExpandIntoOneArgumentEach) {
    test_support::TemplateFixture fixture;
    fixture.SetText("value", "two words");
    fixture.SetText("empty", "");
    fixture.SetText("user_password", "secret");
    // Blanks inside a value do not split its word, and an empty value still yields an argument.
    // Only the bare word %cgi_search_words% spreads into several arguments; in quotes the list is
    // not used and the tag, having no text here, stays as written. The password is set in the
    // fixture and must still not reach the command line.
    struct Case {
        const char* commandTemplate;
        std::vector<std::string> arguments;
    } const kCases[] = {
        {"/bin/prog %value% x", {"/bin/prog", "two words", "x"}},
        {"  /bin/prog   \"a b\"  ", {"/bin/prog", "a b"}},
        {"/bin/prog %cgi_search_words% end", {"/bin/prog", "s1", "s 2", "end"}},
        {"/bin/prog \"%cgi_search_words%\"", {"/bin/prog", "%cgi_search_words%"}},
        {"/bin/prog %empty%", {"/bin/prog", ""}},
        {"/bin/prog -p%user_password%", {"/bin/prog", "-p"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.commandTemplate);
        std::vector<CString> arguments;
        ASSERT_TRUE(http::BuildCommandLine(arguments, c.commandTemplate, &fixture.Page(),
                                           {{templates::names::kCgiSearchWords, {"s1", "s 2"}}}));
        std::vector<std::string> got;
        for (const CString& a : arguments) {
            got.push_back(a.Str());
        }
        EXPECT_EQ(c.arguments, got);
    }
    std::vector<CString> arguments;
    // The value alone has as many characters as the limit, so with the program's name before it
    // the line is too long and the build fails.
    fixture.SetText("big", std::string(http::kCommandLineLimit, 'b').c_str());
    EXPECT_FALSE(http::BuildCommandLine(arguments, "/bin/prog %big%", &fixture.Page(), {}));
}

// Words are split at + before the escapes are decoded, so "a+b%20c" gives two words and the second
// keeps its blank. A query with = is a form and gives no search words, while QueryWords splits it
// all the same.
TEST(CgiCommandLineTest, SearchWordsOnlyWithoutEquals) {
    EXPECT_EQ(2u, http::SearchWords("a+b%20c").size());
    EXPECT_EQ("b c", http::SearchWords("a+b%20c")[1].Str());
    EXPECT_TRUE(http::SearchWords("a=b").empty());
    EXPECT_TRUE(http::SearchWords("").empty());
    ASSERT_EQ(1u, http::QueryWords("a=b").size());  // the Windows-CGI line keeps them
    EXPECT_EQ("a=b", http::QueryWords("a%3Db")[0].Str());
    EXPECT_EQ("/a/b", http::DirectoryOf("/a/b/prog").Str());
    EXPECT_EQ("", http::DirectoryOf("prog").Str());
}

TEST(CgiOutputHeadTest, LinesBuildTheHeadOrRefuseIt) {
    using Step = http::CCgiOutputHead::Step;
    // last is the step returned for the final line. Status and Location are taken out of the
    // headers, URI loses its angle brackets and the text after them, and a line without a colon
    // becomes a header with an empty value. A refused status leaves "200 OK" in place, so callers
    // must look at the step and not at the status.
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        Step last;
        const char* status;
        const char* location;
        const char* headers;
    } const kCases[] = {
        {"plain",
         {"Content-Type: text/plain", ""},
         Step::kEnd,
         "200 OK",
         "",
         "Content-Type: text/plain\r\n"},
        {"status", {"status:   404 Not found", ""}, Step::kEnd, "404 Not found", "", ""},
        {"location", {"Location: /x", ""}, Step::kEnd, "200 OK", "/x", ""},
        {"uri", {"URI: <http://h/u> text/html", ""}, Step::kEnd, "200 OK", "http://h/u", ""},
        {"own head", {"http/1.0 201 Made"}, Step::kOwnHead, "200 OK", "", ""},
        {"status without code", {"Status: fine"}, Step::kRefused, "200 OK", "", ""},
        {"status 600", {"Status: 600 Odd"}, Step::kRefused, "200 OK", "", ""},
        {"status 99", {"Status: 099 Odd"}, Step::kRefused, "200 OK", "", ""},
        {"no colon", {"Odd line", ""}, Step::kEnd, "200 OK", "", "Odd line: \r\n"},
        {"CR inside", {"X-A: 1\rX-B: 2"}, Step::kRefused, "200 OK", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        http::CCgiOutputHead head;
        Step step = Step::kMore;
        for (const std::string& line : c.lines) {
            step = head.AddLine(line.data(), static_cast<int>(line.size()), TRUE);
        }
        EXPECT_EQ(c.last, step);
        EXPECT_EQ(c.status, head.m_strStatus.Str());
        EXPECT_EQ(c.location, head.m_strLocation.Str());
        EXPECT_EQ(c.headers, head.m_strHeaders.Str());
    }
    http::CCgiOutputHead head;
    EXPECT_EQ(Step::kRefused, head.AddLine("X: y", 4, FALSE));  // did not end within the size
    http::CCgiOutputHead big;
    const std::string line = "X-Big: " + std::string(500, 'b');
    Step step = Step::kMore;
    // Each line has 507 characters, so 200 of them pass 100,000 and the refusal must come earlier.
    // The bound ends the loop if it never does.
    for (int i = 0; i < 200 && step == Step::kMore; ++i) {
        step = big.AddLine(line.data(), static_cast<int>(line.size()), TRUE);
    }
    EXPECT_EQ(Step::kRefused, step);  // over 64 KB of head
}

// A key must not hold =, start like a section or comment, or have blanks at its ends. A literal
// must come back from the profile unchanged, which outer blanks, a line end or a matching pair of
// quotes prevent; a single opening quote does no harm.
TEST(WindowsCgiFilesTest, WhatAProfileHolds) {
    struct Case {
        const char* text;
        BOOL bKey;
        BOOL bLiteral;
    } const kCases[] = {
        {"name", TRUE, TRUE}, {"a=b", FALSE, TRUE},   {"[x", FALSE, TRUE},    {";x", FALSE, TRUE},
        {" x", FALSE, FALSE}, {"x ", FALSE, FALSE},   {"\"q\"", TRUE, FALSE}, {"'q'", TRUE, FALSE},
        {"\"q", TRUE, TRUE},  {"a\nb", FALSE, FALSE}, {"", FALSE, TRUE},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(c.bKey, http::IsProfileKey(c.text)) << c.text;
        EXPECT_EQ(c.bLiteral, http::IsProfileLiteral(c.text)) << c.text;
    }
    // The longest literal is 254 characters.
    EXPECT_TRUE(http::IsProfileLiteral(std::string(254, 'v').c_str()));
    EXPECT_FALSE(http::IsProfileLiteral(std::string(255, 'v').c_str()));
}

}  // namespace
