/*
 * Decides whether a user name and password are accepted by walking a map and its parents, trying
 * at each level the stored text and then the check template. CheckPassword and
 * CheckClientCredentials both run CheckChain, which calls MatchStored under the map's lock but
 * does the slow hash work and the template outside it. A hash that verified goes to RememberCheck,
 * which spares later requests the same work. Load and assignment drop the remembered results and
 * raise the generation counter, which ties a result to the entries it was computed from.
 */
#include "config/string_map.h"

#include <cstring>

#include "base/registry_tree.h"
#include "base/registry_values.h"
#include "base/thread_heap.h"
#include "config/check_template.h"
#include "config/dummy_password.h"
#include "config/registry_keys.h"
#include "platform/password_hash.h"
#include "platform/registry/registry.h"

namespace {

// The CRegStringTable limit (data of 64 bytes) for everything but a hash, which may have up to
// platform::kMaxPasswordHashLength characters (the load's data buffer holds that and its NUL).
constexpr DWORD kPlainDataLimit = 64;
constexpr DWORD kHashDataBuffer = platform::kMaxPasswordHashLength + 1;

// Runs on values that already fitted the load's buffers: 64 bytes or fewer pass whatever they
// hold, while 107 bytes pass only if they form a password hash. A refusal ends the whole load, not
// just this entry.
bool AcceptMapValue(LPCSTR pData, DWORD cbData) {
    if (cbData <= kPlainDataLimit) {
        return true;
    }
    return platform::IsPasswordHash(std::string_view(pData, strnlen(pData, cbData)));
}

std::string_view View(LPCSTR psz) {
    return psz ? std::string_view(psz) : std::string_view();
}

}  // namespace

CRegStringMap& CRegStringMap::operator=(const CRegStringMap& source) {
    config::AssignTable(*this, source, [&] {
        CopyEntries(source, TRUE);
        // Copied while the source's lock is held, so a reload of the source cannot change the
        // text under the copy.
        m_strCheckTemplate = source.m_strCheckTemplate;
        m_acceptedChecks.clear();
        m_acceptedChecks.shrink_to_fit();
        ++m_dwLoadGeneration;
    });
    return *this;
}

void CRegStringMap::Load() {
    LoadValues(64, kHashDataBuffer, AcceptMapValue);
    config::RegKey templateKey;
    if (templateKey.Open(m_hKey, CheckTemplateValue) == ERROR_SUCCESS) {
        RegQueryString(templateKey.Get(), CheckTemplateValue, m_strCheckTemplate);
    }
    m_acceptedChecks.clear();
    // clear() alone keeps the capacity; this asks for the old buffer to be given up too.
    m_acceptedChecks.shrink_to_fit();
    // A check whose hash is being verified at this moment still holds the earlier number, so
    // RememberCheck will discard its result.
    ++m_dwLoadGeneration;
}

CRegStringMap* CRegStringMap::GetParentMap() const {
    return dynamic_cast<CRegStringMap*>(m_pParent);
}

CRegStringMap::StoredMatch CRegStringMap::MatchStored(const CString& lowerUser, LPCSTR password,
                                                      CString& hash) const {
    const CString* pStored = PLookup(lowerUser);
    if (!pStored) {
        return StoredMatch::kNoEntry;
    }
    if (platform::IsPasswordHash(pStored->View())) {
        // The hash is copied out because the caller verifies it once the lock is gone, and by then
        // a reload may have removed the entry pStored points to.
        hash = *pStored;
        return StoredMatch::kVerifyHash;
    }
    return platform::ConstantTimeEquals(pStored->View(), View(password)) ? StoredMatch::kMatch
                                                                         : StoredMatch::kMismatch;
}

void CRegStringMap::RememberCheck(const platform::KeyedDigestValue& digest,
                                  ULONGLONG dwLoadGeneration) {
    CCountedLockHolder holder(&m_Lock);
    if (dwLoadGeneration != m_dwLoadGeneration) {
        return;  // the map was reloaded while the hash was verified
    }
    CThreadHeapScope heap(m_hHeap);
    // New digests are appended, so the oldest are at the front. At 256 the first 128 go, and the
    // new one becomes the 129th.
    if (m_acceptedChecks.size() >= config::kMaxRememberedChecks) {
        m_acceptedChecks.erase(m_acceptedChecks.begin(),
                               m_acceptedChecks.begin() + config::kMaxRememberedChecks / 2);
    }
    m_acceptedChecks.push_back(digest);
}

