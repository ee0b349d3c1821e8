// The tag modules: RegisterTagDlls, UnloadTagDlls, CTagDllHandler, CTagDllCallbackValue and the
// server's side of the buffer, scope and server interfaces (templates/tag_module.h).
//
// RegisterTagDlls reads the module list (one registry value per module, its name the module's
// path) at each start; a module is loaded only when its path passes the module-path check
// (platform/module_path.h), with RTLD_NOW | RTLD_LOCAL. Its descriptor's size is checked before
// any other field is read; at most TAG_MODULE_MAX_ENTRIES entries are read. A module skipped for
// any reason is named in one event line with the reason. The handles of the loaded modules are
// kept in load order and freed by UnloadTagDlls at the stop; both run on the thread that starts
// and stops the server, while no service runs, so the list takes no lock.
//
// Exceptions never unwind through a module's C frames: the operations that expand or call catch
// what their expansion throws and keep it in the state of the tag call they belong to (shared
// by every interface object made during the call); CTagDllHandler::Emit and
// CTagDllCallbackValue::Emit rethrow it once the module's function has returned.
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/event_log.h"
#include "base/text_buffer.h"
#include "config/reg_table.h"
#include "config/registry_keys.h"
#include "platform/module.h"
#include "platform/module_path.h"
#include "platform/registry/registry.h"
#include "tags/module_registrars.h"
#include "templates/definition_scope.h"
#include "templates/tag_module.h"
#include "templates/template_value.h"
#include "templates/text_utilities.h"
#include "templates/variable_scope.h"

