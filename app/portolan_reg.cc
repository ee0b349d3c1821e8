// portolan-reg: the registry editor's work from a shell.
//
//   portolan-reg [--registry PATH] import FILE | export KEY [FILE] | get KEY [NAME]
//                | set KEY NAME [--type sz|expand|dword|binary|multi] VALUE... | delete KEY [NAME]
//                | set-password KEY USER
//   portolan-reg [--registry PATH] --stdio
//
// Exit status: 0 done, 1 failed (a message on standard error), 2 wrong usage.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/change_counter.h"
#include "config/registry_keys.h"
#include "platform/ascii.h"
#include "platform/password_hash.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_server.h"
#include "platform/registry/registry_text.h"

namespace {

// Runs one registry command per call, or serves framed requests over standard input and output.
// main reads the leading options, finds the command in a table and passes it the remaining words;
// each command checks its arguments, does its registry work and returns the exit status. Keys that
// were changed successfully collect in g_writtenKeys, and main then raises the change counter at
// most once. --registry has to be handled before a command runs, since it selects the database
// that the commands open.
constexpr int kFailed = 1;
// Also returned for a VALUE that does not fit its type, which Set finds out before it opens a key.
constexpr int kUsage = 2;

// The keys a command wrote or deleted; main signals the change counter once when one of them
// lies below the configuration key (unless --no-signal).
std::vector<std::string> g_writtenKeys;

void PrintUsage(std::ostream& out) {
    out << "usage: portolan-reg [--registry PATH] COMMAND ARGUMENTS\n"
           "\n"
           "  import FILE          apply a REGEDIT4 file (\"-\" reads standard input); all of it\n"
           "                       or, on any error, nothing\n"
           "  export KEY [FILE]    write KEY with everything below it as REGEDIT4 (to standard\n"
           "                       output without FILE)\n"
           "  get KEY [NAME]       print a value's data (the default value without NAME)\n"
           "  set KEY NAME [--type sz|expand|dword|binary|multi] VALUE...\n"
           "                       write a value (type sz unless given), creating KEY when\n"
           "                       missing; NAME \"\" or @ is the default value; dword takes a\n"
           "                       decimal or 0x number, binary hex bytes (\"01,ff\" or "
           "\"01ff\"),\n"
           "                       multi one VALUE per string\n"
           "  delete KEY [NAME]    delete the value NAME, or without NAME the key KEY with\n"
           "                       everything below it\n"
           "  set-password KEY USER\n"
           "                       read a password from the first line of standard input and\n"
           "                       store its hash for USER in the user map KEY (an empty line\n"
           "                       stores the empty password)\n"
           "  --stdio              answer the framed requests of a remote administrator on\n"
           "                       standard input and output (run by ssh) until the input\n"
           "                       ends\n"
           "  --no-signal          do not raise the configuration's change counter after a\n"
           "                       write below it (a running server then keeps what it has)\n"
           "  --help               show this text\n"
           "\n"
           "KEY is a full key name such as HKEY_LOCAL_MACHINE\\Software\\Portolan (HKLM, HKCU and\n"
           "HKU may stand for the roots). The registry is the --registry file, else\n"
           "$PORTOLAN_REGISTRY, else "
        << platform::DefaultRegistryPath() << ".\n";
}

// Returns the status so that a command can report and leave in one statement.
int Fail(const std::string& message) {
    std::cerr << "portolan-reg: " << message << "\n";
    return kFailed;
}

int UsageError(const std::string& message) {
    std::cerr << "portolan-reg: " << message << "\n"
              << "Try 'portolan-reg --help'.\n";
    return kUsage;
}

// "-" stands for standard input. Files are opened in binary mode so that their bytes arrive
// unchanged. An empty file is no error here; it gives an empty text.
bool ReadInput(const std::string& file, std::string& text, std::string& error) {
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read " + file + ": " + std::strerror(errno);
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + file;
        return false;
    }
    return true;
}

