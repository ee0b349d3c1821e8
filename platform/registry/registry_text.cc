// REGEDIT4 text: parsing, applying and writing.
#include "platform/registry/registry_text.h"

#include <cstdio>
#include <cstring>

#include "platform/ascii.h"
#include "platform/registry/registry_names.h"

namespace platform {

namespace {

// Turns REGEDIT4 text into a list of operations, runs such a list against the registry, and writes
// a key tree back out as text. On the way in, the text is cut into numbered lines, continued byte
// lists are joined, and the section and value parsers build the operations, which are then applied
// through the handle of the key created last. On the way out, ExportKey walks the tree and
// FormatRegistryTextData picks a form that ReadValueData can read back. The two directions must
// agree on escapes, type numbers and line breaks, so a change to one needs its match in the other.
// Failures are reported as false with a message in an out-parameter.
constexpr std::string_view kHeader = "REGEDIT4";
// The column from which a byte list is broken, not the widest line: it is tested after a whole
// byte and its comma, and the backslash is added after that.
constexpr size_t kWrapColumn = 76;

using Operation = RegistryTextOperation;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The result is a view into the caller's characters, so it must not outlive them or be used after
// they are changed.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string At(int line, const std::string& message) {
    return "line " + std::to_string(line) + ": " + message;
}

// The lines of the text with their numbers; CR LF, LF and CR all end a line.
struct Line {
    int number;
    std::string_view text;
};

// The lines are views into text, which must outlive them. A line break at the very end adds no
// empty last line: "a\n" gives one line, and empty text gives none.
std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    int number = 1;
    while (!text.empty()) {
        const size_t end = text.find_first_of("\r\n");
        lines.push_back(Line{number++, text.substr(0, end)});
        if (end == std::string_view::npos) {
            break;
        }
        // CR LF is skipped as a pair; counted as two breaks it would add an empty line and put
        // every later line number off.
        const size_t skip =
            (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
        text.remove_prefix(end + skip);
    }
    return lines;
}

// Reads a quoted string at the start of text (which begins with '"'); on success text is left
// after the closing quote.
bool ReadQuoted(std::string_view& text, std::string& out, std::string& problem) {
    out.clear();
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            text.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\') {
            // A backslash as the last character escapes nothing, so the string counts as unclosed.
            if (i + 1 >= text.size()) {
                break;
            }
            // Steps over the escaped character as well, so that the quote in \" is not taken for
            // the closing one: "a\"b" reads as a"b.
            const char next = text[++i];
            if (next != '\\' && next != '"') {
                problem = std::string("unknown escape \\") + next + " (only \\\\ and \\\" exist)";
                return false;
            }
            out += next;
        } else {
            out += c;
        }
    }
    problem = "missing closing quote";
    return false;
}