namespace templates {
namespace {

constexpr DWORD kMaxModuleName = 260;
constexpr DWORD kMaxModuleData = 256;
constexpr UINT kCreatedScopeBuckets = 17;

// What one tag call of a module shares between the interface objects made during it.
struct CallState {
    std::exception_ptr pending;  // the first exception an operation caught
};

// The server's objects behind the C structures (the C part first, so the module's pointer is
// the object's).
struct BufferObject : CTagDllBuffer {
    std::shared_ptr<CallState> call;
};
struct ScopeObject : CTagDllScope {
    std::shared_ptr<CallState> call;
};

CTextBuffer* BufferOf(CTagDllBuffer* p) {
    return p != nullptr ? static_cast<CTextBuffer*>(p->m_pBuffer) : nullptr;
}
CVariableScope* ScopeOf(CTagDllScope* p) {
    return p != nullptr ? static_cast<CVariableScope*>(p->m_pScope) : nullptr;
}
std::shared_ptr<CallState> CallOf(CTagDllScope* p) {
    return p != nullptr ? static_cast<ScopeObject*>(p)->call : nullptr;
}

// Runs an operation that may expand: an exception is kept for the call's Emit; once one is
// kept, later operations of the call do nothing.
template <class Operation>
void Guarded(CTagDllScope* pScope, Operation operation) noexcept {
    const std::shared_ptr<CallState> call = CallOf(pScope);
    if (call != nullptr && call->pending) {
        return;
    }
    try {
        operation();
    } catch (...) {
        if (call != nullptr) {
            call->pending = std::current_exception();
        }
    }
}

extern const CTagDllBufferTable kBufferTable;
extern const CTagDllScopeTable kScopeTable;

CTagDllBuffer* NewBuffer(int nInitial, int nGrowBy) noexcept {
    try {
        auto pObject = std::make_unique<BufferObject>();
        auto pBuffer = std::make_unique<CTextBuffer>(nInitial > 0 ? nInitial : 0, nGrowBy);
        pObject->m_pTable = &kBufferTable;
        pObject->m_pBuffer = pBuffer.release();
        pObject->m_bOwned = 1;
        return pObject.release();
    } catch (...) {
        return nullptr;
    }
}

CTagDllScope* NewScope(CTagDllScope* pParent) noexcept {
    if (ScopeOf(pParent) == nullptr) {
        return nullptr;
    }
    try {
        auto pObject = std::make_unique<ScopeObject>();
        auto pScope = std::make_unique<CVariableScope>(ScopeOf(pParent), kCreatedScopeBuckets);
        pObject->m_pTable = &kScopeTable;
        pObject->m_pScope = pScope.release();
        pObject->m_bOwned = 1;
        pObject->call = CallOf(pParent);
        return pObject.release();
    } catch (...) {
        return nullptr;
    }
}

// ---- the buffer interface ----------------------------------------------------------------------

unsigned short BufferVersion(CTagDllBuffer*) {
    return TAG_MODULE_VERSION;
}
CTagDllBuffer* BufferCreate(CTagDllBuffer*, int nInitial, int nGrowBy) {
    return NewBuffer(nInitial, nGrowBy);
}
void BufferRelease(CTagDllBuffer* self) {
    if (self == nullptr) {
        return;
    }
    auto* pObject = static_cast<BufferObject*>(self);
    if (pObject->m_bOwned) {
        delete BufferOf(self);
    }
    delete pObject;
}
int BufferGetLength(CTagDllBuffer* self) {
    const CTextBuffer* p = BufferOf(self);
    return p != nullptr ? p->GetLength() : 0;
}
void BufferSetLength(CTagDllBuffer* self, int n) {
    if (CTextBuffer* p = BufferOf(self)) {
        p->SetLength(n);
    }
}
void BufferAppend(CTagDllBuffer* self, const void* data, int len) {
    CTextBuffer* p = BufferOf(self);
    if (p == nullptr || data == nullptr || len <= 0) {
        return;
    }
    try {
        p->Append(data, len);
    } catch (...) {
        // No room: the text is not appended (the buffer is unchanged).
    }
}
void BufferAppendText(CTagDllBuffer* self, const char* text) {
    if (text != nullptr) {
        BufferAppend(self, text, static_cast<int>(std::strlen(text)));
    }
}
void BufferEmpty(CTagDllBuffer* self) {
    if (CTextBuffer* p = BufferOf(self)) {
        p->SetLength(0);
    }
}
const char* BufferGetData(CTagDllBuffer* self) {
    const CTextBuffer* p = BufferOf(self);
    return p != nullptr ? p->GetData() : nullptr;
}

// ---- the scope interface -----------------------------------------------------------------------

unsigned short ScopeVersion(CTagDllScope*) {
    return TAG_MODULE_VERSION;
}
CTagDllScope* ScopeCreate(CTagDllScope*, CTagDllScope* pParent) {
    return NewScope(pParent);
}
void ScopeRelease(CTagDllScope* self) {
    if (self == nullptr) {
        return;
    }
    auto* pObject = static_cast<ScopeObject*>(self);
    if (pObject->m_bOwned) {
        delete ScopeOf(self);
    }
    delete pObject;
}
void ScopeExpand(CTagDllScope* self, CTagDllBuffer* pOut, const char* data, int len) {
    CVariableScope* pScope = ScopeOf(self);
    CTextBuffer* pBuffer = BufferOf(pOut);
    if (pScope == nullptr || pBuffer == nullptr || data == nullptr || len <= 0) {
        return;
    }
    Guarded(self, [&] { pScope->Expand(pBuffer, data, len); });
}
void ScopeExpandText(CTagDllScope* self, CTagDllBuffer* pOut, const char* text) {
    if (text != nullptr) {
        ScopeExpand(self, pOut, text, static_cast<int>(std::strlen(text)));
    }
}
void ScopeCall(CTagDllScope* self, CTagDllBuffer* pOut, const char* name, const char** argv,
               int argc) {
    CVariableScope* pScope = ScopeOf(self);
    CTextBuffer* pBuffer = BufferOf(pOut);
    if (pScope == nullptr || pBuffer == nullptr || name == nullptr || argv == nullptr) {
        return;
    }
    Guarded(self, [&] {
        CString lower(name);
        lower.MakeLower();
        pScope->CallValue(pBuffer, lower, argv, argc);
    });
}
void ScopeSet(CTagDllScope* self, const char* name, CTagDllCallback callback, void* pUserData);
int ScopeIsDefined(CTagDllScope* self, const char* name) {
    CVariableScope* pScope = ScopeOf(self);
    if (pScope == nullptr || name == nullptr) {
        return 0;
    }
    CString lower(name);
    lower.MakeLower();
    return pScope->FindValue(lower, nullptr) != nullptr ? 1 : 0;
}

// ---- the server interface ----------------------------------------------------------------------

unsigned short ServerVersion(CTagDllServer*) {
    return TAG_MODULE_VERSION;
}
CTagDllBuffer* ServerCreateBuffer(CTagDllServer*, int nInitial, int nGrowBy) {
    return NewBuffer(nInitial, nGrowBy);
}
CTagDllScope* ServerCreateScope(CTagDllServer*, CTagDllScope* pParent) {
    return NewScope(pParent);
}
void* ServerAllocate(CTagDllServer*, size_t nBytes) {
    return ::operator new(nBytes != 0 ? nBytes : 1, std::nothrow);
}
void ServerFree(CTagDllServer*, void* pBlock) {
    ::operator delete(pBlock);
}

const CTagDllBufferTable kBufferTable = {
    BufferVersion,    BufferCreate, BufferRelease, BufferGetLength, BufferSetLength,
    BufferAppendText, BufferAppend, BufferEmpty,   BufferGetData,
};
const CTagDllScopeTable kScopeTable = {
    ScopeVersion, ScopeCreate, ScopeRelease, ScopeExpandText,
    ScopeExpand,  ScopeCall,   ScopeSet,     ScopeIsDefined,
};
const CTagDllServerTable kServerTable = {
    ServerVersion, ServerCreateBuffer, ServerCreateScope, ServerAllocate, ServerFree,
};

// The wrappers a tag call gets: unowned, around the calling scope and output buffer, sharing
// the call's state. The call's kept exception is rethrown after the module returned.
class CallFrame {
  public:
    CallFrame(CVariableScope* pScope, CTextBuffer* pOut) : m_call(std::make_shared<CallState>()) {
        m_scope.m_pTable = &kScopeTable;
        m_scope.m_pScope = pScope;
        m_scope.m_bOwned = 0;
        m_scope.call = m_call;
        m_buffer.m_pTable = &kBufferTable;
        m_buffer.m_pBuffer = pOut;
        m_buffer.m_bOwned = 0;
    }
    CTagDllScope* Scope() { return &m_scope; }
    CTagDllBuffer* Buffer() { return &m_buffer; }
    void RethrowPending() {
        if (m_call->pending) {
            std::exception_ptr pending = m_call->pending;
            m_call->pending = nullptr;
            std::rethrow_exception(pending);
        }
    }

