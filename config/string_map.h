// CRegStringMap: a registry-backed name-to-text map with a check template; the user maps and
// the groups' member maps, and the place where the server decides whether a user name and
// password sent by a client are accepted.
//
// A user map holds user names (lower case) and their stored password texts; a group's member
// map holds member names and, for a plain member, an empty text. Every site, each service and
// the server have a user map, chained by parents (config/reg_table), so a password check that
// the site's map does not accept goes on to the service's and then to the server's map.
//
// Stored password texts: whatever sets a password stores a crypt(3) hash (SetUserPassword,
// platform/password_hash); a stored text with crypt's "$id$" prefix is checked as a hash, any
// other text (entered by hand) is compared in constant time, and an empty text stays empty and
// matches only the empty password (the member maps rely on that). A hash may be up to 255
// characters long on load; every other text keeps the 63-character limit of CRegStringTable.
// A successful hash check is remembered for the current load of the map under a keyed digest
// of the user and the password (platform/keyed_digest), so a client pays the hash's cost once
// per load, not on every request; the password itself is never kept.
//
// Registry layout: that of CRegStringTable, plus the subkey "CheckTemplate" whose REG_SZ value
// "CheckTemplate" holds the check template.
//
// Locks: CheckPassword takes the map's lock for the lookup and releases it before a hash is
// verified, before the check template is expanded and before the parent is asked, so a template
// may consult this map or others without deadlock. HasCheckTemplate takes the lock briefly and
// makes no refresh. Assignment: target's lock, then source's; the template and the remembered
// checks are handled after both are released.
#pragma once

#include <vector>

#include "config/string_table.h"
#include "platform/keyed_digest.h"
#include "platform/string.h"
#include "platform/types.h"

class CVariableScope;

class CRegStringMap : public CRegStringTable {
  public:
    CRegStringMap() = default;
    // A copy as operator= makes it (member maps are copied into and out of group maps).
    CRegStringMap(const CRegStringMap& source) : CRegStringTable() { *this = source; }
    CRegStringMap& operator=(const CRegStringMap& source);

    // CRegStringTable's load (hashes of up to 255 characters admitted), then the check
    // template from the CheckTemplate subkey (a missing subkey or value leaves it as it was).
    // Forgets the remembered checks.
    void Load() override;

    // TRUE when this map or one of its parents accepts the pair. user may be in any case;
    // password is compared as given. pScope is the scope of the request being served; NULL
    // means no check template may be used at any level.
    BOOL CheckPassword(LPCSTR user, LPCSTR password, CVariableScope* pScope);
    // CheckPassword for the credentials a client sent: when no map on the chain verified a
    // stored hash for the user (an unknown user, or one with a hand-entered text) and none
    // accepted the pair, the password is verified against the dummy hash
    // (config/dummy_password.h), so the refusal takes as long as a wrong password's.
    BOOL CheckClientCredentials(LPCSTR user, LPCSTR password, CVariableScope* pScope);
    // TRUE when this map or one of its parents has a non-empty check template.
    BOOL HasCheckTemplate();

    // CRegStringTable's save, then the CheckTemplate subkey rewritten (an empty template is
    // written as an empty text). FALSE when a key cannot be created or a write fails.
    BOOL SaveToRegistry(HKEY hParent, LPCSTR subkey) override;

    // The parent as a map; NULL without one (or when the parent is no CRegStringMap).
    CRegStringMap* GetParentMap() const;

    CString m_strCheckTemplate;

  private:
    // CheckPassword's walk; *pbHashVerified tells whether a stored hash was verified.
    BOOL CheckChain(LPCSTR user, LPCSTR password, CVariableScope* pScope, bool* pbHashVerified);
    // The stored text of the lower-cased user accepts password (hash or constant-time compare).
    // Caller holds m_Lock; a hash is verified only after the lock is released (see .cc).
    enum class StoredMatch { kNoEntry, kMismatch, kMatch, kVerifyHash };
    StoredMatch MatchStored(const CString& lowerUser, LPCSTR password, CString& hash) const;
    void RememberCheck(const platform::KeyedDigestValue& digest, ULONGLONG dwLoadGeneration);

    // Digests of the (user, password) pairs whose hash check succeeded since the last load.
    std::vector<platform::KeyedDigestValue> m_acceptedChecks;
    // Counts loads and assignments, so a check verified across a reload is not remembered.
    ULONGLONG m_dwLoadGeneration = 0;
};

namespace config {

// The most checks a map remembers; when full, the oldest half is forgotten.
inline constexpr size_t kMaxRememberedChecks = 256;

// Stores user's password in the map part of users (no lock, no registry: the editing pages
// work on a copy and save it later): a fresh crypt hash, or the empty text for an empty
// password. The name is lower-cased. FALSE when the password cannot be hashed (the map is then
// unchanged). nCost 0 is libcrypt's default cost.
BOOL SetUserPassword(CStringTable& users, LPCSTR user, LPCSTR password, unsigned long nCost = 0);

}  // namespace config
