/*
 * Exercises the variable table and the chain of scopes built on it, together with the value
 * classes and text helpers they use. A scope owns the values stored in it and looks a name up in
 * its own table first, then in its parents. A value found in a parent is still expanded from the
 * scope where the search began. Listing, removal and copying work on one table and do not follow
 * the chain.
 */
#include "templates/variable_scope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "base/text_buffer.h"
#include "templates/reference_values.h"
#include "templates/text_utilities.h"
#include "templates/text_values.h"

namespace {

// Counts its own destruction, so tests can see when a table deletes a value.
class TrackedValue : public CTextValue {
  public:
    // The counter belongs to the test and is written by the destructor, so it must outlive the
    // scope that holds the value.
    TrackedValue(const char* text, int* pDeleted) : CTextValue(text), m_pDeleted(pDeleted) {}
    ~TrackedValue() override { ++*m_pDeleted; }

  private:
    int* m_pDeleted;
};

// Gives the text as a page would get it, with %name% in a configured text expanded; GetTextAt and
// GetNextText give the stored text instead.
std::string Call(CVariableScope& scope, const char* name) {
    CTextBuffer out;
    scope.CallValue(&out, name, nullptr, 0);
    return out.Str();
}

// Replacing "a" deletes the first value (1), storing null deletes the second (2), and the end of
// the inner block deletes "b" and "c" (4). A value must therefore not be used or deleted by its
// creator once it has been replaced or removed.
TEST(VariableScopeTest, StoringReplacesAndDeletesTheOldValue) {
    int deleted = 0;
    {
        CVariableScope scope;
        scope.SetValue("a", new TrackedValue("1", &deleted));
        scope.SetValue("a", new TrackedValue("2", &deleted));
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(Call(scope, "a"), "2");
        scope.SetValue("a", nullptr);  // NULL removes
        EXPECT_EQ(deleted, 2);
        EXPECT_EQ(scope.FindValue("a", nullptr), nullptr);
        scope.SetValue("b", new TrackedValue("3", &deleted));
        scope.SetValue("c", new TrackedValue("4", &deleted));
    }
    EXPECT_EQ(deleted, 4);  // destroying the scope deletes the rest
}

// The first 7 bytes are "MiXeD", 0xC9 and "t". In the Western code page 0xC9 and 0xE9 are the two
// cases of one letter, so folding by locale would merge the two names and leave 3 entries instead
// of 4.
TEST(VariableScopeTest, AddValueAndSetTextFoldOnlyAsciiLetters) {
    CVariableScope scope;
    CTemplateValue* pValue = new CTextValue("v");
    EXPECT_EQ(scope.AddValue("MiXeD\xC9tail", 7, pValue), pValue);  // the first 7 bytes only
    EXPECT_EQ(scope.FindValue("mixed\xC9t", nullptr), pValue);
    scope.SetText("\xC9T\xE9", "upper");
    scope.SetText("\xE9T\xE9", "lower");
    EXPECT_EQ(Call(scope, "\xC9t\xE9"), "upper");  // 0xC9 and 0xE9 stay different
    EXPECT_EQ(Call(scope, "\xE9t\xE9"), "lower");
    scope.SetText("NAME", "first");
    scope.SetText("name", "second");
    EXPECT_EQ(scope.m_Table.GetCount(), 4);
    EXPECT_EQ(Call(scope, "name"), "second");
}

TEST(VariableScopeTest, LookupWalksTheChainAndCallsWithTheCaller) {
    CVariableScope handlers;
    CVariableScope site(&handlers);
    CVariableScope request(&site, 511);
    handlers.SetText("shared", "handler");
    handlers.SetText("text", "[%who%]");
    site.SetText("shared", "site");
    request.SetText("who", "request");

    // Set before the call to the scope where the search starts. Afterwards it names the scope that
    // held the variable, here the nearer of two, or is null when nothing was found.
    CVariableScope* pFound = &request;
    EXPECT_NE(request.FindValue("shared", &pFound), nullptr);
    EXPECT_EQ(pFound, &site);
    EXPECT_EQ(request.FindValue("missing", &pFound), nullptr);
    EXPECT_EQ(pFound, nullptr);
    EXPECT_EQ(request.FindValue("missing", nullptr), nullptr);

    CTextBuffer out;
    // "text" is stored in handlers, which knows no "who"; the name resolves because expansion
    // starts again at request.
    EXPECT_EQ(request.CallValue(&out, "text", nullptr, 0), 1);
    EXPECT_EQ(out.Str(), "[request]");  // expanded where the search began
    EXPECT_EQ(request.CallValue(&out, "missing", nullptr, 0), 0);
    // An explicit caller scope is handed on.
    out.SetLength(0);
    // The search starts at handlers, but the last argument supplies the scope for expansion.
    // Without it "who" could not be found from there.
    EXPECT_EQ(handlers.CallValue(&out, "text", nullptr, 0, &request), 1);
    EXPECT_EQ(out.Str(), "[request]");
}

TEST(VariableScopeTest, ListingWalksTheOwnTableOnly) {
    CVariableScope parent;
    parent.SetText("p", "parent");
    CVariableScope scope(&parent);
    // Null although the parent has an entry: an empty own table ends a listing at once.
    EXPECT_EQ(scope.GetStartPosition(), nullptr);
    scope.SetText("a", "%x%");
    scope.SetValue("b", new CTextValue("text b"));
    // A reference to no number reads as 0.
    scope.SetValue("c", new CIntRefValue(nullptr));
    std::map<std::string, std::string> seen;
    CString name;
    CString text;
    for (POSITION pos = scope.GetStartPosition(); pos;) {
        CString atName;
        CString atText;
        // GetTextAt leaves pos where it is, so it must come before GetNextText, which moves on to
        // the next entry.
        EXPECT_TRUE(scope.GetTextAt(pos, atName, atText));
        scope.GetNextText(pos, name, text);
        EXPECT_EQ(atName, name);
        EXPECT_EQ(atText, text);
        seen[name.Str()] = text.Str();
    }
    EXPECT_EQ(seen,
              (std::map<std::string, std::string>{{"a", "%x%"}, {"b", "text b"}, {"c", "0"}}));
    EXPECT_FALSE(scope.GetTextAt(nullptr, name, text));
}

// A position is tied to its table: one taken from another scope, or null, must remove nothing.
TEST(VariableScopeTest, RemoveAtRemovesThatEntryAndIgnoresForeignPositions) {
    int deleted = 0;
    CVariableScope scope;
    scope.SetValue("a", new TrackedValue("1", &deleted));
    scope.SetValue("b", new TrackedValue("2", &deleted));
    CVariableScope other;
    other.SetText("z", "z");
    scope.RemoveAt(other.GetStartPosition());
    scope.RemoveAt(nullptr);
    EXPECT_EQ(scope.m_Table.GetCount(), 2);

    POSITION pos = scope.GetStartPosition();
    CString name;
    CString text;
    // Either entry may come first, so the name is read before the removal, after which pos no
    // longer refers to an entry.
    ASSERT_TRUE(scope.GetTextAt(pos, name, text));
    scope.RemoveAt(pos);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(scope.m_Table.GetCount(), 1);
    EXPECT_EQ(scope.FindValue(name, nullptr), nullptr);
}

TEST(VariableScopeTest, TableCopyHoldsConfiguredTexts) {
    CVariableScope source;
    int number = 12;
    source.SetValue("plain", new CTextValue("%x%"));
    source.SetValue("number", new CIntRefValue(&number));
    source.SetText("config", "cfg");
    CVariableScope target;
    int deleted = 0;
    target.SetValue("old", new TrackedValue("gone", &deleted));
    // Assignment deletes what the target held and stores each source value's current text as a
    // configured text. The number is therefore fixed at 12 here, while source would now follow it
    // to 99.
    target.m_Table = source.m_Table;
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(target.m_Table.GetCount(), 3);
    number = 99;  // the copy holds the text, not the reference
    CString name;
    CString text;
    for (POSITION pos = target.GetStartPosition(); pos;) {
        target.GetNextText(pos, name, text);
        CTemplateValue* pValue = target.FindValue(name, nullptr);
        EXPECT_NE(dynamic_cast<CConfigTextValue*>(pValue), nullptr) << name.Str();
    }
    // A CTextValue's text becomes a configured text: it is expanded now.
    target.SetText("x", "X");
    // The source's CTextValue holds "%x%" as plain text; as a configured text the copy expands it
    // to "X".
    EXPECT_EQ(Call(target, "plain"), "X");
    EXPECT_EQ(Call(target, "number"), "12");
    // Emptying the table before copying would lose everything here. The four entries are the three
    // copied ones and "x".
    target.m_Table = target.m_Table;  // assigning to itself changes nothing
    EXPECT_EQ(target.m_Table.GetCount(), 4);
}

// The values keep addresses, so later changes show at the next call without storing anything
// again. The template reference also expands the text it reads, while the string reference returns
// it as it is.
TEST(VariableScopeTest, ReferenceValuesReadTheirDataAtEachUse) {
    CVariableScope scope;
    CString referenced("one");
    CString templateText("<%x%>");
    int number = -5;
    const char* pointer = "ptr";
    scope.SetValue("ref", new CStringRefValue(&referenced));
    scope.SetValue("tpl", new CTemplateRefValue(&templateText));
    scope.SetValue("num", new CIntRefValue(&number));
    scope.SetValue("ptr", new CStringPtrValue(pointer));
    scope.SetText("x", "X");
    EXPECT_EQ(Call(scope, "ref") + Call(scope, "tpl") + Call(scope, "num") + Call(scope, "ptr"),
              "one<X>-5ptr");
    // The NUL in the middle shows that the string's length decides, not the first NUL; all 4 bytes
    // must come through.
    referenced = CString("tw\0o", 4);
    templateText = "[%x%]";
    number = 2147483647;
    EXPECT_EQ(Call(scope, "ref"), std::string("tw\0o", 4));
    EXPECT_EQ(Call(scope, "tpl"), "[X]");
    EXPECT_EQ(Call(scope, "num"), "2147483647");
}

TEST(TextUtilitiesTest, CopyLowerCase) {
    struct Case {
        const char* src;
        const char* expected;
    };
    // "[" follows "Z", while "@" and "`" come just before "A" and "a", so a range that is off by
    // one would change them. 0xC9 stays as it is.
    const Case cases[] = {{"", ""}, {"ABC xyz", "abc xyz"}, {"A\xC9Z[@`", "a\xC9z[@`"}};
    for (const Case& c : cases) {
        char dst[32];
        char* pEnd = CopyLowerCase(dst, c.src);
        EXPECT_STREQ(dst, c.expected);
        // The returned pointer is at the terminating NUL, so a caller can append there or take the
        // length.
        EXPECT_EQ(pEnd, dst + std::strlen(c.expected));
    }
}

// Leading delimiters are skipped, and the token runs to the next delimiter or the end. The cursor
// stops on that delimiter without passing it: in "  a b" two blanks are skipped, "a" is taken and
// the cursor is at 3. Without delimiters the whole text is one token.
TEST(TextUtilitiesTest, ExtractNextToken) {
    struct Case {
        const char* text;
        const char* delimiters;
        const char* token;
        int cursorAfter;
    };
    const Case cases[] = {
        {"  a b", " ", "a", 3}, {"a,b", ",", "a", 1},  {",,,", ",", "", 3},
        {"", ",", "", 0},       {"abc", "", "abc", 3}, {" ;x;y", " ;", "x", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts with old text to show that the token is emptied when none is found, as with
        // ",,,".
        CString token("stale");
        LPCSTR cursor = c.text;
        ExtractNextToken(token, &cursor, c.delimiters);
        EXPECT_EQ(token.Str(), c.token);
        EXPECT_EQ(cursor - c.text, c.cursorAfter);
    }
}

}  // namespace
