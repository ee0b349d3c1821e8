// REGEDIT4 import and export: the written form, round trips and parse errors.
#include "platform/registry/registry_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_registry.h"

namespace {

using test_support::DescribeRegistryTree;
using test_support::ScopedKey;

// Drives the REGEDIT4 exporter, parser and importer, mostly against a temporary registry the
// fixture provides. The tests seed keys with raw bytes or by importing text, then compare the
// result with literal text, a dump of the tree or the start of an error message. The parameterized
// fixture feeds malformed input through the same importer and checks that the valid lines ahead of
// it left no key behind. Two tests work without stored keys: one calls the formatter and parser
// directly, the other splits key names into root and path.
class RegistryTextTest : public test_support::TempRegistryTest {
  protected:
    // Stores exactly the bytes given, so a REG_SZ caller must include the terminating NUL itself.
    // ASSERT_EQ returns only from this helper: after a failed write the calling test still runs
    // on, already marked as failed.
    void Set(HKEY key, const char* name, DWORD type, const std::string& bytes) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }

    // EXPECT_TRUE does not stop the test, so after a failed export the caller gets whatever is in
    // text and its own comparison runs as well.
    std::string Export(const std::string& keyName) {
        std::string text, error;
        EXPECT_TRUE(platform::ExportRegistryText(keyName, text, error)) << error;
        return text;
    }

    std::string Import(const std::string& text) {
        std::string error;
        EXPECT_TRUE(platform::ImportRegistryText(text, error)) << error;
        return error;
    }
};

// The key is created as Software\Example but exported as software\example under HKLM; the expected
// text shows the stored spelling and the full root name. Values appear in the order they were set,
// not sorted.
TEST_F(RegistryTextTest, ExportWritesTheFamiliarForm) {
    ScopedKey key, sub;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Example", key.Out()), ERROR_SUCCESS);
    Set(key, "Text", REG_SZ, std::string("a \"quoted\" C:\\path") + '\0');
    // The explicit length of 8 keeps the NUL after the seven letters; building the string from the
    // bare literal would stop before it.
    Set(key, "", REG_SZ, std::string("default\0", 8));
    // DWORD data is little-endian, so the bytes 2a 00 00 00 must come out as dword:0000002a.
    Set(key, "Number", REG_DWORD, std::string("\x2a\0\0\0", 4));
    Set(key, "Bytes", REG_BINARY, "\x01\x02\xff");
    Set(key, "Expand", REG_EXPAND_SZ, std::string("%P%\0", 4));
    Set(key, "Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
    // A key without values still gets its section header, otherwise an import could not recreate
    // it.
    ASSERT_EQ(RegCreateKeyA(key, "Sub", sub.Out()), ERROR_SUCCESS);
    EXPECT_EQ(Export("HKLM\\software\\example"),
              "REGEDIT4\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Example]\n"
              "\"Text\"=\"a \\\"quoted\\\" C:\\\\path\"\n"
              "@=\"default\"\n"
              "\"Number\"=dword:0000002a\n"
              "\"Bytes\"=hex:01,02,ff\n"
              "\"Expand\"=hex(2):25,50,25,00\n"
              "\"Multi\"=hex(7):61,00,62,00,00\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Example\\Sub]\n"
              "\n");
}

TEST_F(RegistryTextTest, LongByteListsWrapAndStillReadBack) {
    const std::string data = std::string(100, '\x5a');
    // The last argument is the width already taken on the first line by what precedes the data;
    // the loop below adds the same 8 to that line only.
    const std::string text = platform::FormatRegistryTextData(REG_BINARY, data, 8);
    size_t lines = 1;
    size_t start = 0;
    // Visits each line that ends in a newline. The last line has none, so it is counted through
    // the initial 1 but its length is not checked.
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        EXPECT_LE(end - start + (lines == 1 ? 8 : 0), 80u);
        // The character before each break must be the continuation backslash, which also counts
        // towards the 80 columns.
        EXPECT_EQ(text[end - 1], '\\');
        start = end + 1;
        ++lines;
    }
    // 100 bytes need 200 digits and 99 commas, 299 characters, which cannot fit in three lines of
    // 80.
    EXPECT_GT(lines, 3u);
    std::vector<platform::RegistryTextOperation> operations;
    std::string error;
    ASSERT_TRUE(platform::ParseRegistryText(
        "REGEDIT4\n[HKLM\\x]\n\"long\"=" + text + "\n\"after\"=dword:1\n", operations, error))
        << error;
    // One operation each for the section, the long value and the value after it.
    ASSERT_EQ(operations.size(), 3u);
    EXPECT_EQ(operations[1].data, data);
    EXPECT_EQ(operations[2].line, static_cast<int>(2 + lines + 1));
}

