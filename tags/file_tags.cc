#include "tags/file_tags.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>

#include "base/text_buffer.h"
#include "base/wildcard.h"
#include "fibers/parking_sleep.h"
#include "http/rule_file_cache.h"
#include "platform/ascii.h"
#include "platform/file.h"
#include "tags/file_description_tags.h"
#include "tags/module_registrars.h"
#include "templates/budget.h"
#include "templates/parsed_template.h"
#include "templates/reference_values.h"
#include "templates/tag_arguments.h"
#include "templates/tag_names.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"

namespace templates {
namespace {

constexpr DWORD kAppendRetryMs = 100;
constexpr int kAppendTries = 100;  // 10 s in all
constexpr size_t kMaxListedEntries = 100000;

LPCSTR LastComponent(LPCSTR path) {
    LPCSTR pName = path;
    for (LPCSTR p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') {
            pName = p + 1;
        }
    }
    return pName;
}

// True when none of the paths names a rule file.
bool NoRuleFile(std::initializer_list<LPCSTR> paths) {
    return std::none_of(paths.begin(), paths.end(), [](LPCSTR p) { return IsRuleFilePath(p); });
}

// Joins the fields of an append tag (argv[1] on) with sep, each through clean, and ends a
// non-empty record with CR LF.
CString BuildRecord(LPCSTR* argv, int n, char sep, CString (*clean)(LPCSTR)) {
    CString record;
    for (int i = 1; i < n; ++i) {
        if (i > 1) {
            record += sep;
        }
        record += clean(argv[i]);
    }
    if (!record.IsEmpty()) {
        record += "\r\n";
    }
    return record;
}

class IncludeFileTag : public CTemplateValue {
  public:
    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) override {
        if (CountArguments(argv) < 1 || IsRuleFilePath(argv[0])) {
            return;
        }
        std::string bytes;
        const auto admit = [](ULONGLONG nSize) {
            ChargeOutput(static_cast<int64_t>(std::min<ULONGLONG>(nSize, INT64_MAX)));
            return true;
        };
        if (platform::ReadRegularFile(argv[0], admit, &bytes)) {
            pOut->Append(bytes.data(), static_cast<int>(bytes.size()));
        }
    }
};

class AppendTextTag : public CTemplateValue {
  public:
    void Emit(CVariableScope*, CTextBuffer*, LPCSTR* argv, int) override {
        if (CountArguments(argv) >= 2) {
            AppendTextToFile(argv[0], argv[1]);
        }
    }
};

// appendcsv and appendtabbed: one record of the fields after the file name.
class AppendRecordTag : public CTemplateValue {
  public:
    AppendRecordTag(char sep, CString (*clean)(LPCSTR)) : m_sep(sep), m_clean(clean) {}
    void Emit(CVariableScope*, CTextBuffer*, LPCSTR* argv, int) override {
        const int n = CountArguments(argv);
        if (n >= 1) {
            AppendTextToFile(argv[0], BuildRecord(argv, n, m_sep, m_clean));
        }
    }

  private:
    const char m_sep;
    CString (*const m_clean)(LPCSTR);
};

// deletefile, makedir, removedir: one call on one path.
class PathCallTag : public CTemplateValue {
  public:
    explicit PathCallTag(BOOL (*call)(LPCSTR)) : m_call(call) {}
    void Emit(CVariableScope*, CTextBuffer*, LPCSTR* argv, int) override {
        if (CountArguments(argv) >= 1 && NoRuleFile({argv[0]})) {
            m_call(argv[0]);
        }
    }

  private:
    BOOL (*const m_call)(LPCSTR);
};

BOOL MakeDirectory(LPCSTR path) {
    return CreateDirectoryA(path, nullptr);
}

class MoveFileTag : public CTemplateValue {
  public:
    void Emit(CVariableScope*, CTextBuffer*, LPCSTR* argv, int) override {
        if (CountArguments(argv) >= 2 && NoRuleFile({argv[0], argv[1]})) {
            MoveFileA(argv[0], argv[1]);
        }
    }
};

class CopyFileTag : public CTemplateValue {
  public:
    void Emit(CVariableScope*, CTextBuffer*, LPCSTR* argv, int) override {
        const int n = CountArguments(argv);
        if (n >= 2 && NoRuleFile({argv[0], argv[1]})) {
            CopyFileA(argv[0], argv[1], n >= 3 ? FALSE : TRUE);
        }
    }
};