// Reads comma-separated hex bytes ("01,ff, 2a"); an empty list is allowed.
bool ReadHexBytes(std::string_view text, std::string& out, std::string& problem) {
    out.clear();
    text = TrimBlanks(text);
    if (text.empty()) {
        return true;
    }
    while (true) {
        const size_t comma = text.find(',');
        const std::string_view item = TrimBlanks(text.substr(0, comma));
        // Only a comma after at least one byte may trail: "01," gives one byte, while "," alone
        // and "01,,02" fail in the next check.
        if (item.empty() && comma == std::string_view::npos && !out.empty()) {
            return true;  // a trailing comma
        }
        if (item.empty() || item.size() > 2 || DigitValue(item[0]) < 0 ||
            (item.size() == 2 && DigitValue(item[1]) < 0)) {
            problem = "bad hex byte \"" + std::string(item) + "\"";
            return false;
        }
        // A single digit is a whole byte, so "1,2a" gives the bytes 01 and 2a.
        out += static_cast<char>(item.size() == 1 ? DigitValue(item[0])
                                                  : DigitValue(item[0]) * 16 + DigitValue(item[1]));
        if (comma == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(comma + 1);
    }
}

// Parses the data after '=' of a value line into op (type and data, or a deletion).
bool ReadValueData(std::string_view data, Operation& op, std::string& problem) {
    data = TrimBlanks(data);
    if (data == "-") {
        op.kind = Operation::Kind::kDeleteValue;
        return true;
    }
    op.kind = Operation::Kind::kSetValue;
    if (!data.empty() && data.front() == '"') {
        std::string text;
        if (!ReadQuoted(data, text, problem)) {
            return false;
        }
        // Nothing but blanks may follow a string, not even a ';' comment.
        if (!TrimBlanks(data).empty()) {
            problem = "unexpected text after the closing quote";
            return false;
        }
        op.type = REG_SZ;
        op.data = text;
        // The text form leaves out the terminating NUL, but the registry stores it as part of a
        // REG_SZ value, so "ab" becomes three bytes. IsPlainText demands the same NUL before a
        // value is written as a string.
        op.data += '\0';
        return true;
    }
    if (data.compare(0, 6, "dword:") == 0) {
        const std::string_view digits = TrimBlanks(data.substr(6));
        // Eight hex digits fill the 32 bits of a DWORD, so the limit keeps the sum below from
        // overflowing.
        if (digits.empty() || digits.size() > 8) {
            problem = "dword: needs one to eight hex digits";
            return false;
        }
        DWORD value = 0;
        for (const char c : digits) {
            if (DigitValue(c) < 0) {
                problem = "bad hex digit in dword: \"" + std::string(digits) + "\"";
                return false;
            }
            // Each digit shifts the earlier ones up by four bits: "2a" gives 2, then 2 * 16 + 10 =
            // 42.
            value = value * 16 + static_cast<DWORD>(DigitValue(c));
        }
        op.type = REG_DWORD;
        // Stores the number in the machine's own byte order, the same way FormatRegistryTextData
        // copies it back out.
        op.data.assign(reinterpret_cast<const char*>(&value), sizeof value);
        return true;
    }
    if (data.compare(0, 3, "hex") == 0) {
        std::string_view rest = data.substr(3);
        op.type = REG_BINARY;
        if (!rest.empty() && rest.front() == '(') {
            const size_t close = rest.find(')');
            // Without a ')' the length is forced to 0, so digits is empty and the check below
            // rejects the line. For "(2):25" close is 2 and digits is "2".
            const std::string_view digits =
                rest.substr(1, close == std::string_view::npos ? 0 : close - 1);
            if (close == std::string_view::npos || digits.empty() || digits.size() > 8) {
                problem = "hex(N): needs a type number in hex";
                return false;
            }
            // Replaces the REG_BINARY preset, which holds only for plain "hex:"; "hex(7):" ends
            // with type 7.
            op.type = 0;
            for (const char c : digits) {
                if (DigitValue(c) < 0) {
                    problem = "bad type number in hex(" + std::string(digits) + ")";
                    return false;
                }
                op.type = op.type * 16 + static_cast<DWORD>(DigitValue(c));
            }
            rest.remove_prefix(close + 1);
        }
        if (rest.empty() || rest.front() != ':') {
            problem = "expected ':' after hex";
            return false;
        }
        return ReadHexBytes(rest.substr(1), op.data, problem);
    }
    problem = "unknown value data (expected \"text\", dword:, hex:, hex(N): or -)";
    return false;
}

// Where the data of a value line starts (just after its '='), or npos when the line has no
// well-formed name and '=' (ParseValueLine then says what is wrong).
size_t DataStart(std::string_view line) {
    size_t i = 0;
    if (line.empty()) {
        return std::string_view::npos;
    }
    if (line[0] == '@') {
        i = 1;
    } else {
        for (i = 1; i < line.size() && line[i] != '"'; ++i) {
            // Skips the escaped character, so a \" inside the name does not end it. A backslash at
            // the end moves i past the size, which the check below catches.
            if (line[i] == '\\') {
                ++i;
            }
        }
        if (i >= line.size()) {
            return std::string_view::npos;
        }
        ++i;
    }
    while (i < line.size() && IsBlank(line[i])) {
        ++i;
    }
    return i < line.size() && line[i] == '=' ? i + 1 : std::string_view::npos;
}

// A value line goes on over the next line when its data is a byte list ending in a backslash.
bool ContinuesOnNextLine(std::string_view line) {
    const size_t start = DataStart(line);
    if (start == std::string_view::npos) {
        return false;
    }
    const std::string_view data = TrimBlanks(line.substr(start));
    // The name has been stepped over by now, so a name that contains "=hex" cannot pass for data.
    // A string that ends in a backslash is not continued either, since its data begins with a
    // quote.
    return data.compare(0, 3, "hex") == 0 && data.back() == '\\';
}

// Takes what stands between the brackets, without trimming it, so blanks at the end of a key name
// are kept. The leading '-' is cut off before keyName is stored, and messages show the name
// without it.
bool ParseSection(std::string_view content, int line, Operation& op, std::string& error) {
    const bool remove = !content.empty() && content.front() == '-';
    if (remove) {
        content.remove_prefix(1);
    }
    op.kind = remove ? Operation::Kind::kDeleteKey : Operation::Kind::kCreateKey;
    op.line = line;
    op.keyName = std::string(content);
    if (!SplitRegistryKeyName(op.keyName, op.hive, op.keyPath)) {
        error = At(line, "bad key name \"" + op.keyName +
                             "\" (expected HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_USERS "
                             "followed by \\-separated names of at most 255 characters)");
        return false;
    }
    if (remove && op.keyPath.empty()) {
        error = At(line, "a root key cannot be deleted");
        return false;
    }
    return true;
}

// Needs text that is not empty, since it looks at the first character at once. Both @ and "" give
// an empty value name. The hive and key are copied from section, which is not kept.
bool ParseValueLine(std::string_view text, int line, const Operation* section, Operation& op,
                    std::string& error) {
    std::string problem;
    if (text.front() == '@') {
        op.valueName.clear();
        text.remove_prefix(1);
    } else if (!ReadQuoted(text, op.valueName, problem)) {
        error = At(line, "value name: " + problem);
        return false;
    }
    if (!registry_detail::IsValidValueName(op.valueName)) {
        error = At(line, "value name longer than 255 characters or containing a backslash");
        return false;
    }
    text = TrimBlanks(text);
    if (text.empty() || text.front() != '=') {
        error = At(line, "expected '=' after the value name");
        return false;
    }
    // Values are accepted only under a section that creates its key. ApplyRegistryText relies on
    // this: it sends each value to the key it created last, and a "[-KEY]" section opens none.
    if (section == nullptr || section->kind != Operation::Kind::kCreateKey) {
        error = At(line, "value outside of a key section");
        return false;
    }
    op.line = line;
    op.hive = section->hive;
    op.keyName = section->keyName;
    op.keyPath = section->keyPath;
    if (!ReadValueData(text.substr(1), op, problem)) {
        error = At(line, problem);
        return false;
    }
    return true;
}

// ---- export
// ---------------------------------------------------------------------------------------

bool IsPlainText(std::string_view data) {
    if (data.empty() || data.back() != '\0') {
        return false;
    }
    data.remove_suffix(1);
    // The length 3 is needed because the literal starts with a NUL; without it the set of
    // characters would be empty.
    return data.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

std::string Quote(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + '"';
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Appends to out and calls itself for each subkey, holding one open handle and its name buffers
// per level. On failure out keeps what was written so far.
bool ExportKey(HKEY key, const std::string& keyName, std::string& out, std::string& error) {
    // The format has no escape for a line break, so such a name would be read back as two lines.
    // Subkeys are covered too, as their full name is passed down to this check.
    if (HasLineBreak(keyName)) {
        error = "key \"" + keyName + "\" has a line break in its name and cannot be written";
        return false;
    }
    out += "[" + keyName + "]\n";
    for (DWORD index = 0;; ++index) {
        char name[registry_detail::kMaxRegistryNameLength + 1];
        DWORD nameLength = sizeof name;
        DWORD type = 0;
        DWORD size = 0;
        // Asks for the name, type and data size only; the second call fetches the data into a
        // buffer of that size. The snapshot held by ExportRegistryText keeps the value from
        // changing between the two.
        LONG rc = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, nullptr, &size);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        std::string data(size, '\0');
        if (rc == ERROR_SUCCESS) {
            // The first call replaced the buffer size with the length of the name, so it must be
            // set again or a longer buffer would look too small.
            nameLength = sizeof name;
            rc = RegEnumValueA(key, index, name, &nameLength, nullptr, &type,
                               reinterpret_cast<LPBYTE>(data.data()), &size);
        }
        if (rc != ERROR_SUCCESS) {
            error = "cannot read the values of " + keyName + ": " + RegistryErrorText(rc);
            return false;
        }
        const std::string_view valueName(name, nameLength);
        if (HasLineBreak(valueName)) {
            error = "value \"" + std::string(valueName) + "\" of " + keyName +
                    " has a line break in its name and cannot be written";
            return false;
        }
        const std::string prefix = (valueName.empty() ? std::string("@") : Quote(valueName)) + "=";
        out += prefix + FormatRegistryTextData(type, data, prefix.size()) + "\n";
    }
    out += "\n";
    // Subkeys come after all values of this key, because a value line belongs to the section above
    // it and would otherwise land in a subkey.
    for (DWORD index = 0;; ++index) {
        char name[registry_detail::kMaxRegistryNameLength + 1];
        const LONG rc = RegEnumKeyA(key, index, name, sizeof name);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        HKEY child = nullptr;
        // Folds a failed enumeration and a failed open into one code, so that both end in the same
        // message.
        const LONG openRc =
            rc == ERROR_SUCCESS ? RegOpenKeyExA(key, name, 0, KEY_READ, &child) : rc;
        if (openRc != ERROR_SUCCESS) {
            error = "cannot read the subkeys of " + keyName + ": " + RegistryErrorText(openRc);
            return false;
        }
        const bool ok = ExportKey(child, keyName + "\\" + name, out, error);
        // Closed before ok is looked at, so the handle is released on failure as well.
        RegCloseKey(child);
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The hive alone, as in "HKLM", is accepted with an empty path, but "HKLM\" is not. hive and path
// are written even when the result is false.
bool SplitRegistryKeyName(const std::string& keyName, HKEY& hive, std::string& path) {
    const size_t slash = keyName.find('\\');
    hive = RegistryHiveFromName(keyName.substr(0, slash));
    path = slash == std::string::npos ? std::string() : keyName.substr(slash + 1);
    // The split names are not used; the call is made only for its check of the path.
    std::vector<std::string_view> names;
    return hive != nullptr && (slash == std::string::npos || !path.empty()) &&
           registry_detail::SplitKeyPath(path.c_str(), names) == ERROR_SUCCESS;
}

bool ParseRegistryText(std::string_view text, std::vector<RegistryTextOperation>& operations,
                       std::string& error) {
    operations.clear();
    const std::vector<Line> lines = SplitLines(text);
    bool header = false;
    // The operation of the last section, or npos before the first one.
    size_t section = std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int number = lines[i].number;
        std::string logical(lines[i].text);
        // A view into logical, which the joining of lines below rewrites; past that point logical
        // has to be trimmed afresh.
        const std::string_view start = TrimBlanks(logical);
        // Comes before the header check, so blank lines and comments may stand above REGEDIT4.
        if (start.empty() || start.front() == ';') {
            continue;
        }
        if (!header) {
            if (start != kHeader) {
                error = At(number, "expected the REGEDIT4 header");
                return false;
            }
            header = true;
            continue;
        }
        if (start.front() == '[') {
            // Also rejects a lone "[", whose last character is the bracket itself, so the size - 2
            // below cannot wrap around. Only the final ']' counts, and a key name may contain
            // others.
            if (start.back() != ']') {
                error = At(number, "a section must end with ']'");
                return false;
            }
            Operation op;
            if (!ParseSection(start.substr(1, start.size() - 2), number, op, error)) {
                return false;
            }
            operations.push_back(std::move(op));
            section = operations.size() - 1;
            continue;
        }
        if (start.front() != '"' && start.front() != '@') {
            error = At(number, "unexpected text (expected a [section] or a value line)");
            return false;
        }
        // Join the continuation lines of a long byte list.
        while (ContinuesOnNextLine(logical)) {
            logical = std::string(TrimBlanks(logical));
            logical.pop_back();
            if (i + 1 >= lines.size()) {
                error = At(number, "the byte list goes on past the end of the text");
                return false;
            }
            logical += TrimBlanks(lines[++i].text);
        }
        Operation op;
        const Operation* owner = section == std::string::npos ? nullptr : &operations[section];
        if (!ParseValueLine(TrimBlanks(logical), number, owner, op, error)) {
            return false;
        }
        operations.push_back(std::move(op));
    }
    if (!header) {
        error = At(lines.empty() ? 1 : lines.back().number, "expected the REGEDIT4 header");
        return false;
    }
    return true;
}

// Expects the order that ParseRegistryText produces: a value operation acts on the key of the
// latest create operation, not on its own hive and keyPath.
bool ApplyRegistryText(const std::vector<RegistryTextOperation>& operations, std::string& error) {
    RegistryTransaction transaction;
    if (transaction.Status() != ERROR_SUCCESS) {
        error = "cannot write the registry: " + RegistryErrorText(transaction.Status());
        return false;
    }
    HKEY current = nullptr;
    // Returns false so that it can end the || chains below: it runs only when the code is not an
    // accepted one, and sets both error and ok.
    auto fail = [&](const Operation& op, const std::string& what, LONG rc) {
        error = At(op.line, what + ": " + RegistryErrorText(rc));
        return false;
    };
    bool ok = true;
    for (const Operation& op : operations) {
        LONG rc = ERROR_SUCCESS;
        switch (op.kind) {
            case Operation::Kind::kCreateKey:
                if (current != nullptr) {
                    RegCloseKey(current);
                    current = nullptr;
                }
                rc = RegCreateKeyA(op.hive, op.keyPath.c_str(), &current);
                ok = rc == ERROR_SUCCESS || fail(op, "cannot create " + op.keyName, rc);
                break;
            case Operation::Kind::kDeleteKey:
                rc = DeleteRegistryTree(op.hive, op.keyPath.c_str());
                // Deleting what is not there counts as done, here and for values, so the same text
                // can be imported twice.
                ok = rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ||
                     fail(op, "cannot delete " + op.keyName, rc);
                break;
            case Operation::Kind::kSetValue:
                rc = RegSetValueExA(current, op.valueName.c_str(), 0, op.type,
                                    reinterpret_cast<const BYTE*>(op.data.data()),
                                    static_cast<DWORD>(op.data.size()));
                ok = rc == ERROR_SUCCESS || fail(op, "cannot set \"" + op.valueName + "\"", rc);
                break;
            case Operation::Kind::kDeleteValue:
                rc = RegDeleteValueA(current, op.valueName.c_str());
                ok = rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ||
                     fail(op, "cannot delete \"" + op.valueName + "\"", rc);
                break;
        }
        if (!ok) {
            break;
        }
    }
    // Reached after success and failure alike, since the loop is left by break rather than by
    // return.
    if (current != nullptr) {
        RegCloseKey(current);
    }
    if (!ok) {
        return false;  // the transaction rolls everything back
    }
    const LONG rc = transaction.Commit();
    if (rc != ERROR_SUCCESS) {
        error = "cannot commit the import: " + RegistryErrorText(rc);
        return false;
    }
    return true;
}

bool ImportRegistryText(std::string_view text, std::string& error) {
    std::vector<RegistryTextOperation> operations;
    return ParseRegistryText(text, operations, error) && ApplyRegistryText(operations, error);
}

bool ExportRegistryText(const std::string& keyName, std::string& text, std::string& error) {
    HKEY hive = nullptr;
    std::string path;
    if (!SplitRegistryKeyName(keyName, hive, path)) {
        error = "bad key name \"" + keyName + "\"";
        return false;
    }
    // Taken before the key is opened and held until the function returns, so the whole walk sees
    // one state of the registry.
    RegistrySnapshot snapshot;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, &key);
    std::string fullName;
    if (rc == ERROR_SUCCESS) {
        // The sections are headed by the path the registry reports for the open key, not by the
        // caller's spelling, which may be a short form such as HKLM.
        rc = GetRegistryKeyPath(key, fullName);
    }
    if (rc != ERROR_SUCCESS) {
        if (key != nullptr) {
            RegCloseKey(key);
        }
        error = "cannot open " + keyName + ": " + RegistryErrorText(rc);
        return false;
    }
    // text is replaced only once the key is open; if the walk then fails, it holds a partial
    // export.
    text = std::string(kHeader) + "\n\n";
    const bool ok = ExportKey(key, fullName, text, error);
    RegCloseKey(key);
    return ok;
}

// Tries the readable forms first and falls back to bytes, which can carry any type and length.
// Empty REG_BINARY data gives "hex:", which ReadHexBytes accepts as an empty list.
std::string FormatRegistryTextData(DWORD type, std::string_view data, size_t prefixLength) {
    if (type == REG_SZ && IsPlainText(data)) {
        return Quote(data.substr(0, data.size() - 1));
    }
    if (type == REG_DWORD && data.size() == sizeof(DWORD)) {
        DWORD value = 0;
        std::memcpy(&value, data.data(), sizeof value);
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", static_cast<unsigned>(value));
        return text;
    }
    std::string out = "hex";
    if (type != REG_BINARY) {
        char number[16];
        std::snprintf(number, sizeof number, "(%x)", static_cast<unsigned>(type));
        out += number;
    }
    out += ':';
    // Counts from the start of the line: with a prefix of 8 and "hex:" the first byte begins at
    // column 12, and 22 bytes with their commas reach 12 + 66 = 78, past the limit of 76, so the
    // line breaks there.
    size_t column = prefixLength + out.size();
    for (size_t i = 0; i < data.size(); ++i) {
        char byte[4];
        // Where char is signed, the byte ff would otherwise be widened to ffffffff and cut to
        // "fff" by the small buffer.
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(data[i]));
        out += byte;
        column += 2;
        // No comma or break follows the last byte, so a backslash is written only when another
        // line comes.
        if (i + 1 < data.size()) {
            out += ',';
            ++column;
            if (column >= kWrapColumn) {
                out += "\\\n  ";
                // The two blanks that indent the next line; the parser trims them off when it
                // joins the lines.
                column = 2;
            }
        }
    }
    return out;
}

std::string RegistryErrorText(LONG error) {
    static const struct {
        LONG code;
        const char* text;
    } kTexts[] = {
        {ERROR_SUCCESS, "success"},
        {ERROR_FILE_NOT_FOUND, "not found"},
        {ERROR_ACCESS_DENIED, "access denied"},
        {ERROR_INVALID_HANDLE, "invalid key handle"},
        {ERROR_NOT_ENOUGH_MEMORY, "out of memory"},
        {ERROR_BAD_NETPATH, "machine not reachable"},
        {ERROR_INVALID_PARAMETER, "invalid parameter"},
        {ERROR_DISK_FULL, "disk full"},
        {ERROR_BAD_PATHNAME, "malformed key path"},
        {static_cast<LONG>(ERROR_BUSY), "the registry is busy (locked by another writer)"},
        {ERROR_MORE_DATA, "buffer too small"},
        {ERROR_NO_MORE_ITEMS, "no more items"},
        {ERROR_BADDB, "the registry database is damaged or of a newer version"},
        {ERROR_CANTOPEN, "the registry database cannot be opened"},
        {ERROR_REGISTRY_IO_FAILED, "registry input/output failed"},
        {ERROR_KEY_DELETED, "the key has been deleted"},
    };
    for (const auto& entry : kTexts) {
        if (entry.code == error) {
            return std::string(entry.text) + " (error " + std::to_string(error) + ")";
        }
    }
    // A code that is not in the table still reaches the message as its number.
    return "error " + std::to_string(error);
}

}  // namespace platform