// Each value below is a case that a careless text form would lose: quotes and backslashes, line
// breaks, missing or inner NULs, odd sizes and unusual types.
TEST_F(RegistryTextTest, AnExportReimportsToTheSameTree) {
    ScopedKey top, child, deep, empty;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Round", top.Out()), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyA(top, "Child \"quoted\" [x]", child.Out()), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyA(child, "Deep\\Deeper", deep.Out()), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyA(top, "aEmpty", empty.Out()), ERROR_SUCCESS);
    Set(top, "zLast first", REG_SZ, std::string("plain\0", 6));
    Set(top, "with\"quote", REG_SZ, std::string("back\\slash\0", 11));
    Set(top, "", REG_SZ, std::string("\0", 1));
    Set(top, "lines", REG_SZ, std::string("one\r\ntwo\0", 9));
    // An imported quoted string gains a NUL, so these twelve bytes come back unchanged only if the
    // export marks the missing terminator in some other way.
    Set(top, "no nul", REG_SZ, "unterminated");
    Set(top, "inner nul", REG_SZ, std::string("a\0b\0", 4));
    // Two bytes under a type that normally holds four; the dword: form would widen them on import.
    Set(top, "short dword", REG_DWORD, "\x01\x02");
    Set(top, "big", REG_BINARY, std::string(300, '\x7f') + std::string(3, '\0'));
    Set(top, "none", REG_NONE, "");
    Set(top, "odd type", 0x1234abcd, "\x09");
    // The name consists of characters that have a meaning in the syntax, so it parses only if the
    // quotes shield them.
    Set(child, "=;[]@", REG_EXPAND_SZ, std::string("%X%\0", 4));
    Set(deep, "m", REG_MULTI_SZ, std::string("x\0yy\0\0", 6));
    Set(deep, "d", REG_DWORD, std::string("\xff\xff\xff\xff", 4));

    const std::string before = DescribeRegistryTree(HKEY_LOCAL_MACHINE, "Software\\Round");
    const std::string text = Export("HKEY_LOCAL_MACHINE\\Software\\Round");
    ASSERT_EQ(platform::DeleteRegistryTree(HKEY_LOCAL_MACHINE, "Software\\Round"), ERROR_SUCCESS);
    // Proves the tree is gone, so the comparison after the import cannot pass on leftover data.
    ASSERT_EQ(DescribeRegistryTree(HKEY_LOCAL_MACHINE, "Software\\Round"), "<missing>");
    Import(text);
    EXPECT_EQ(DescribeRegistryTree(HKEY_LOCAL_MACHINE, "Software\\Round"), before);
    // A second export must match the first byte for byte, which also covers the order and spelling
    // of names.
    EXPECT_EQ(Export("HKEY_LOCAL_MACHINE\\Software\\Round"), text);
}

TEST_F(RegistryTextTest, ImportCreatesDeletesAndSkipsComments) {
    // Uses CRLF line ends, both root spellings, spaces around the equals sign and an indented
    // continuation line. Old and Import are never listed on their own; they come into being as
    // parents of deeper keys.
    Import(
        "REGEDIT4\r\n"
        "; a comment\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Import\\Old\\Below]\r\n"
        "\"x\"=\"1\"\r\n"
        "[HKCU\\Import\\Kept]\r\n"
        "\"gone\"=\"soon\"\r\n"
        "\"stays\" = dword:00000010\r\n"
        "@=\"default\"\r\n"
        "\"list\"=hex(7):61,00,\\\r\n"
        "    62,00,00\r\n"
        "\"empty\"=hex:\r\n");
    // Runs on top of the first import, this time with LF line ends. Deleting Old takes Below with
    // it, and deleting a key or value that does not exist is not an error.
    Import(
        "REGEDIT4\n"
        "[-HKEY_CURRENT_USER\\Import\\Old]\n"
        "[-HKEY_CURRENT_USER\\Import\\NeverThere]\n"
        "[HKEY_CURRENT_USER\\Import\\Kept]\n"
        "\"gone\"=-\n"
        "\"never there\"=-\n");
    // The quoted default value has gained its NUL, dword:00000010 is stored as 10 00 00 00, and an
    // empty hex: list gives a value with no bytes.
    EXPECT_EQ(DescribeRegistryTree(HKEY_CURRENT_USER, "Import"),
              "[]\n"
              "[Kept]\n"
              "\"stays\" = 4: 10 00 00 00\n"
              "\"\" = 1: 64 65 66 61 75 6c 74 00\n"
              "\"list\" = 7: 61 00 62 00 00\n"
              "\"empty\" = 3:\n");
}