  private:
    std::shared_ptr<CallState> m_call;
    ScopeObject m_scope;
    BufferObject m_buffer;
};

std::vector<HMODULE>& LoadedModules() {
    static std::vector<HMODULE> modules;
    return modules;
}

}  // namespace
}  // namespace templates

CTagDllServer g_pTagDllCallbacks = {&templates::kServerTable};

class CTagDllHandler : public CTemplateValue {
  public:
    explicit CTagDllHandler(CTagDllFunction pfnHandler) : m_pfnHandler(pfnHandler) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override {
        templates::CallFrame frame(pScope, pOut);
        m_pfnHandler(frame.Scope(), frame.Buffer(), argv, argc);
        frame.RethrowPending();
    }

  private:
    CTagDllFunction m_pfnHandler;
};

class CTagDllCallbackValue : public CTemplateValue {
  public:
    CTagDllCallbackValue(CTagDllCallback pfnCallback, void* pUserData)
        : m_pfnCallback(pfnCallback), m_pUserData(pUserData) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override {
        if (m_pfnCallback == nullptr) {
            return;
        }
        templates::CallFrame frame(pScope, pOut);
        m_pfnCallback(m_pUserData, frame.Scope(), frame.Buffer(), argv, argc);
        frame.RethrowPending();
    }

  private:
    CTagDllCallback m_pfnCallback;
    void* m_pUserData;
};

