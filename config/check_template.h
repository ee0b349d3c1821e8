// config::RunCheckTemplate: the expansion of a map's check template, shared by the user and
// member maps (config/string_map) and the group maps (config/group_map).
//
// A check template decides a password or a group membership that no map entry decides: it is
// expanded in a fresh scope below the request's scope, with two texts of the caller bound
// (user and password, or user and group), and accepts when its output is not empty. Only a
// template that ran cleanly can accept: the scope also binds the try marker
// (templates/tag_names.h), so every tag error the template reports is raised as a CTagError
// instead of being written as an error line (which would count as output), and a CTagError that
// leaves the template denies. Any other exception (the expansion budget, the memory exception,
// an HTTP error a tag ends the request with) passes to the caller after the scope and the
// buffer are gone.
//
// The caller holds no lock of the map whose template runs (the group map is the exception
// that config/group_map describes). No lock is taken here.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

class CVariableScope;

namespace config {

// The names bound for check templates.
inline constexpr char kCheckUserName[] = "user";
inline constexpr char kCheckPasswordName[] = "password";
inline constexpr char kCheckGroupName[] = "group";

// Expands strTemplate in a scope whose parent is pScope, with name1 = value1 and name2 =
// value2 bound as the caller's texts (not copied; they must live through the call). TRUE when
// the expansion ran without a tag error and produced at least one byte.
BOOL RunCheckTemplate(const CString& strTemplate, CVariableScope* pScope, LPCSTR name1,
                      LPCSTR value1, LPCSTR name2, LPCSTR value2);

}  // namespace config