class FileExtTag : public CTemplateValue {
  public:
    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) override {
        if (CountArguments(argv) < 1) {
            return;
        }
        LPCSTR pDot = std::strrchr(argv[0], '.');
        if (pDot != nullptr) {
            pOut->Append(pDot + 1);
        }
    }
};

// The bit of each exclusion letter.
DWORD ExclusionSet(LPCSTR letters) {
    if (letters == nullptr) {
        return FILE_ATTRIBUTE_DIRECTORY;
    }
    DWORD dwSet = 0;
    for (LPCSTR p = letters; *p; ++p) {
        switch (platform::LowerAscii(*p)) {
            case 'd':
                dwSet |= FILE_ATTRIBUTE_DIRECTORY;
                break;
            case 'h':
                dwSet |= FILE_ATTRIBUTE_HIDDEN;
                break;
            case 's':
                dwSet |= 0x04;  // system: no entry has it here
                break;
            case 't':
                dwSet |= 0x100;  // temporary: likewise
                break;
            default:
                break;
        }
    }
    return dwSet;
}

// The entry a listing is at: what its variables show. A variable of the entry notes here when
// its scope drops it (a body replaced or removed it), so the listing knows the scope no longer
// holds just its own variables.
struct ListedEntry {
    const platform::DirectoryEntry* pEntry = nullptr;
    const CString* pDirectory = nullptr;
    std::string fullPath;  // reused from entry to entry
    bool bDropped = false;
};

// What every variable of an entry does when its scope drops it.
class EntryValue : public CTemplateValue {
  public:
    explicit EntryValue(ListedEntry* pAt) : m_pAt(pAt) {}
    ~EntryValue() override { m_pAt->bDropped = true; }
    EntryValue(const EntryValue&) = delete;
    EntryValue& operator=(const EntryValue&) = delete;

  protected:
    ListedEntry* const m_pAt;
};

// One variable of a listing: the field of the entry the listing is at, read when the body shows
// it. The birth time is looked up only then (one more call per entry).
class EntryFieldValue : public EntryValue {
  public:
    enum class Field {
        kDirPath,
        kShortName,
        kFileName,
        kFullPath,
        kSize,
        kAttributes,
        kCreated,
        kModified,
        kAccessed
    };

    EntryFieldValue(ListedEntry* pAt, Field field) : EntryValue(pAt), m_field(field) {}

    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) override {
        const platform::DirectoryEntry& entry = *m_pAt->pEntry;
        switch (m_field) {
            case Field::kDirPath:
                pOut->Append(m_pAt->pDirectory->GetString(), m_pAt->pDirectory->GetLength());
                return;
            case Field::kShortName:
                return;  // there are no short names
            case Field::kFileName:
                return AppendText(pOut, entry.strName);
            case Field::kFullPath:
                return AppendText(pOut, m_pAt->fullPath);
            case Field::kSize:
                return AppendDecimal(pOut, static_cast<LONGLONG>(entry.nSize));
            case Field::kAttributes:
                return AppendDecimal(pOut, entry.dwAttributes);
            case Field::kCreated:
                return AppendDecimal(
                    pOut, platform::EntryBirthTime(m_pAt->fullPath.c_str(), entry.nModified));
            case Field::kModified:
                return AppendDecimal(pOut, entry.nModified);
            case Field::kAccessed:
                return AppendDecimal(pOut, entry.nAccessed);
        }
    }
    CString GetText() override {
        CTextBuffer text(64);
        Emit(nullptr, &text, nullptr, 0);
        return text;
    }

  private:
    static void AppendText(CTextBuffer* pOut, const std::string& text) {
        pOut->Append(text.data(), static_cast<int>(text.size()));
    }
    static void AppendDecimal(CTextBuffer* pOut, LONGLONG n) {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, n);
        pOut->Append(digits, static_cast<int>(result.ptr - digits));
    }

    const Field m_field;
};

