// config::SettingsField: the registry values of a settings class as a table, so that each
// class lists its values once (name, kind, member) and loads and saves them with one loop.
//
// Numbers are 4-byte members (DWORD, BOOL, LONG) stored as REG_DWORD; a stored value is read
// whatever its type as long as it has exactly 4 bytes, and any other value leaves the member as
// it was. Texts are CString members stored as REG_SZ (RegQueryString / RegSetString). Secrets are
// texts stored sealed (platform/secret_seal): they are sealed on every write and opened on
// read; a stored text that is not sealed is taken as it stands. A secret that does not open
// leaves its member as it was and is reported by name, never by content.
//
// Fields marked server-level are those a running instance keeps (CSiteSettings::Load with
// bKeepServerValues). No state, no lock: the caller holds whatever guards the object. A number
// is stored into its member as one atomic write (base/shared_setting.h), since a running
// instance's connections read the numbers without the lock.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/string.h"
#include "platform/types.h"

namespace config {

enum class FieldKind { kNumber, kText, kSecret };

template <class T>
struct SettingsField {
    LPCSTR pszName;
    FieldKind kind;
    void* (*pfnMember)(T&);
    bool bServerLevel;
};

template <class T, auto Member>
void* MemberOf(T& object) {
    return &(object.*Member);
}
template <class T, auto Outer, auto Inner>
void* NestedMemberOf(T& object) {
    return &((object.*Outer).*Inner);
}

template <class T, auto Member>
constexpr SettingsField<T> NumberField(LPCSTR pszName, bool bServerLevel = false) {
    static_assert(sizeof(std::declval<T&>().*Member) == 4, "numbers are stored as 4 bytes");
    return {pszName, FieldKind::kNumber, &MemberOf<T, Member>, bServerLevel};
}
template <class T, auto Member>
constexpr SettingsField<T> TextField(LPCSTR pszName) {
    return {pszName, FieldKind::kText, &MemberOf<T, Member>, false};
}
template <class T, auto Outer, auto Inner>
constexpr SettingsField<T> NestedTextField(LPCSTR pszName, FieldKind kind = FieldKind::kText) {
    return {pszName, kind, &NestedMemberOf<T, Outer, Inner>, false};
}
template <class T, auto Member>
constexpr SettingsField<T> SecretField(LPCSTR pszName) {
    return {pszName, FieldKind::kSecret, &MemberOf<T, Member>, false};
}

// Reads the value pszName of hKey into the member at pMember. FALSE only for a secret that is
// stored but does not open.
BOOL ReadField(HKEY hKey, LPCSTR pszName, FieldKind kind, void* pMember);
// Writes the member at pMember as the value pszName of hKey. The registry's error code.
LONG WriteField(HKEY hKey, LPCSTR pszName, FieldKind kind, const void* pMember);

// Copies the member of one field from pFrom to pTo (a number as one atomic store, as a read
// from the registry makes it).
void CopyField(FieldKind kind, void* pTo, const void* pFrom);

// Copies every field of the table from source to target, in table order.
template <class T, size_t N>
void CopyFields(T& target, const T& source, const SettingsField<T> (&fields)[N]) {
    for (const SettingsField<T>& field : fields) {
        CopyField(field.kind, field.pfnMember(target), field.pfnMember(const_cast<T&>(source)));
    }
}

// Reads the fields in table order (the server-level ones unless bSkipServerLevel). Returns the
// names of the secrets that are stored but did not open, separated by ", " (empty: none).
template <class T, size_t N>
CString ReadFields(HKEY hKey, T& object, const SettingsField<T> (&fields)[N],
                   bool bSkipServerLevel) {
    CString unreadable;
    for (const SettingsField<T>& field : fields) {
        if (bSkipServerLevel && field.bServerLevel) {
            continue;
        }
        if (!ReadField(hKey, field.pszName, field.kind, field.pfnMember(object))) {
            unreadable += unreadable.IsEmpty() ? "" : ", ";
            unreadable += field.pszName;
        }
    }
    return unreadable;
}

// Writes every field in table order. FALSE when any write failed (the others are still made).
template <class T, size_t N>
BOOL WriteFields(HKEY hKey, const T& object, const SettingsField<T> (&fields)[N]) {
    BOOL bOk = TRUE;
    for (const SettingsField<T>& field : fields) {
        if (WriteField(hKey, field.pszName, field.kind, field.pfnMember(const_cast<T&>(object))) !=
            ERROR_SUCCESS) {
            bOk = FALSE;
        }
    }
    return bOk;
}

// The text of a directory without one trailing separator ('/' or '\\').
CString WithoutTrailingSeparator(const CString& directory);

// hKey's own name, the last part of its path ("" when it has none); for event texts.
CString KeyDisplayName(HKEY hKey);

}  // namespace config