bool WriteOutput(const std::string& file, const std::string& text, std::string& error) {
    if (file.empty() || file == "-") {
        std::cout << text;
        // Flushed before the test, because a full disk or a closed pipe may show only when the
        // buffered text is really written.
        std::cout.flush();
        if (!std::cout) {
            error = "cannot write standard output";
            return false;
        }
        return true;
    }
    // Opening truncates an existing file, so a write that fails later may leave it short. A failed
    // open needs no check of its own: it sets the stream's fail state, which the test after close
    // sees.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing writes out what is still buffered, so it has to come before the test for errors.
    out.close();
    if (!out) {
        error = "cannot write " + file + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Opens KEY, or (create) creates it; a message in error when that fails.
bool OpenKey(const std::string& keyName, bool create, HKEY& key, std::string& error) {
    HKEY hive = nullptr;
    std::string path;
    if (!platform::SplitRegistryKeyName(keyName, hive, path)) {
        error = "bad key name \"" + keyName +
                "\" (expected HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_USERS, then names "
                "separated by \\)";
        return false;
    }
    // RegCreateKeyA also opens a key that exists already. On success the caller owns the handle
    // and must close it with RegCloseKey; on failure there is nothing to close.
    const LONG rc = create ? RegCreateKeyA(hive, path.c_str(), &key)
                           : RegOpenKeyExA(hive, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) {
        error = std::string(create ? "cannot create " : "cannot open ") + keyName + ": " +
                platform::RegistryErrorText(rc);
        return false;
    }
    return true;
}

// The value name of a command line: "" and "@" mean the default value.
std::string ValueNameArgument(const std::string& name) {
    return name == "@" ? "" : name;
}

// Formats a value's data for `get`.
std::string DisplayValue(DWORD type, const std::string& data) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            // Cuts at the first NUL, so the stored terminator is not printed. Without a NUL, find
            // gives npos and substr takes the whole data.
            return data.substr(0, data.find('\0')) + "\n";
        case REG_DWORD:
            // A REG_DWORD of another length cannot be read as a number and falls through to the
            // hex output below.
            if (data.size() == sizeof(DWORD)) {
                DWORD value = 0;
                std::memcpy(&value, data.data(), sizeof value);
                return std::to_string(value) + "\n";
            }
            break;
        case REG_MULTI_SZ: {
            std::string out;
            for (size_t start = 0; start < data.size();) {
                // Walks the NUL-ended strings: "a\0bc\0\0" gives "a" from 0 to 1 and "bc" from 2
                // to 4, then stops at 5, where the string is empty. The minimum turns npos into
                // the data's end, so a last string without a NUL is still printed.
                const size_t end = std::min(data.find('\0', start), data.size());
                if (end == start) {
                    break;  // the empty string that ends the list
                }
                out += data.substr(start, end - start) + "\n";
                start = end + 1;
            }
            return out;
        }
        default:
            break;
    }
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        // Room for a comma, two digits and the NUL. The cast to unsigned char keeps a byte such as
        // 0xff from being sign-extended and printed as ffffffff.
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ",%02x",
                      static_cast<unsigned char>(data[i]));
        out += byte;
    }
    return out + "\n";
}

// Collects the digits first and pairs them afterwards: "01,ff" becomes "01ff" and then the bytes
// 0x01 and 0xff. An odd number of digits is refused, and an empty text gives an empty value. On
// failure bytes stays as it was.
bool ParseHexBytes(const std::string& text, std::string& bytes) {
    std::string digits;
    for (const char c : text) {
        if (c == ',' || c == ' ' || c == ':') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        digits += c;
    }
    if (digits.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        // stoi cannot throw here, since every pair consists of two checked hex digits.
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return true;
}

// Builds the type and bytes of `set` from its type word and VALUE arguments.
bool BuildValue(const std::string& typeName, const std::vector<std::string>& values, DWORD& type,
                std::string& data, std::string& error) {
    // Handled before the count check because this is the type that takes any number of VALUEs. "a"
    // and "bc" become "a\0bc\0\0"; no VALUE at all gives just the closing NUL.
    if (typeName == "multi") {
        type = REG_MULTI_SZ;
        data.clear();
        for (const std::string& value : values) {
            // An empty string inside the list would read as its end and hide the strings after it.
            if (value.empty()) {
                error = "a multi value cannot hold an empty string";
                return false;
            }
            data += value;
            data += '\0';
        }
        data += '\0';
        return true;
    }
    if (values.size() != 1) {
        error = "set needs exactly one VALUE for type " + typeName;
        return false;
    }
    const std::string& value = values[0];
    if (typeName == "sz" || typeName == "expand") {
        type = typeName == "sz" ? REG_SZ : REG_EXPAND_SZ;
        data = value;
        // The terminating NUL is part of the stored data and counts in the size that Set passes
        // on.
        data += '\0';
        return true;
    }
    if (typeName == "dword") {
        // strtoull sets errno on overflow but does not clear it on success, so an older error
        // would be taken for a failure.
        errno = 0;
        char* end = nullptr;
        const unsigned long long number = std::strtoull(value.c_str(), &end, 0);
        // strtoull accepts a minus sign and wraps: "-18446744073709551615" would come out as 1,
        // hence the test of the first character. An empty text would pass as 0 without its own
        // test, and *end catches trailing characters as in "12x". "0x1F" gives 31.
        if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0 ||
            number > 0xFFFFFFFFull) {
            error = "\"" + value + "\" is not a number from 0 to 4294967295";
            return false;
        }
        const DWORD dword = static_cast<DWORD>(number);
        type = REG_DWORD;
        data.assign(reinterpret_cast<const char*>(&dword), sizeof dword);
        return true;
    }
    if (typeName == "binary") {
        type = REG_BINARY;
        if (!ParseHexBytes(value, data)) {
            error = "\"" + value + "\" is not a list of hex bytes";
            return false;
        }
        return true;
    }
    error = "unknown type \"" + typeName + "\" (sz, expand, dword, binary or multi)";
    return false;
}