struct ParseErrorCase {
    // Becomes the suffix of the generated test name, so it must be unique and contain only
    // characters that gtest accepts there.
    const char* label;
    // With afterValidLines set, this must begin with the nine characters of the header and its
    // newline, because the test cuts off exactly that many; substr throws on a shorter text.
    std::string text;
    std::string message;  // the error starts with it
    // Three valid lines (header, section, value) replace the text's header line, so that a
    // partial import would show; the text's own lines then count from 4.
    bool afterValidLines = true;
};

class RegistryTextParseErrorTest : public RegistryTextTest,
                                   public ::testing::WithParamInterface<ParseErrorCase> {};

TEST_P(RegistryTextParseErrorTest, BadTextIsRefusedWithItsLineAndChangesNothing) {
    const ParseErrorCase& c = GetParam();
    // Something valid comes first, so that a partial import would show.
    const std::string text =
        c.afterValidLines ? "REGEDIT4\n[HKLM\\Partial]\n\"v\"=\"1\"\n" + c.text.substr(9) : c.text;
    std::string error;
    EXPECT_FALSE(platform::ImportRegistryText(text, error));
    // Only the start is compared, so a case may leave out the tail of a message.
    EXPECT_EQ(error.substr(0, c.message.size()), c.message) << error;
    ScopedKey key;
    // The importer must reject the whole text before it writes anything, even though the Partial
    // section ahead of the error is valid.
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Partial", key.Out()), ERROR_FILE_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, RegistryTextParseErrorTest,
    ::testing::Values(
        ParseErrorCase{"Empty", "", "line 1: expected the REGEDIT4 header", false},
        ParseErrorCase{"OtherHeader", "REGEDIT5\n[HKLM\\x]\n", "line 1: expected the REGEDIT4",
                       false},
        ParseErrorCase{"ValueBeforeSection", "REGEDIT4\n\"a\"=\"b\"\n",
                       "line 2: value outside of a key section", false},
        ParseErrorCase{"ValueAfterDeletion", "REGEDIT4\n[-HKLM\\x]\n\"a\"=\"b\"\n",
                       "line 5: value outside of a key section"},
        ParseErrorCase{"UnknownRoot", "REGEDIT4\n[HKEY_NOPE\\x]\n", "line 4: bad key name"},
        ParseErrorCase{"EmptyName", "REGEDIT4\n[HKLM\\a\\\\b]\n", "line 4: bad key name"},
        ParseErrorCase{"LongName", "REGEDIT4\n[HKLM\\" + std::string(256, 'k') + "]\n",
                       "line 4: bad key name"},
        ParseErrorCase{"OpenSection", "REGEDIT4\n[HKLM\\x\n", "line 4: a section must end"},
        ParseErrorCase{"DeleteRoot", "REGEDIT4\n[-HKEY_USERS]\n",
                       "line 4: a root key cannot be deleted"},
        ParseErrorCase{"OpenQuote", "REGEDIT4\n[HKLM\\x]\n\"a\"=\"b\n",
                       "line 5: missing closing quote"},
        ParseErrorCase{"OpenNameQuote", "REGEDIT4\n[HKLM\\x]\n\"a=\"b\"\n", "line 5: expected '='"},
        ParseErrorCase{"UnknownEscape", "REGEDIT4\n[HKLM\\x]\n\"a\"=\"b\\n\"\n",
                       "line 5: unknown escape \\n"},
        ParseErrorCase{"TextAfterString", "REGEDIT4\n[HKLM\\x]\n\"a\"=\"b\" c\n",
                       "line 5: unexpected text after the closing quote"},
        ParseErrorCase{"NoEquals", "REGEDIT4\n[HKLM\\x]\n\"a\" \"b\"\n", "line 5: expected '='"},
        ParseErrorCase{"LongValueName",
                       "REGEDIT4\n[HKLM\\x]\n\"" + std::string(256, 'v') + "\"=\"b\"\n",
                       "line 5: value name longer than 255"},
        ParseErrorCase{"BackslashInValueName", "REGEDIT4\n[HKLM\\x]\n\"a\\\\b\"=\"c\"\n",
                       "line 5: value name longer than 255 characters or containing a backslash"},
        ParseErrorCase{"LongDword", "REGEDIT4\n[HKLM\\x]\n\"a\"=dword:123456789\n",
                       "line 5: dword: needs one to eight hex digits"},
        ParseErrorCase{"BadDword", "REGEDIT4\n[HKLM\\x]\n\"a\"=dword:xyz\n",
                       "line 5: bad hex digit in dword:"},
        ParseErrorCase{"BadHexByte", "REGEDIT4\n[HKLM\\x]\n\"a\"=hex:01,1g\n",
                       "line 5: bad hex byte \"1g\""},
        ParseErrorCase{"LongHexByte", "REGEDIT4\n[HKLM\\x]\n\"a\"=hex:012\n",
                       "line 5: bad hex byte \"012\""},
        ParseErrorCase{"BadHexType", "REGEDIT4\n[HKLM\\x]\n\"a\"=hex(zz):00\n",
                       "line 5: bad type number in hex(zz)"},
        ParseErrorCase{"HexWithoutColon", "REGEDIT4\n[HKLM\\x]\n\"a\"=hex(2)00\n",
                       "line 5: expected ':' after hex"},
        ParseErrorCase{"UnknownData", "REGEDIT4\n[HKLM\\x]\n\"a\"=foo\n",
                       "line 5: unknown value data"},
        ParseErrorCase{"Junk", "REGEDIT4\n[HKLM\\x]\njunk\n", "line 5: unexpected text"},
        ParseErrorCase{"ContinuedPastTheEnd", "REGEDIT4\n[HKLM\\x]\n\"a\"=hex:01,\\\n",
                       "line 5: the byte list goes on past the end"},
        ParseErrorCase{"LineAfterContinuation",
                       "REGEDIT4\n[HKLM\\x]\n\"a\"=hex:01,\\\n  02,\\\n  03\nbad\n",
                       "line 8: unexpected text"}),
    [](const auto& info) { return std::string(info.param.label); });

