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

// The entry a listing is at: what its variables show.
struct ListedEntry {
    const platform::DirectoryEntry* pEntry = nullptr;
    CString strFullPath;
};

// One variable of a listing: the field of the entry the listing is at, read when the body shows
// it. The birth time is looked up only then (one more call per entry).
class EntryFieldValue : public CTemplateValue {
  public:
    enum class Field { kFileName, kFullPath, kSize, kAttributes, kCreated, kModified, kAccessed };

    EntryFieldValue(const ListedEntry* pAt, Field field) : m_pAt(pAt), m_field(field) {}

    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) override {
        const platform::DirectoryEntry& entry = *m_pAt->pEntry;
        switch (m_field) {
            case Field::kFileName:
                pOut->Append(entry.strName.data(), static_cast<int>(entry.strName.size()));
                return;
            case Field::kFullPath:
                pOut->Append(m_pAt->strFullPath.GetString(), m_pAt->strFullPath.GetLength());
                return;
            case Field::kSize:
                return AppendDecimal(pOut, static_cast<LONGLONG>(entry.nSize));
            case Field::kAttributes:
                return AppendDecimal(pOut, entry.dwAttributes);
            case Field::kCreated:
                return AppendDecimal(pOut,
                                     platform::EntryBirthTime(m_pAt->strFullPath, entry.nModified));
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
    static void AppendDecimal(CTextBuffer* pOut, LONGLONG n) {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, n);
        pOut->Append(digits, static_cast<int>(result.ptr - digits));
    }

    const ListedEntry* m_pAt;
    Field m_field;
};

// A flag of the entry the listing is at: the flag text when its attribute bit is set.
class EntryFlagValue : public CTemplateValue {
  public:
    EntryFlagValue(const ListedEntry* pAt, DWORD dwBit) : m_pAt(pAt), m_dwBit(dwBit) {}

    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) override {
        if ((m_pAt->pEntry->dwAttributes & m_dwBit) != 0) {
            pOut->Append(names::kFlagText);
        }
    }
    CString GetText() override {
        return (m_pAt->pEntry->dwAttributes & m_dwBit) != 0 ? names::kFlagText : "";
    }

  private:
    const ListedEntry* m_pAt;
    DWORD m_dwBit;
};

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
        std::vector<platform::DirectoryEntry> entries;
        if (!platform::ListDirectory(strDirectory, kMaxListedEntries, &entries, false)) {
            return;
        }
        CFindDataList list;
        for (auto& entry : entries) {
            if ((entry.dwAttributes & dwExcluded) != 0 ||
                IsRuleFileOrBackupName(entry.strName.c_str()) ||
                !MatchWildcard(platform::Lowered(entry.strName.c_str()), strPattern)) {
                continue;
            }
            list.Add(std::move(entry));
        }
        list.SortByName();
        // The description files are read once for the whole listing.
        CVariableScope listing(pScope);
        listing.SetValue(kDescriptionMemoName, NewDescriptionMemo());
        // Each entry is expanded in a scope of its own variables, which read the entry the
        // listing is at: one scope serves entry after entry while it holds just those values
        // (a body that defines a name in it, or replaces one, gets a fresh one for the next).
        ListedEntry at;
        std::unique_ptr<CVariableScope> pLocal;
        std::vector<std::pair<LPCSTR, const CTemplateValue*>> bound;
        const int nBody = static_cast<int>(std::strlen(argv[1]));
        for (const auto& entry : list.Entries()) {
            ChargeLoopPass();
            at.pEntry = &entry;
            at.strFullPath = strDirectory;
            at.strFullPath.Append(entry.strName.data(), static_cast<int>(entry.strName.size()));
            if (pLocal == nullptr || !HoldsOnly(*pLocal, bound)) {
                pLocal = std::make_unique<CVariableScope>(&listing);
                Bind(pLocal.get(), &at, strDirectory, &bound);
            }
            pLocal->Expand(pOut, argv[1], nBody);
        }
    }

  private:
    static void Bind(CVariableScope* pLocal, const ListedEntry* pAt, const CString& strDirectory,
                     std::vector<std::pair<LPCSTR, const CTemplateValue*>>* pBound) {
        using Field = EntryFieldValue::Field;
        pBound->clear();
        const auto bind = [&](LPCSTR name, CTemplateValue* pValue) {
            pLocal->SetValue(name, pValue);
            pBound->emplace_back(name, pValue);
        };
        bind(names::kDirPath, new CStringRefValue(&strDirectory));
        bind(names::kIsDir, new EntryFlagValue(pAt, FILE_ATTRIBUTE_DIRECTORY));
        bind(names::kIsSystem, new EntryFlagValue(pAt, 0x04));
        bind(names::kIsHidden, new EntryFlagValue(pAt, FILE_ATTRIBUTE_HIDDEN));
        bind(names::kIsTemporary, new EntryFlagValue(pAt, 0x100));
        bind(names::kShortName, new CStringPtrValue(""));
        bind(names::kFileName, new EntryFieldValue(pAt, Field::kFileName));
        bind(names::kFileSize, new EntryFieldValue(pAt, Field::kSize));
        bind(names::kFileAttributes, new EntryFieldValue(pAt, Field::kAttributes));
        bind(names::kCreated, new EntryFieldValue(pAt, Field::kCreated));
        bind(names::kModified, new EntryFieldValue(pAt, Field::kModified));
        bind(names::kAccessed, new EntryFieldValue(pAt, Field::kAccessed));
        bind(names::kFullPath, new EntryFieldValue(pAt, Field::kFullPath));
    }

    // TRUE while the scope's own table holds exactly the values Bind stored.
    static bool HoldsOnly(CVariableScope& local,
                          const std::vector<std::pair<LPCSTR, const CTemplateValue*>>& bound) {
        if (local.m_Table.GetCount() != static_cast<int>(bound.size())) {
            return false;
        }
        for (const auto& [name, pValue] : bound) {
            if (local.FindValue(name, nullptr) != pValue) {
                return false;
            }
        }
        return true;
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
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
        const std::string& x = a.strName;
        const std::string& y = b.strName;
        const size_t n = std::min(x.size(), y.size());
        for (size_t i = 0; i < n; ++i) {
            const char cx = platform::LowerAscii(x[i]);
            const char cy = platform::LowerAscii(y[i]);
            if (cx != cy) {
                return static_cast<unsigned char>(cx) < static_cast<unsigned char>(cy);
            }
        }
        if (x.size() != y.size()) {
            return x.size() < y.size();
        }
        return x < y;  // equal without case: byte order
    });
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