int Import(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        return UsageError("import needs one FILE");
    }
    std::string text, error;
    if (!ReadInput(args[0], text, error)) {
        return Fail(error);
    }
    // The keys are recorded only after this succeeds, so a refused import leaves g_writtenKeys
    // empty and raises no signal.
    if (!platform::ImportRegistryText(text, error)) {
        return Fail((args[0] == "-" ? std::string("standard input") : args[0]) + ": " + error);
    }
    // The keys of the file are its section lines, "[KEY]" or "[-KEY]".
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t nOpen = line.find_first_not_of(" \t");
        const size_t nClose = line.rfind(']');
        // nClose > nOpen also guarantees that a character follows the bracket, which the next line
        // reads. "[-HKLM\A]" has nStart 2 and records "HKLM\A", so deleted keys count as written
        // too. Searching for the last ']' keeps a key name that holds one whole.
        if (nOpen != std::string::npos && line[nOpen] == '[' && nClose != std::string::npos &&
            nClose > nOpen) {
            const size_t nStart = line[nOpen + 1] == '-' ? nOpen + 2 : nOpen + 1;
            g_writtenKeys.push_back(line.substr(nStart, nClose - nStart));
        }
    }
    return 0;
}

int Export(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        return UsageError("export needs KEY and at most one FILE");
    }
    std::string text, error;
    // The output file is opened only after the export has succeeded, so a bad KEY does not
    // truncate an existing FILE.
    if (!platform::ExportRegistryText(args[0], text, error) ||
        !WriteOutput(args.size() == 2 ? args[1] : "", text, error)) {
        return Fail(error);
    }
    return 0;
}

int Get(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        return UsageError("get needs KEY and at most one NAME");
    }
    std::string error;
    HKEY key = nullptr;
    if (!OpenKey(args[0], false, key, error)) {
        return Fail(error);
    }
    const std::string name = args.size() == 2 ? ValueNameArgument(args[1]) : "";
    DWORD type = 0, size = 0;
    // The first call has no buffer and asks for type and size alone; the second fetches the data.
    // If the first fails, its code stays in rc and is reported after the key is closed.
    LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
    std::string data(size, '\0');
    if (rc == ERROR_SUCCESS) {
        rc = RegQueryValueExA(key, name.c_str(), nullptr, &type,
                              reinterpret_cast<LPBYTE>(data.data()), &size);
        // Trims the buffer to the size the second call reported.
        data.resize(size);
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        return Fail("cannot read " +
                    (name.empty() ? std::string("the default value") : "\"" + name + "\"") +
                    " of " + args[0] + ": " + platform::RegistryErrorText(rc));
    }
    std::cout << DisplayValue(type, data);
    return 0;
}