// A flag of the entry the listing is at: the flag text when its attribute bit is set.
class EntryFlagValue : public EntryValue {
  public:
    EntryFlagValue(ListedEntry* pAt, DWORD dwBit) : EntryValue(pAt), m_dwBit(dwBit) {}

    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) override {
        if ((m_pAt->pEntry->dwAttributes & m_dwBit) != 0) {
            pOut->Append(names::kFlagText);
        }
    }
    CString GetText() override {
        return (m_pAt->pEntry->dwAttributes & m_dwBit) != 0 ? names::kFlagText : "";
    }

  private:
    const DWORD m_dwBit;
};

// The entries of a listing that match its pattern and exclusions, in the order it shows them.
bool ReadListedEntries(const CString& strDirectory, const CString& strPattern, DWORD dwExcluded,
                       CFindDataList* pList) {
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::ListDirectory(strDirectory, kMaxListedEntries, &entries, false)) {
        return false;
    }
    const bool bEveryName = strPattern == "*";
    for (auto& entry : entries) {
        if ((entry.dwAttributes & dwExcluded) != 0 ||
            IsRuleFileOrBackupName(entry.strName.c_str()) ||
            (!bEveryName && !MatchWildcard(platform::Lowered(entry.strName.c_str()), strPattern))) {
            continue;
        }
        pList->Add(std::move(entry));
    }
    pList->SortByName();
    return true;
}

class ListDirTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) override {
        const int n = CountArguments(argv);
        if (n < 2) {
            return;
        }
        const DWORD dwExcluded = ExclusionSet(n >= 3 ? argv[2] : nullptr);
        const CString strDirectory = DirectoryPart(argv[0]);
        CString strPattern = platform::Lowered(LastComponent(argv[0]));
        if (strPattern == "*.*") {
            strPattern = "*";
        }
        CFindDataList list;
        if (!ReadListedEntries(strDirectory, strPattern, dwExcluded, &list)) {
            return;
        }
        // The description files are read once for the whole listing.
        CVariableScope listing(pScope);
        listing.SetValue(kDescriptionMemoName, NewDescriptionMemo());
        // Each entry is expanded in a scope of its own variables, which read the entry the
        // listing is at: one scope serves entry after entry while it holds just those values
        // (a body that defines a name in it, or replaces or removes one, gets a fresh one for
        // the next). The body is parsed once.
        ListedEntry at;
        at.pDirectory = &strDirectory;
        std::unique_ptr<CVariableScope> pLocal;
        int nBound = 0;
        const std::shared_ptr<const ParsedTemplate> pBody =
            ParsedTemplateFor(argv[1], static_cast<int>(std::strlen(argv[1])));
        for (const auto& entry : list.Entries()) {
            ChargeLoopPass();
            at.pEntry = &entry;
            at.fullPath.assign(strDirectory.GetString(),
                               static_cast<size_t>(strDirectory.GetLength()));
            at.fullPath += entry.strName;
            if (pLocal == nullptr || at.bDropped || pLocal->m_Table.GetCount() != nBound) {
                pLocal.reset();  // its values note their drop: at is fresh from here on
                at.bDropped = false;
                pLocal = std::make_unique<CVariableScope>(&listing);
                nBound = Bind(pLocal.get(), &at);
            }
            pLocal->Expand(pOut, *pBody);
        }
    }

  private:
    // Binds the entry's variables; returns how many.
    static int Bind(CVariableScope* pLocal, ListedEntry* pAt) {
        using Field = EntryFieldValue::Field;
        // A flag where dwBit is set, else the field.
        static constexpr struct {
            LPCSTR name;
            Field field;
            DWORD dwBit;
        } kVariables[] = {
            {names::kDirPath, Field::kDirPath, 0},
            {names::kIsDir, {}, FILE_ATTRIBUTE_DIRECTORY},
            {names::kIsSystem, {}, 0x04},
            {names::kIsHidden, {}, FILE_ATTRIBUTE_HIDDEN},
            {names::kIsTemporary, {}, 0x100},
            {names::kShortName, Field::kShortName, 0},
            {names::kFileName, Field::kFileName, 0},
            {names::kFileSize, Field::kSize, 0},
            {names::kFileAttributes, Field::kAttributes, 0},
            {names::kCreated, Field::kCreated, 0},
            {names::kModified, Field::kModified, 0},
            {names::kAccessed, Field::kAccessed, 0},
            {names::kFullPath, Field::kFullPath, 0},
        };
        for (const auto& variable : kVariables) {
            pLocal->SetValue(variable.name, variable.dwBit != 0
                                                ? static_cast<CTemplateValue*>(
                                                      new EntryFlagValue(pAt, variable.dwBit))
                                                : new EntryFieldValue(pAt, variable.field));
        }
        pAt->bDropped = false;
        return static_cast<int>(std::size(kVariables));
    }
};

}  // namespace

