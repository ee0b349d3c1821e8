/*
 * Reads and changes text files of [section] headers and name=value entries behind the Win32
 * profile calls. A lookup or a write opens the file, takes an flock on it, reads the whole text
 * and parses it into a Profile of classified lines; nothing is cached between calls. Lookups
 * search that Profile and copy their result out before it is destroyed. A write holds one
 * exclusive lock from the read to the rewrite, so writers that use these calls do not lose each
 * other's changes. Comments and blank lines stay in the line list, so a rewrite puts them back.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"
#include "platform/errno_codes.h"

namespace {

// ---- text helpers ---------------------------------------------------------------------------

bool IsBlank(char ch) {
    return ch == ' ' || ch == '\t';
}

// The result is a view into the caller's text and lives no longer than that. A '\r' is dropped at
// the end only, where it can be left over from a line end.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

bool HasAny(std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
}

// ---- the parsed file ------------------------------------------------------------------------

enum class LineKind { kOther, kSection, kEntry };

// Name and Value work out views into text on each call, so a result is valid only while this line
// stays unchanged and in place. kind must come from Classify or agree with it, since both methods
// rely on it.
struct Line {
    std::string text;  // without its line end
    LineKind kind = LineKind::kOther;
    std::string_view Name() const;   // section or key name, trimmed
    std::string_view Value() const;  // entry value, trimmed and unquoted
};

std::string_view Line::Name() const {
    std::string_view s = Trim(text);
    if (kind == LineKind::kSection) {
        // Classify gives kSection only to text whose first non-blank character is '[', so there is
        // a character to drop. A header without ']' is named by the rest of its line; "[ a ] x" is
        // named "a".
        s.remove_prefix(1);
        size_t end = s.find(']');
        return Trim(end == std::string_view::npos ? s : s.substr(0, end));
    }
    return Trim(s.substr(0, s.find('=')));
}

std::string_view Line::Value() const {
    std::string_view s = Trim(text);
    // Splits at the first '=', so "a=b=c" has the value "b=c". An entry has a '=' by its
    // classification.
    s = Trim(s.substr(s.find('=') + 1));
    // One pair of equal quotes is removed after the trim, so blanks inside the quotes survive. The
    // size check keeps a single quote character from matching itself as both ends.
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
        s = s.substr(1, s.size() - 2);
    }
    return s;
}

// The order of the tests decides mixed cases: "[a=b]" is a section and ";a=1" a comment, though
// both contain a '='. Text without '=' that is no header is kOther, which lookups pass over.
LineKind Classify(std::string_view text) {
    std::string_view s = Trim(text);
    if (!s.empty() && s.front() == '[') {
        return LineKind::kSection;
    }
    if (!s.empty() && s.front() == ';') {
        return LineKind::kOther;
    }
    return s.find('=') != std::string_view::npos ? LineKind::kEntry : LineKind::kOther;
}

// The file as a list of lines in their order. A section has no object of its own: it is the index
// of its header, and it runs up to the next header. Inserting or erasing lines makes earlier
// indexes and views stale.
struct Profile {
    std::vector<Line> lines;
    std::string lineEnd = "\n";

    // Text ending in a newline gives no extra empty line, and a last line without one still
    // counts. For "a=1\r\nb=2" that is two lines, with lineEnd "\r\n".
    void Parse(const std::string& data) {
        size_t pos = 0;
        bool bFirst = true;
        while (pos < data.size()) {
            size_t end = data.find('\n', pos);
            bool bHasEnd = end != std::string::npos;
            if (!bHasEnd) {
                end = data.size();
            }
            std::string text = data.substr(pos, end - pos);
            bool bCr = !text.empty() && text.back() == '\r';
            if (bCr) {
                text.pop_back();
            }
            // The first line end found decides for the whole file. Without one, lineEnd keeps its
            // default "\n".
            if (bFirst && bHasEnd) {
                lineEnd = bCr ? "\r\n" : "\n";
                bFirst = false;
            }
            Line line;
            line.kind = Classify(text);
            line.text = std::move(text);
            lines.push_back(std::move(line));
            pos = end + 1;
        }
    }

    // Each line gets the same end, the last one included, so a rewrite evens out mixed line ends
    // and adds a missing final one.
    std::string Serialise() const {
        std::string out;
        for (const Line& line : lines) {
            out += line.text;
            out += lineEnd;
        }
        return out;
    }

    // Index of the first line of the section's header, or npos.
    size_t FindSection(std::string_view name) const {
        // The first header of that name wins, compared without regard to ASCII case; lookups do
        // not see later sections of the same name.
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].kind == LineKind::kSection &&
                platform::EqualsNoCaseAscii(lines[i].Name(), name)) {
                return i;
            }
        }
        return std::string::npos;
    }

    // One past the section's last line.
    size_t SectionEnd(size_t header) const {
        // Starts behind the header, which would otherwise end the search at once. For the lines
        // "[a]", "x=1", "[b]" the end of section 0 is 2; for the last section it is lines.size().
        size_t i = header + 1;
        while (i < lines.size() && lines[i].kind != LineKind::kSection) {
            ++i;
        }
        return i;
    }

    // Searches this one section, and the first of several equal keys wins. The key must come
    // trimmed, because Name() is trimmed and the comparison does not skip blanks.
    size_t FindKey(size_t header, std::string_view key) const {
        size_t end = SectionEnd(header);
        for (size_t i = header + 1; i < end; ++i) {
            if (lines[i].kind == LineKind::kEntry &&
                platform::EqualsNoCaseAscii(lines[i].Name(), key)) {
                return i;
            }
        }
        return std::string::npos;
    }
};

// ---- file access ----------------------------------------------------------------------------

// An open profile file holding its flock until it goes.
class LockedFile {
  public:
    ~LockedFile() {
        if (m_fd >= 0) {
            ::close(m_fd);  // releases the lock
        }
    }
    // Opens for reading (shared lock) or for writing (exclusive lock, created when bCreate).
    // With pfnPause a lock held by another is waited for by pausing between tries.
    bool Open(LPCSTR pszPath, bool bWrite, bool bCreate, platform::FileLockPause pfnPause) {
        // A writer opens for reading too, as it parses the old text through the same descriptor.
        // There is no O_TRUNC, because that would empty the file before the lock is held.
        int flags = (bWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | (bCreate ? O_CREAT : 0);
        do {
            m_fd = ::open(pszPath, flags, 0666);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd < 0) {
            return false;
        }
        const int nMode = bWrite ? LOCK_EX : LOCK_SH;
        for (;;) {
            // With pfnPause the lock is only tried, so the wait happens in the callback, which
            // ends it by returning false. Without pfnPause, flock itself blocks until the lock is
            // free.
            if (::flock(m_fd, pfnPause != nullptr ? nMode | LOCK_NB : nMode) == 0) {
                return true;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EWOULDBLOCK || pfnPause == nullptr || !pfnPause()) {
                return false;  // errno says why (EWOULDBLOCK: the caller gave up)
            }
        }
    }
    // Reads by explicit offset until pread returns 0, so short reads are harmless and the
    // descriptor's position does not matter. After a failure *pData may hold a first part of the
    // file.
    bool ReadAll(std::string* pData) const {
        pData->clear();
        char buffer[8192];
        off_t offset = 0;
        for (;;) {
            ssize_t n = ::pread(m_fd, buffer, sizeof(buffer), offset);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return false;
            }
            if (n == 0) {
                return true;
            }
            pData->append(buffer, static_cast<size_t>(n));
            offset += n;
        }
    }
    // Writes over the same file instead of renaming a new one into place, so the lock stays on the
    // file that others open by this path. Short writes continue at done. The ftruncate comes last
    // and cuts off what a longer old text leaves: after 60 new bytes over 100 old ones, bytes 60
    // to 99.
    bool Replace(const std::string& data) const {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n =
                ::pwrite(m_fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return ::ftruncate(m_fd, static_cast<off_t>(data.size())) == 0;
    }

  private:
    int m_fd = -1;
};

// Loads a profile for reading; a missing or unreadable file reads as empty.
bool LoadForReading(LPCSTR pszPath, Profile* pProfile, platform::FileLockPause pfnPause) {
    // On failure the profile is left without lines, so GetPrivateProfileStringA can go on to build
    // an empty list from it.
    if (pszPath == nullptr) {
        return false;
    }
    LockedFile file;
    std::string data;
    if (!file.Open(pszPath, false, false, pfnPause) || !file.ReadAll(&data)) {
        return false;
    }
    pProfile->Parse(data);
    return true;
}

// Copies text into the caller's buffer, cut to nSize - 1; returns the characters copied.
DWORD CopyOut(std::string_view text, LPSTR pBuffer, DWORD nSize) {
    // nSize must be at least 1, or nSize - 1 would wrap around; the caller checks this. "hello"
    // with nSize 4 gives "hel", the result 3 and ERROR_MORE_DATA, while "abc" just fits.
    size_t n = text.size() < nSize - 1 ? text.size() : nSize - 1;
    memcpy(pBuffer, text.data(), n);
    pBuffer[n] = '\0';
    SetLastError(n < text.size() ? ERROR_MORE_DATA : ERROR_SUCCESS);
    return static_cast<DWORD>(n);
}

// Copies names as a double-NUL-terminated list; a list that does not fit ends in two NULs
// and gives nSize - 2.
DWORD CopyList(const std::vector<std::string_view>& names, LPSTR pBuffer, DWORD nSize) {
    if (nSize < 2) {
        pBuffer[0] = '\0';
        return 0;
    }
    size_t pos = 0;
    for (std::string_view name : names) {
        if (pos + name.size() + 2 > nSize) {
            size_t room = nSize - 2 - pos;
            memcpy(pBuffer + pos, name.data(), room);
            pBuffer[nSize - 2] = '\0';
            pBuffer[nSize - 1] = '\0';
            SetLastError(ERROR_MORE_DATA);
            return nSize - 2;
        }
        memcpy(pBuffer + pos, name.data(), name.size());
        pos += name.size();
        pBuffer[pos++] = '\0';
    }
    // The result counts each name's NUL but not this closing one: "ab" and "c" in a large enough
    // buffer give 5.
    pBuffer[pos] = '\0';
    if (pos == 0) {
        pBuffer[1] = '\0';  // an empty list is two NULs too
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(pos);
}

// *pValue points into the profile's lines, so the profile must outlive it. It is left alone when
// the section or the key is missing.
bool FindValue(const Profile& profile, LPCSTR pszSection, LPCSTR pszKey, std::string_view* pValue) {
    size_t header = profile.FindSection(pszSection);
    if (header == std::string::npos) {
        return false;
    }
    size_t line = profile.FindKey(header, Trim(pszKey));
    if (line == std::string::npos) {
        return false;
    }
    *pValue = profile.lines[line].Value();
    return true;
}

// A line break would split the header in two, and a ']' would end the name early: "a]b" would be
// read back as "a".
bool IsValidSection(std::string_view s) {
    return !HasAny(s, std::string_view("\r\n]", 3));
}

// A '=' would move the split between name and value, and a leading '[' or ';' would make Classify
// see a header or a comment. The first character is tested after trimming because ApplyWrite
// stores the trimmed key.
bool IsValidKey(std::string_view s) {
    std::string_view t = Trim(s);
    return !HasAny(s, std::string_view("\r\n=", 3)) &&
           (t.empty() || (t.front() != '[' && t.front() != ';'));
}

// A line break would turn the rest of the value into lines of its own, even into a new section
// header.
bool IsValidValue(std::string_view s) {
    return !HasAny(s, std::string_view("\r\n", 2));
}

// Applies one write to the parsed profile; returns whether anything changed.
bool ApplyWrite(Profile* profile, LPCSTR pszSection, LPCSTR pszKey, LPCSTR pszValue) {
    std::vector<Line>& lines = profile->lines;
    size_t header = profile->FindSection(pszSection);
    if (pszKey == nullptr) {  // delete every section of that name
        bool bChanged = false;
        while (header != std::string::npos) {
            // Erases the header with all its lines, comments included. Indexes behind it shift, so
            // the next search starts again from the top.
            lines.erase(lines.begin() + static_cast<long>(header),
                        lines.begin() + static_cast<long>(profile->SectionEnd(header)));
            bChanged = true;
            header = profile->FindSection(pszSection);
        }
        return bChanged;
    }
    std::string_view key = Trim(pszKey);
    if (pszValue == nullptr) {  // delete the key
        if (header == std::string::npos) {
            return false;
        }
        size_t line = profile->FindKey(header, key);
        if (line == std::string::npos) {
            return false;
        }
        lines.erase(lines.begin() + static_cast<long>(line));
        return true;
    }
    Line entry;
    entry.kind = LineKind::kEntry;
    // The value is stored as given, but reading trims and unquotes it. A caller who wants to keep
    // outer blanks must therefore pass the value in quotes.
    entry.text = std::string(key) + "=" + pszValue;
    if (header == std::string::npos) {
        Line section;
        section.kind = LineKind::kSection;
        section.text = std::string("[") + pszSection + "]";
        lines.push_back(std::move(section));
        lines.push_back(std::move(entry));
        return true;
    }
    size_t line = profile->FindKey(header, key);
    if (line != std::string::npos) {
        // Compares the whole text, not just the value: "x = 1" is rewritten as "x=1". For
        // identical text, false spares the caller the rewrite.
        if (lines[line].text == entry.text) {
            return false;
        }
        lines[line] = std::move(entry);
        return true;
    }
    // After the section's last entry, so blank lines and comments before the next section stay
    // where they were.
    size_t at = header + 1;
    // With the header at 3, entries at 4 and 5, a blank line at 6 and the next header at 7, at
    // becomes 6 and the new entry goes before the blank line. In a section without entries it goes
    // right below the header.
    for (size_t i = header + 1; i < profile->SectionEnd(header); ++i) {
        if (lines[i].kind == LineKind::kEntry) {
            at = i + 1;
        }
    }
    lines.insert(lines.begin() + static_cast<long>(at), std::move(entry));
    return true;
}

}  // namespace

// A null section lists the section names and a null key lists the section's keys, both in file
// order with duplicates repeated. Otherwise the value is copied, or the default when file, section
// or key is missing.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName,
                               platform::FileLockPause pfnPause) {
    if (lpReturnedString == nullptr || nSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Profile profile;
    bool bLoaded = LoadForReading(lpFileName, &profile, pfnPause);
    if (lpAppName == nullptr || lpKeyName == nullptr) {
        std::vector<std::string_view> names;
        size_t header = lpAppName != nullptr ? profile.FindSection(lpAppName) : 0;
        if (lpAppName == nullptr) {
            for (const Line& line : profile.lines) {
                if (line.kind == LineKind::kSection) {
                    names.push_back(line.Name());
                }
            }
        } else if (header != std::string::npos) {
            size_t end = profile.SectionEnd(header);
            for (size_t i = header + 1; i < end; ++i) {
                if (profile.lines[i].kind == LineKind::kEntry) {
                    names.push_back(profile.lines[i].Name());
                }
            }
        }
        return CopyList(names, lpReturnedString, nSize);
    }
    std::string_view value;
    if (bLoaded && FindValue(profile, lpAppName, lpKeyName, &value)) {
        return CopyOut(value, lpReturnedString, nSize);
    }
    std::string_view fallback = lpDefault != nullptr ? lpDefault : "";
    // Only trailing blanks of the default are dropped: "  x  " becomes "  x".
    while (!fallback.empty() && IsBlank(fallback.back())) {
        fallback.remove_suffix(1);
    }
    DWORD n = CopyOut(fallback, lpReturnedString, nSize);
    // Must follow CopyOut, which sets the last error itself. It lets a caller tell the default
    // from a stored value, even when the default was cut.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return n;
}

namespace platform {

// False means that no section was named or the file could not be read; a missing section is true
// with no entries. The pairs own copies of the text, since the profile ends with this call, and
// repeated keys are all kept in file order.
bool ReadProfileSection(LPCSTR pszFile, LPCSTR pszSection,
                        std::vector<std::pair<std::string, std::string>>* pEntries,
                        FileLockPause pfnPause) {
    pEntries->clear();
    Profile profile;
    if (pszSection == nullptr || !LoadForReading(pszFile, &profile, pfnPause)) {
        return false;
    }
    const size_t header = profile.FindSection(pszSection);
    if (header == std::string::npos) {
        return true;
    }
    const size_t end = profile.SectionEnd(header);
    for (size_t i = header + 1; i < end; ++i) {
        if (profile.lines[i].kind == LineKind::kEntry) {
            pEntries->emplace_back(profile.lines[i].Name(), profile.lines[i].Value());
        }
    }
    return true;
}

}  // namespace platform

// The default stands in only for a missing value; one without leading digits gives 0. "12abc"
// gives 12, "0x1F" gives 31 and "-5" gives 4294967291, the unsigned form of -5.
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName,
                           platform::FileLockPause pfnPause) {
    Profile profile;
    std::string_view value;
    if (lpAppName == nullptr || lpKeyName == nullptr ||
        !LoadForReading(lpFileName, &profile, pfnPause) ||
        !FindValue(profile, lpAppName, lpKeyName, &value)) {
        return static_cast<UINT>(nDefault);
    }
    std::string text(value);  // NUL-terminated for strtol
    const char* p = text.c_str();
    bool bNegative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    unsigned long long n = 0;
    for (; *p != '\0'; ++p) {
        const int digit = platform::DigitValue(*p, base);
        if (digit < 0) {
            break;
        }
        // Masking after each digit keeps n within 32 bits, so the next multiplication cannot
        // overflow 64 bits. Long numbers wrap: "4294967297" gives 1.
        n = (n * static_cast<unsigned>(base) + static_cast<unsigned>(digit)) & 0xFFFFFFFFull;
    }
    UINT result = static_cast<UINT>(n);
    return bNegative ? 0u - result : result;
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                LPCSTR lpFileName, platform::FileLockPause pfnPause) {
    if (lpAppName == nullptr && lpKeyName == nullptr && lpString == nullptr) {
        return TRUE;  // a flush: every write already went to the file
    }
    if (lpAppName == nullptr || lpFileName == nullptr || !IsValidSection(lpAppName) ||
        (lpKeyName != nullptr && !IsValidKey(lpKeyName)) ||
        (lpString != nullptr && !IsValidValue(lpString))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only storing a value may create the file; a deletion never leaves a new empty one behind.
    const bool bAdds = lpKeyName != nullptr && lpString != nullptr;
    LockedFile file;
    if (!file.Open(lpFileName, true, bAdds, pfnPause)) {
        if (!bAdds && errno == ENOENT) {
            return TRUE;  // nothing to delete
        }
        platform::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    std::string data;
    if (!file.ReadAll(&data)) {
        platform::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    Profile profile;
    profile.Parse(data);
    // Replace runs only when ApplyWrite reports a change, so a write without effect leaves the
    // file untouched. The lock taken by Open is still held here and goes when file is destroyed.
    if (ApplyWrite(&profile, lpAppName, lpKeyName, lpString) &&
        !file.Replace(profile.Serialise())) {
        platform::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