int Set(const std::vector<std::string>& args) {
    // --type may stand once, right after KEY and NAME; later words are VALUEs.
    std::string typeName = "sz";
    bool typeGiven = false;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        // Open only for the word right after KEY and NAME, and only once. In "K N --type sz
        // --type" the first --type is the option and the second, met after typeGiven is set,
        // becomes the VALUE.
        const bool optionPlace = rest.size() == 2 && !typeGiven;
        if (optionPlace && args[i] == "--type") {
            if (i + 1 >= args.size()) {
                return UsageError("--type needs one of sz, expand, dword, binary, multi");
            }
            typeName = args[++i];
            typeGiven = true;
        } else if (optionPlace && args[i].compare(0, 7, "--type=") == 0) {
            typeName = args[i].substr(7);
            typeGiven = true;
        } else {
            rest.push_back(args[i]);
        }
    }
    // multi may go without a VALUE, which stores an empty list; the other types need one.
    if (rest.size() < 2 || (rest.size() < 3 && typeName != "multi")) {
        return UsageError("set needs KEY, NAME and VALUE");
    }
    DWORD type = 0;
    std::string data, error;
    // Built before OpenKey, which would create the key: a bad VALUE thus leaves no new empty key
    // behind.
    if (!BuildValue(typeName, std::vector<std::string>(rest.begin() + 2, rest.end()), type, data,
                    error)) {
        return UsageError(error);
    }
    HKEY key = nullptr;
    if (!OpenKey(rest[0], true, key, error)) {
        return Fail(error);
    }
    const std::string name = ValueNameArgument(rest[1]);
    const LONG rc =
        RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        return Fail("cannot write \"" + name + "\" of " + rest[0] + ": " +
                    platform::RegistryErrorText(rc));
    }
    return 0;
}

// Stores a user's password as a crypt(3) hash, never in the clear. The password comes from
// standard input rather than the command line, where other users could read it.
int SetPassword(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        return UsageError("set-password needs KEY and USER (the password comes on standard input)");
    }
    std::string password;
    // Input that ends without a line sets eof and counts as the empty password; a read that fails
    // without eof is an error.
    if (!std::getline(std::cin, password) && !std::cin.eof()) {
        return Fail("cannot read the password from standard input");
    }
    // getline removes only the line feed, so input with CR LF line ends would otherwise leave a CR
    // in the password and change its hash.
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    std::string stored;
    if (!password.empty()) {
        const CString hash = platform::HashPassword(password);
        // An empty result means hashing failed. It must not go on, because an empty stored text is
        // how the empty password is written.
        if (hash.IsEmpty()) {
            return Fail("cannot hash this password");
        }
        stored = hash.Str();
    }
    // User names are looked up lower-cased (A to Z only).
    std::string user = args[1];
    for (char& c : user) {
        c = platform::LowerAscii(c);
    }
    std::string error;
    HKEY key = nullptr;
    if (!OpenKey(args[0], true, key, error)) {
        return Fail(error);
    }
    const LONG rc =
        RegSetValueExA(key, user.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(stored.c_str()),
                       static_cast<DWORD>(stored.size() + 1));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        return Fail("cannot write the password of \"" + user +
                    "\": " + platform::RegistryErrorText(rc));
    }
    return 0;
}

int Delete(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        return UsageError("delete needs KEY and at most one NAME");
    }
    std::string error;
    // With a NAME only that value goes and the key stays; the key must exist, as OpenKey is told
    // not to create it. Without a NAME the whole tree goes.
    if (args.size() == 2) {
        HKEY key = nullptr;
        if (!OpenKey(args[0], false, key, error)) {
            return Fail(error);
        }
        const std::string name = ValueNameArgument(args[1]);
        const LONG rc = RegDeleteValueA(key, name.c_str());
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) {
            return Fail("cannot delete \"" + name + "\" of " + args[0] + ": " +
                        platform::RegistryErrorText(rc));
        }
        return 0;
    }
    HKEY hive = nullptr;
    std::string path;
    if (!platform::SplitRegistryKeyName(args[0], hive, path)) {
        return Fail("bad key name \"" + args[0] + "\"");
    }
    // A name such as "HKLM" alone splits into a hive and an empty path.
    if (path.empty()) {
        return Fail("a root key cannot be deleted");
    }
    const LONG rc = platform::DeleteRegistryTree(hive, path.c_str());
    if (rc != ERROR_SUCCESS) {
        return Fail("cannot delete " + args[0] + ": " + platform::RegistryErrorText(rc));
    }
    return 0;
}

