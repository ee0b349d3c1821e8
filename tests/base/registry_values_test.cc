// RegQueryString, RegSetString and DuplicateRegKey on a real registry.
#include "base/registry_values.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/temp_registry.h"

namespace {

using test_support::ScopedKey;

// SetRaw and GetRaw use the plain registry calls, so the stored bytes are set up and checked
// independently of RegSetString and RegQueryString. Otherwise a mistake made the same way in both
// functions would cancel out.
class RegistryValuesTest : public test_support::TempRegistryTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Values", m_key.Out()),
                  ERROR_SUCCESS);
    }

    // Accepts any type and byte sequence, including strings without a terminator, which
    // RegSetString would not produce.
    void SetRaw(const char* name, DWORD type, const std::string& bytes) {
        ASSERT_EQ(RegSetValueExA(m_key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }

    std::string GetRaw(const char* name, DWORD& type) {
        char buffer[256];
        // Goes in as the room in the buffer and comes back as the number of bytes stored, so the
        // returned string includes the terminating NUL where there is one.
        DWORD size = sizeof buffer;
        EXPECT_EQ(
            RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size),
            ERROR_SUCCESS);
        return std::string(buffer, size);
    }

    ScopedKey m_key;
};

// stored holds the raw bytes put into the registry, text what RegQueryString has to make of them.
// label becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
struct QueryCase {
    const char* label;
    DWORD type;
    std::string stored;
    std::string text;
};

class RegQueryStringTest : public RegistryValuesTest,
                           public ::testing::WithParamInterface<QueryCase> {};

TEST_P(RegQueryStringTest, ReadsUpToTheFirstNulWithinTheBytesReturned) {
    const QueryCase& c = GetParam();
    SetRaw("v", c.type, c.stored);
    // A non-empty start value shows that the cases with an empty result really replace the string
    // and don't just leave it alone.
    CString value("previous");
    ASSERT_EQ(RegQueryString(m_key, "v", value), ERROR_SUCCESS);
    EXPECT_EQ(value.GetLength(), static_cast<int>(c.text.size()));
    EXPECT_EQ(value.Str(), c.text);
    // Several rows store no NUL, so the terminator has to come from the function and not from the
    // data.
    EXPECT_EQ(value.GetString()[value.GetLength()], '\0');
}

