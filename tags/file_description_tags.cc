#include "tags/file_description_tags.h"

#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text_buffer.h"
#include "fibers/parking_sleep.h"
#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "platform/string.h"
#include "tags/file_tags.h"
#include "tags/module_registrars.h"
#include "templates/tag_names.h"
#include "templates/variable_scope.h"

namespace {

constexpr size_t kMarkerWindow = 4000;
constexpr size_t kMaxPath = 4096;
constexpr int kDescriptionBuffer = 256;

// Splits path into the description file's path and the key; false when the path cannot have
// a description.
bool DescriptionFileAndKey(LPCSTR path, CString* pFile, CString* pKey) {
    if (path == nullptr || *path == '\0' || std::strlen(path) > kMaxPath ||
        templates::IsRuleFilePath(path)) {
        return false;
    }
    const CString strDirectory = templates::DirectoryPart(path);
    *pKey = CString(path + strDirectory.GetLength());
    *pFile = strDirectory + DESCRIPTION_FILE_NAME;
    return !pKey->IsEmpty();
}

// The text after the first marker in the window, up to '<' or nMax bytes.
std::string DescriptionFromMarkup(const std::string& bytes, size_t nMax) {
    const std::string_view marker(DESCRIPTION_MARKER);
    const size_t nWindow = std::min(bytes.size(), kMarkerWindow);
    if (marker.size() > nWindow) {
        return {};
    }
    // The marker's first byte has no letter case, so candidates are found with memchr.
    static_assert(DESCRIPTION_MARKER[0] == '<');
    const char* const pBegin = bytes.data();
    const char* const pLast = pBegin + (nWindow - marker.size());
    for (const char* p = pBegin; p <= pLast;) {
        p = static_cast<const char*>(std::memchr(p, marker[0], static_cast<size_t>(pLast - p) + 1));
        if (p == nullptr) {
            break;
        }
        const size_t at = static_cast<size_t>(p - pBegin);
        ++p;
        if (platform::EqualsNoCaseAscii(std::string_view(bytes).substr(at, marker.size()),
                                        marker)) {
            const size_t start = at + marker.size();
            size_t end = bytes.find('<', start);
            end = std::min({end, bytes.size(), start + nMax});
            return bytes.substr(start, end - start);
        }
    }
    return {};
}

// The text after the marker in path's first bytes, into out (size > 0).
void DescribeByTitle(LPCSTR path, char* out, int size) {
    out[0] = '\0';
    const size_t nMax = static_cast<size_t>(size - 1);
    std::string bytes;
    if (!platform::ReadRegularFilePrefix(path, kMarkerWindow + nMax, &bytes)) {
        return;
    }
    const std::string description = DescriptionFromMarkup(bytes, nMax);
    std::memcpy(out, description.data(), description.size());
    out[description.size()] = '\0';
}

// A key as the profile functions compare it: without the blanks around it, ASCII lower case.
std::string ProfileKey(std::string_view key) {
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) {
        key.remove_prefix(1);
    }
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) {
        key.remove_suffix(1);
    }
    std::string folded(key);
    for (char& ch : folded) {
        ch = platform::LowerAscii(ch);
    }
    return folded;
}

// The description sections one listing has read, by description file.
class DescriptionMemo : public CTemplateValue {
  public:
    void Emit(CVariableScope*, CTextBuffer*, LPCSTR*, int) override {}

    // The value of key in file's section (read at first use); NULL when there is none.
    const std::string* Find(const CString& file, const CString& key) {
        auto it = m_Files.find(file.Str());
        if (it == m_Files.end()) {
            std::vector<std::pair<std::string, std::string>> entries;
            platform::ReadProfileSection(file, DESCRIPTION_SECTION, &entries,
                                         core::FileLockPauseForCaller());
            Values values;
            for (auto& [name, value] : entries) {
                values.emplace(ProfileKey(name), std::move(value));  // the first one counts
            }
            it = m_Files.emplace(file.Str(), std::move(values)).first;
        }
        const auto found = it->second.find(ProfileKey(key.Str()));
        return found == it->second.end() ? nullptr : &found->second;
    }
    void Forget(const CString& file) { m_Files.erase(file.Str()); }

  private:
    using Values = std::unordered_map<std::string, std::string>;
    std::map<std::string, Values> m_Files;
};

DescriptionMemo* FindMemo(CVariableScope* pScope) {
    return pScope == nullptr
               ? nullptr
               : dynamic_cast<DescriptionMemo*>(pScope->FindValue(kDescriptionMemoName, nullptr));
}

const CTitledFiles* FindTitledFiles(CVariableScope* pScope) {
    return pScope == nullptr
               ? nullptr
               : dynamic_cast<const CTitledFiles*>(pScope->FindValue(kTitledFilesName, nullptr));
}

// The description of path: the description file's entry (from the memo when there is one,
// else read now), else the file's title (unless pTitled rules the file out).
void DescribeFile(DescriptionMemo* pMemo, const CTitledFiles* pTitled, LPCSTR path, char* out,
                  int size) {
    if (out == nullptr || size <= 0) {
        return;
    }
    out[0] = '\0';
    CString strFile;
    CString strKey;
    if (!DescriptionFileAndKey(path, &strFile, &strKey)) {
        return;
    }
    if (pMemo != nullptr) {
        const std::string* pValue = pMemo->Find(strFile, strKey);
        if (pValue != nullptr && !pValue->empty()) {
            const size_t n = std::min(pValue->size(), static_cast<size_t>(size - 1));
            std::memcpy(out, pValue->data(), n);
            out[n] = '\0';
            return;
        }
    } else if (GetPrivateProfileStringA(DESCRIPTION_SECTION, strKey, "", out, size, strFile,
                                        core::FileLockPauseForCaller()) > 0) {
        return;  // (a fiber parks while another writer holds the file's lock)
    }
    if (pTitled == nullptr || pTitled->CarriesTitle(path)) {
        DescribeByTitle(path, out, size);
    }
}

class FileDescriptionTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) override {
        if (argv == nullptr || argv[0] == nullptr) {
            return;
        }
        char description[kDescriptionBuffer];
        DescribeFile(FindMemo(pScope), FindTitledFiles(pScope), argv[0], description,
                     sizeof description);
        pOut->Append(description);
    }
};

class SetFileDescriptionTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer*, LPCSTR* argv, int) override {
        if (argv != nullptr && argv[0] != nullptr && argv[1] != nullptr) {
            SetFileDescription(argv[0], argv[1]);
            CString strFile;
            CString strKey;
            DescriptionMemo* pMemo = FindMemo(pScope);
            if (pMemo != nullptr && DescriptionFileAndKey(argv[0], &strFile, &strKey)) {
                pMemo->Forget(strFile);
            }
        }
    }
};

}  // namespace

CTemplateValue* NewDescriptionMemo() {
    return new DescriptionMemo;
}

void GetFileDescription(LPCSTR path, char* out, int size) {
    DescribeFile(nullptr, nullptr, path, out, size);
}

void SetFileDescription(LPCSTR path, LPCSTR text) {
    CString strFile;
    CString strKey;
    if (text != nullptr && DescriptionFileAndKey(path, &strFile, &strKey)) {
        WritePrivateProfileStringA(DESCRIPTION_SECTION, strKey, text, strFile,
                                   core::FileLockPauseForCaller());
    }
}

void RegisterFileDescriptionTags(CVariableScope* pHandlers) {
    namespace names = templates::names;
    pHandlers->SetValue(names::kFileDescription, new FileDescriptionTag);
    pHandlers->SetValue(names::kSetFileDescription, new SetFileDescriptionTag);
}