// Used for comparing key names, which the registry treats without regard to case. It works on its
// own copy, so the caller's text is unchanged.
std::string LowerText(std::string text) {
    for (char& c : text) {
        c = platform::LowerAscii(c);
    }
    return text;
}

// TRUE for HKEY_LOCAL_MACHINE\<ConfigurationKey> and every key below it.
bool BelowConfiguration(const std::string& keyName) {
    HKEY hive = nullptr;
    std::string path;
    if (!platform::SplitRegistryKeyName(keyName, hive, path) || hive != HKEY_LOCAL_MACHINE) {
        return false;
    }
    const std::string root = LowerText(ConfigurationKey);
    path = LowerText(path);
    // The character after the prefix decides: with a root of "a\b", both "a\b" and "a\b\c" match,
    // but "a\bc" does not. It is read only when path is longer than root, since a shorter path
    // fails the comparison and an equal one passes the size test.
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '\\');
}

// Raises the change counter, as a save by the program does, so a running server reloads. The
// value must rise even when the last one was written within this second.
void SignalConfigurationChange() {
    const LONG rc =
        RaiseChangeCounterValue(HKEY_LOCAL_MACHINE, ConfigurationKey, ChangeCounterValue);
    // Other failures are only printed: the command's write is already done, so its exit status
    // stays 0.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {  // no configuration: nothing to tell
        std::cerr << "portolan-reg: cannot raise the change counter: "
                  << platform::RegistryErrorText(rc) << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Options come before the command, so that a VALUE may look like one.
    size_t next = 0;
    bool bSignal = true;
    // Stops at the first word that does not begin with "--"; from there on everything belongs to
    // the command.
    while (next < args.size() && args[next].compare(0, 2, "--") == 0) {
        const std::string& option = args[next];
        if (option == "--help") {
            PrintUsage(std::cout);
            return 0;
        }
        if (option == "--registry" || option.compare(0, 11, "--registry=") == 0) {
            // Accepts the path as the next word or after "=", where 11 is the length of
            // "--registry=". A missing word gives an empty path and so the same usage error as
            // "--registry=".
            std::string path = option == "--registry"
                                   ? (next + 1 < args.size() ? args[++next] : std::string())
                                   : option.substr(11);
            if (path.empty()) {
                return UsageError("--registry needs a database path");
            }
            platform::SetRegistryPath(path);
            ++next;
            continue;
        }
        if (option == "--stdio") {
            // Has to be the last word, so --registry must come before it to have an effect.
            if (next + 1 != args.size()) {
                return UsageError("--stdio takes no command");
            }
            return platform::ServeRegistryRequests(0, 1);
        }
        if (option == "--no-signal") {
            bSignal = false;
            ++next;
            continue;
        }
        return UsageError("unknown option " + option);
    }
    if (next >= args.size()) {
        return UsageError("no command given");
    }
    const std::string command = args[next];
    const std::vector<std::string> rest(args.begin() + static_cast<long>(next) + 1, args.end());
    static const struct {
        const char* name;
        int (*run)(const std::vector<std::string>&);
        // Main records that first argument itself after success. import is marked false because
        // its argument is a file and its keys stand inside it.
        bool bWrites;  // its first argument is a key it writes
    } kCommands[] = {
        {"import", Import, false}, {"export", Export, false}, {"get", Get, false},
        {"set", Set, true},        {"delete", Delete, true},  {"set-password", SetPassword, true},
    };
    for (const auto& entry : kCommands) {
        if (command == entry.name) {
            const int nResult = entry.run(rest);
            if (nResult == 0 && entry.bWrites && !rest.empty()) {
                g_writtenKeys.push_back(rest[0]);  // import recorded its own keys
            }
            // Looks at all recorded keys but signals once, however many lie below the
            // configuration. After a failed command the list is empty, so nothing is raised.
            if (bSignal &&
                std::any_of(g_writtenKeys.begin(), g_writtenKeys.end(), BelowConfiguration)) {
                SignalConfigurationChange();
            }
            return nResult;
        }
    }
    if (command == "help") {
        PrintUsage(std::cout);
        return 0;
    }
    return UsageError("unknown command " + command);
}