BOOL CRegStringMap::CheckPassword(LPCSTR user, LPCSTR password, CVariableScope* pScope) {
    bool bHashVerified = false;
    return CheckChain(user, password, pScope, &bHashVerified);
}

BOOL CRegStringMap::CheckClientCredentials(LPCSTR user, LPCSTR password, CVariableScope* pScope) {
    bool bHashVerified = false;
    if (CheckChain(user, password, pScope, &bHashVerified)) {
        return TRUE;
    }
    // A wrong password tried against a stored hash has already cost a verification; only a refusal
    // that did none pays for it here.
    if (!bHashVerified) {
        config::VerifyDummyPassword(View(password));
    }
    return FALSE;
}

BOOL CRegStringMap::CheckChain(LPCSTR user, LPCSTR password, CVariableScope* pScope,
                               bool* pbHashVerified) {
    const CString lowerUser = platform::Lowered(user);
    for (CRegStringMap* pMap = this; pMap; pMap = pMap->GetParentMap()) {
        StoredMatch match;
        CString hash;
        CString strTemplate;
        platform::KeyedDigestValue digest{};
        ULONGLONG dwGeneration;
        {
            CCountedLockHolder holder(&pMap->m_Lock);
            pMap->RefreshIfChanged();
            match = pMap->MatchStored(lowerUser, password, hash);
            if (match == StoredMatch::kVerifyHash) {
                // The digest covers the stored hash as well as the user and password, so one
                // remembered for an earlier hash does not match after the password is set anew.
                digest = platform::KeyedDigest({lowerUser.View(), hash.View(), View(password)});
                for (const platform::KeyedDigestValue& accepted : pMap->m_acceptedChecks) {
                    if (platform::DigestsEqual(accepted, digest)) {
                        match = StoredMatch::kMatch;
                        break;
                    }
                }
            }
            dwGeneration = pMap->m_dwLoadGeneration;
            // Without a scope strTemplate stays empty, so the test further down skips
            // RunCheckTemplate at this level and at every parent.
            if (match != StoredMatch::kMatch && pScope) {
                strTemplate = pMap->m_strCheckTemplate;
            }
        }
        // The lock is released: verifying a hash takes tens of milliseconds, and the template
        // may consult this map again.
        if (match == StoredMatch::kMatch) {
            return TRUE;
        }
        if (match == StoredMatch::kVerifyHash) {
            *pbHashVerified = true;
            if (platform::VerifyPasswordHash(View(password), hash.View())) {
                // Remembered in the map that held the hash, which may be a parent of this one,
                // with the generation read under the same lock as the hash.
                pMap->RememberCheck(digest, dwGeneration);
                return TRUE;
            }
        }
        if (!strTemplate.IsEmpty() &&
            config::RunCheckTemplate(strTemplate, pScope, config::kCheckUserName, user,
                                     config::kCheckPasswordName, password ? password : "")) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CRegStringMap::HasCheckTemplate() {
    for (CRegStringMap* pMap = this; pMap; pMap = pMap->GetParentMap()) {
        CCountedLockHolder holder(&pMap->m_Lock);
        if (!pMap->m_strCheckTemplate.IsEmpty()) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CRegStringMap::SaveToRegistry(HKEY hParent, LPCSTR subkey) {
    config::RegKey key;
    BOOL bOk = SaveValues(hParent, subkey, key);
    // SaveValues can fail on a value and still hand out the key. The template is then written all
    // the same, and bOk keeps the failure.
    if (!key) {
        return FALSE;
    }
    RegDeleteKeyTree(key.Get(), CheckTemplateValue);  // missing is fine
    config::RegKey templateKey;
    if (templateKey.Create(key.Get(), CheckTemplateValue) != ERROR_SUCCESS ||
        RegSetString(templateKey.Get(), CheckTemplateValue, m_strCheckTemplate) != ERROR_SUCCESS) {
        bOk = FALSE;
    }
    return bOk;
}

namespace config {

BOOL SetUserPassword(CStringTable& users, LPCSTR user, LPCSTR password, unsigned long nCost) {
    CString stored;
    if (password && *password) {
        stored = platform::HashPassword(password, nCost);
        // An empty result must not be stored: MatchStored would then accept the empty password for
        // this user.
        if (stored.IsEmpty()) {
            return FALSE;
        }
    }
    users.SetAt(platform::Lowered(user), stored);
    return TRUE;
}

}  // namespace config
