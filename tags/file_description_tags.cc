#include "tags/file_description_tags.h"

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text_buffer.h"
#include "fibers/parking_sleep.h"
#include "http/rule_file_cache.h"
#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "platform/string.h"
#include "tags/file_tags.h"
#include "tags/module_registrars.h"
#include "templates/parsed_template.h"
#include "templates/tag_names.h"
#include "templates/variable_scope.h"

namespace {

constexpr size_t kMarkerWindow = 4000;
constexpr size_t kMaxPath = 4096;
constexpr int kDescriptionBuffer = 256;

// A described path split where its last component starts: the directory (with its trailing
// separator, "" without one) and the key (the file's name). Views into the path.
struct DescribedPath {
    std::string_view directory;
    std::string_view key;
};

// False when the path cannot have a description.
bool SplitDescribedPath(LPCSTR path, DescribedPath* pSplit) {
    if (path == nullptr || *path == '\0') {
        return false;
    }
    const size_t nPath = std::strlen(path);
    if (nPath > kMaxPath) {
        return false;
    }
    size_t nDirectory = 0;
    for (size_t i = 0; i < nPath; ++i) {
        if (path[i] == '/' || path[i] == '\\') {
            nDirectory = i + 1;
        }
    }
    pSplit->directory = std::string_view(path, nDirectory);
    pSplit->key = std::string_view(path + nDirectory, nPath - nDirectory);
    return !pSplit->key.empty() && !IsRuleFileOrBackupName(path + nDirectory);
}

// The description file of a directory.
CString DescriptionFile(std::string_view directory) {
    CString file(directory);
    file += DESCRIPTION_FILE_NAME;
    return file;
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

// A key as the profile functions compare it: without the blanks around it, ASCII lower case;
// into *pFolded.
void FoldProfileKey(std::string_view key, std::string* pFolded) {
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) {
        key.remove_prefix(1);
    }
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) {
        key.remove_suffix(1);
    }
    pFolded->assign(key);
    for (char& ch : *pFolded) {
        ch = platform::LowerAscii(ch);
    }
}

// A name looked up from many entries, hashed once.
templates::TagName HashedName(LPCSTR name) {
    return templates::TagName{name, static_cast<int>(std::strlen(name)), HashKey(name), false, {}};
}

const CTitledFiles* FindTitledFiles(CVariableScope* pScope) {
    static const templates::TagName kName = HashedName(kTitledFilesName);
    return pScope == nullptr ? nullptr
                             : dynamic_cast<const CTitledFiles*>(pScope->FindValue(kName, nullptr));
}

// The description sections one listing has read, by directory.
class DescriptionMemo : public CTemplateValue {
  public:
    void Emit(CVariableScope*, CTextBuffer*, LPCSTR*, int) override {}

    // The value of key in the section of directory's description file (read at first use);
    // NULL when there is none. Entry after entry asks for the same directory, so the last one
    // is kept at hand.
    const std::string* Find(std::string_view directory, std::string_view key) {
        if (m_pLast == nullptr || m_pLast->first != directory) {
            auto it = m_Files.find(directory);
            if (it == m_Files.end()) {
                it = m_Files.emplace(std::string(directory), Read(directory)).first;
            }
            m_pLast = &*it;
        }
        FoldProfileKey(key, &m_folded);
        const auto found = m_pLast->second.find(m_folded);
        return found == m_pLast->second.end() ? nullptr : &found->second;
    }
    // The page's CTitledFiles as seen from the listing (no page can bind or replace it, so it
    // is looked up once).
    const CTitledFiles* TitledFiles(CVariableScope* pScope) {
        if (!m_bTitledLookedUp) {
            m_pTitled = FindTitledFiles(pScope);
            m_bTitledLookedUp = true;
        }
        return m_pTitled;
    }
    void Forget(std::string_view directory) {
        const auto it = m_Files.find(directory);
        if (it != m_Files.end()) {
            m_pLast = nullptr;
            m_Files.erase(it);
        }
    }

  private:
    using Values = std::unordered_map<std::string, std::string>;

    static Values Read(std::string_view directory) {
        std::vector<std::pair<std::string, std::string>> entries;
        platform::ReadProfileSection(DescriptionFile(directory), DESCRIPTION_SECTION, &entries,
                                     core::FileLockPauseForCaller());
        Values values;
        std::string folded;
        for (auto& [name, value] : entries) {
            FoldProfileKey(name, &folded);
            values.emplace(folded, std::move(value));  // the first one counts
        }
        return values;
    }

    std::map<std::string, Values, std::less<>> m_Files;
    const std::pair<const std::string, Values>* m_pLast = nullptr;
    std::string m_folded;  // the key being looked up
    const CTitledFiles* m_pTitled = nullptr;
    bool m_bTitledLookedUp = false;
};

DescriptionMemo* FindMemo(CVariableScope* pScope) {
    static const templates::TagName kName = HashedName(kDescriptionMemoName);
    return pScope == nullptr ? nullptr
                             : dynamic_cast<DescriptionMemo*>(pScope->FindValue(kName, nullptr));
}

// The description of path: the description file's entry (from the memo when there is one,
// else read now), else the file's title (unless pTitled rules the file out).
void DescribeFile(DescriptionMemo* pMemo, const CTitledFiles* pTitled, LPCSTR path, char* out,
                  int size) {
    if (out == nullptr || size <= 0) {
        return;
    }
    out[0] = '\0';
    DescribedPath split;
    if (!SplitDescribedPath(path, &split)) {
        return;
    }
    if (pMemo != nullptr) {
        const std::string* pValue = pMemo->Find(split.directory, split.key);
        if (pValue != nullptr && !pValue->empty()) {
            const size_t n = std::min(pValue->size(), static_cast<size_t>(size - 1));
            std::memcpy(out, pValue->data(), n);
            out[n] = '\0';
            return;
        }
    } else if (GetPrivateProfileStringA(DESCRIPTION_SECTION, CString(split.key), "", out, size,
                                        DescriptionFile(split.directory),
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
        DescriptionMemo* pMemo = FindMemo(pScope);
        DescribeFile(pMemo, pMemo != nullptr ? pMemo->TitledFiles(pScope) : FindTitledFiles(pScope),
                     argv[0], description, sizeof description);
        pOut->Append(description);
    }
};

class SetFileDescriptionTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer*, LPCSTR* argv, int) override {
        if (argv != nullptr && argv[0] != nullptr && argv[1] != nullptr) {
            SetFileDescription(argv[0], argv[1]);
            DescribedPath split;
            DescriptionMemo* pMemo = FindMemo(pScope);
            if (pMemo != nullptr && SplitDescribedPath(argv[0], &split)) {
                pMemo->Forget(split.directory);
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
    DescribedPath split;
    if (text != nullptr && SplitDescribedPath(path, &split)) {
        WritePrivateProfileStringA(DESCRIPTION_SECTION, CString(split.key), text,
                                   DescriptionFile(split.directory),
                                   core::FileLockPauseForCaller());
    }
}

void RegisterFileDescriptionTags(CVariableScope* pHandlers) {
    namespace names = templates::names;
    pHandlers->SetValue(names::kFileDescription, new FileDescriptionTag);
    pHandlers->SetValue(names::kSetFileDescription, new SetFileDescriptionTag);
}