// Root names match in either case, in short or full form, and a root alone gives an empty path. A
// trailing or doubled backslash is refused because it leaves an empty key name.
TEST(RegistryKeyNameTest, RootsAndPathsSplit) {
    struct {
        const char* name;
        bool ok;
        HKEY hive;
        const char* path;
    } cases[] = {
        {"HKEY_LOCAL_MACHINE", true, HKEY_LOCAL_MACHINE, ""},
        {"hklm\\a\\b", true, HKEY_LOCAL_MACHINE, "a\\b"},
        {"HKEY_CURRENT_USER\\x", true, HKEY_CURRENT_USER, "x"},
        {"HKU\\x", true, HKEY_USERS, "x"},
        {"HKEY_CLASSES_ROOT\\x", false, nullptr, ""},
        {"HKLM\\", false, HKEY_LOCAL_MACHINE, ""},
        {"HKLM\\\\x", false, HKEY_LOCAL_MACHINE, "\\x"},
        {"", false, nullptr, ""},
    };
    for (const auto& c : cases) {
        HKEY hive = nullptr;
        std::string path;
        EXPECT_EQ(platform::SplitRegistryKeyName(c.name, hive, path), c.ok) << c.name;
        // After a refusal the outputs are not compared, so the hive and path in the failing rows
        // have no effect.
        if (c.ok) {
            EXPECT_EQ(hive, c.hive) << c.name;
            EXPECT_EQ(path, c.path) << c.name;
        }
    }
}

TEST_F(RegistryTextTest, ExportOfAMissingKeyFails) {
    std::string text, error;
    EXPECT_FALSE(platform::ExportRegistryText("HKLM\\No\\Such", text, error));
    // The message repeats the key name as the caller wrote it, without expanding HKLM; error 2 is
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(error, "cannot open HKLM\\No\\Such: not found (error 2)");
    EXPECT_FALSE(platform::ExportRegistryText("NOWHERE\\x", text, error));
}

}  // namespace