bool IsRuleFilePath(LPCSTR path) {
    return path != nullptr && IsRuleFileOrBackupName(LastComponent(path));
}

CString DirectoryPart(LPCSTR path) {
    const LPCSTR pName = LastComponent(path);
    return CString(path, static_cast<int>(pName - path));
}

}  // namespace templates

int AppendTextToFile(LPCSTR path, LPCSTR text) {
    if (path == nullptr || text == nullptr || templates::IsRuleFilePath(path)) {
        return 0;
    }
    const size_t nBytes = std::strlen(text);
    for (int nTry = 0; nTry < templates::kAppendTries; ++nTry) {
        switch (platform::AppendRecord(path, text, nBytes)) {
            case platform::AppendResult::kWritten:
                return 1;
            case platform::AppendResult::kFailed:
                return 0;
            case platform::AppendResult::kBusy:
                if (!core::ParkingSleep(templates::kAppendRetryMs)) {
                    return 0;
                }
                break;
        }
    }
    return 0;
}

CString QuoteCsvField(LPCSTR field) {
    if (std::strpbrk(field, ",\"\r\n") == nullptr) {
        return CString(field);
    }
    CString quoted("\"");
    for (LPCSTR p = field; *p; ++p) {
        if (*p == '"') {
            quoted += '"';
        }
        quoted += *p;
    }
    quoted += '"';
    return quoted;
}

CString CleanTabField(LPCSTR field) {
    CString clean(field);
    for (int i = 0; i < clean.GetLength(); ++i) {
        const char c = clean[i];
        if (c == '\t' || c == '\r' || c == '\n') {
            clean.SetAt(i, ' ');
        }
    }
    return clean;
}

void CFindDataList::SortByName() {
    // Each name is lowered once, into one text; the order is found on those and the entries
    // are then moved once into it. Names equal without case keep byte order.
    std::string lowered;
    struct Key {
        size_t offset;
        size_t length;
        size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const std::string& name = m_entries[i].strName;
        keys.push_back(Key{lowered.size(), name.size(), i});
        for (const char c : name) {
            lowered += platform::LowerAscii(c);
        }
    }
    const auto view = [&lowered](const Key& key) {
        return std::string_view(lowered).substr(key.offset, key.length);
    };
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        const int order = view(a).compare(view(b));
        if (order != 0) {
            return order < 0;
        }
        return m_entries[a.index].strName < m_entries[b.index].strName;
    });
    std::vector<platform::DirectoryEntry> sorted;
    sorted.reserve(m_entries.size());
    for (const Key& key : keys) {
        sorted.push_back(std::move(m_entries[key.index]));
    }
    m_entries = std::move(sorted);
}

void RegisterFileTags(CVariableScope* pHandlers) {
    namespace names = templates::names;
    using namespace templates;
    pHandlers->SetValue(names::kInclude, new IncludeFileTag);
    pHandlers->SetValue(names::kAppendText, new AppendTextTag);
    pHandlers->SetValue(names::kAppendCsv, new AppendRecordTag(',', QuoteCsvField));
    pHandlers->SetValue(names::kAppendTabbed, new AppendRecordTag('\t', CleanTabField));
    pHandlers->SetValue(names::kDeleteFile, new PathCallTag(DeleteFileA));
    pHandlers->SetValue(names::kMakeDir, new PathCallTag(MakeDirectory));
    pHandlers->SetValue(names::kRemoveDir, new PathCallTag(RemoveDirectoryA));
    pHandlers->SetValue(names::kMoveFile, new MoveFileTag);
    pHandlers->SetValue(names::kRenameFile, new MoveFileTag);
    pHandlers->SetValue(names::kCopyFile, new CopyFileTag);
    pHandlers->SetValue(names::kFileExt, new FileExtTag);
    pHandlers->SetValue(names::kListDir, new ListDirTag);
    pHandlers->SetValue(names::kListDirMode, new CStringPtrValue(names::kModeSecondLiteral));
}