namespace templates {
namespace {

void ScopeSet(CTagDllScope* self, const char* name, CTagDllCallback callback, void* pUserData) {
    CVariableScope* pScope = ScopeOf(self);
    if (pScope == nullptr || name == nullptr) {
        return;
    }
    Guarded(self, [&] {
        CString lower(name);
        lower.MakeLower();
        if (callback == nullptr) {
            // A shared scope is read without a lock while services run: nothing is removed there.
            if (!pScope->IsFrozen()) {
                pScope->SetValue(lower, nullptr);
            }
            return;
        }
        // Into a shared scope the definition goes to the request's scope instead; a tag error
        // when the chain has none.
        CTextBuffer errorLine;
        Define(pScope, pScope, lower, new CTagDllCallbackValue(callback, pUserData), &errorLine);
    });
}

void SkipModule(LPCSTR name, LPCSTR reason) {
    LogEvent(2, platform::kEventTagModuleSkipped, name, reason);
}

// Loads one module and binds its entries; a module skipped is freed and named in the event log.
void LoadModule(CVariableScope* pHandlers, LPCSTR name) {
    CString reason;
    if (!platform::IsTrustedModulePath(name, &reason)) {
        SkipModule(name, reason);
        return;
    }
    std::string loaderMessage;
    const HMODULE hModule = platform::LoadModule(name, &loaderMessage);
    if (hModule == nullptr) {
        CString message("the loader refused it: ");
        message += loaderMessage.c_str();
        SkipModule(name, message);
        return;
    }
    auto* pDescriptor =
        static_cast<CTagDllDescriptor*>(GetProcAddress(hModule, TAG_MODULE_DESCRIPTOR_EXPORT));
    if (pDescriptor == nullptr) {
        FreeLibrary(hModule);
        SkipModule(name, "it exports no descriptor " TAG_MODULE_DESCRIPTOR_EXPORT);
        return;
    }
    if (pDescriptor->m_cbSize < sizeof(CTagDllDescriptor)) {
        FreeLibrary(hModule);
        SkipModule(name, "its descriptor is too small");
        return;
    }
    int nBound = 0;
    const CTagDllEntry* pEntry = pDescriptor->m_pEntries;
    for (int i = 0; pEntry != nullptr && i < TAG_MODULE_MAX_ENTRIES; ++i, ++pEntry) {
        if (pEntry->m_cbSize < sizeof(CTagDllEntry) || pEntry->m_pfnHandler == nullptr) {
            break;
        }
        if (pEntry->m_pszName == nullptr || pEntry->m_pszName[0] == '\0') {
            continue;
        }
        pHandlers->AddValue(pEntry->m_pszName, static_cast<int>(std::strlen(pEntry->m_pszName)),
                            new CTagDllHandler(pEntry->m_pfnHandler));
        ++nBound;
    }
    if (nBound == 0) {
        FreeLibrary(hModule);
        SkipModule(name, "it has no valid entry");
        return;
    }
    pDescriptor->m_ppServerCallbacks = &g_pTagDllCallbacks;
    LoadedModules().push_back(hModule);
}

}  // namespace
}  // namespace templates

void RegisterTagDlls(CVariableScope* pHandlers) {
    templates::LoadedModules().clear();
    config::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, TagDllsKey) != ERROR_SUCCESS) {
        return;
    }
    char szName[templates::kMaxModuleName];
    BYTE data[templates::kMaxModuleData];
    for (DWORD dwIndex = 0;; ++dwIndex) {
        DWORD cchName = sizeof szName;
        DWORD cbData = sizeof data;
        if (RegEnumValueA(key, dwIndex, szName, &cchName, nullptr, nullptr, data, &cbData) !=
            ERROR_SUCCESS) {
            break;
        }
        templates::LoadModule(pHandlers, szName);
    }
}

void UnloadTagDlls() {
    for (HMODULE hModule : templates::LoadedModules()) {
        FreeLibrary(hModule);
    }
    templates::LoadedModules().clear();
}