// The type is not looked at, only the bytes: the REG_DWORD row stores 41 42 00 00 and reads as
// "AB". "ab\0cd\0" ends at its first NUL and gives length 2, while 1000 bytes without a NUL must
// come back complete.
INSTANTIATE_TEST_SUITE_P(
    Values, RegQueryStringTest,
    ::testing::Values(
        QueryCase{"Terminated", REG_SZ, std::string("abc\0", 4), "abc"},
        QueryCase{"Unterminated", REG_SZ, "abc", "abc"},
        QueryCase{"UnterminatedLong", REG_SZ, std::string(1000, 'x'), std::string(1000, 'x')},
        QueryCase{"EmbeddedNul", REG_SZ, std::string("ab\0cd\0", 6), "ab"},
        QueryCase{"NoBytes", REG_SZ, "", ""},
        QueryCase{"OnlyNul", REG_SZ, std::string("\0", 1), ""},
        QueryCase{"ExpandSz", REG_EXPAND_SZ, std::string("%X%\0", 4), "%X%"},
        QueryCase{"DwordTypeIsNotExamined", REG_DWORD, std::string("AB\0\0", 4), "AB"},
        QueryCase{"BinaryWithoutNul", REG_BINARY, "xyz", "xyz"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryValuesTest, AFailedQueryLeavesTheValueUnchanged) {
    CString value("kept");
    EXPECT_EQ(RegQueryString(m_key, "missing", value), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(value.Str(), "kept");

    ScopedKey doomed;
    ASSERT_EQ(RegCreateKeyA(m_key, "doomed", doomed.Out()), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(doomed, "v", CString("x")), ERROR_SUCCESS);
    // The key is deleted while its handle is still open. The value did exist, so the error below
    // comes from the deleted key and differs from the one for a missing value.
    ASSERT_EQ(RegDeleteKeyA(m_key, "doomed"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryString(doomed, "v", value), ERROR_KEY_DELETED);
    EXPECT_EQ(value.Str(), "kept");
}

TEST_F(RegistryValuesTest, SetStringWritesRegSzWithItsNul) {
    // The stored size is the string's length plus one: "" becomes a single NUL, and the three
    // characters of "a\0b" become four bytes with the inner NUL kept.
    struct {
        CString value;
        std::string bytes;
    } cases[] = {
        {CString("text"), std::string("text\0", 5)},
        {CString(""), std::string("\0", 1)},
        {CString("a\0b", 3), std::string("a\0b\0", 4)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(RegSetString(m_key, "s", c.value), ERROR_SUCCESS);
        DWORD type = 0;
        EXPECT_EQ(GetRaw("s", type), c.bytes);
        EXPECT_EQ(type, REG_SZ);
    }
    ScopedKey reader;
    // A null subkey name opens the same key again, this time with read access only.
    ASSERT_EQ(RegOpenKeyExA(m_key, nullptr, 0, KEY_READ, reader.Out()), ERROR_SUCCESS);
    EXPECT_EQ(RegSetString(reader, "s", CString("no")), ERROR_ACCESS_DENIED);
    CString back;
    ASSERT_EQ(RegQueryString(reader, "s", back), ERROR_SUCCESS);
    // The refused write left the last row's "a\0b\0" in place. Reading stops at the first NUL, so
    // a string with an inner NUL does not survive a round trip.
    EXPECT_EQ(back.Str(), "a");
}

TEST_F(RegistryValuesTest, DuplicateOpensTheSameKeyAgain) {
    // The unchanged count shows that a null handle is answered without any registry statement.
    const unsigned long long before = platform::RegistryStatementCount();
    EXPECT_EQ(DuplicateRegKey(nullptr), nullptr);
    EXPECT_EQ(platform::RegistryStatementCount(), before);

    ScopedKey copy(DuplicateRegKey(m_key));
    ASSERT_NE(copy.Get(), nullptr);
    // Two different handles to one key: a value written through the copy is visible through the
    // original, yet either can be closed alone.
    EXPECT_NE(copy.Get(), m_key.Get());
    ASSERT_EQ(RegSetString(copy, "shared", CString("through the copy")), ERROR_SUCCESS);
    CString value;
    ASSERT_EQ(RegQueryString(m_key, "shared", value), ERROR_SUCCESS);
    EXPECT_EQ(value.Str(), "through the copy");

    // Each closes its own: the copy outlives the original, also on another thread.
    ScopedKey original(DuplicateRegKey(m_key));
    ScopedKey second(DuplicateRegKey(original));
    original.Reset();
    // The lambda uses second by reference, so the thread is joined before that variable can go out
    // of scope.
    std::thread([&second] {
        CString text;
        EXPECT_EQ(RegQueryString(second, "shared", text), ERROR_SUCCESS);
        EXPECT_EQ(text.Str(), "through the copy");
    }).join();

    // A read-only handle duplicates to full access.
    ScopedKey reader;
    ASSERT_EQ(RegOpenKeyExA(m_key, nullptr, 0, KEY_READ, reader.Out()), ERROR_SUCCESS);
    ScopedKey widened(DuplicateRegKey(reader));
    EXPECT_EQ(RegSetString(widened, "w", CString("ok")), ERROR_SUCCESS);

    ScopedKey doomed;
    ASSERT_EQ(RegCreateKeyA(m_key, "doomed", doomed.Out()), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(m_key, "doomed"), ERROR_SUCCESS);
    // The handle itself is still open, but a deleted key cannot be opened again, so the result is
    // null.
    EXPECT_EQ(DuplicateRegKey(doomed), nullptr);
}

}  // namespace
