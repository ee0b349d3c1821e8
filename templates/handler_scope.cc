#include "templates/handler_scope.h"

#include <cstring>

#include "templates/module_registrars.h"
#include "templates/tag_names.h"
#include "templates/text_values.h"

CVariableScope g_HandlerScope;

namespace {

constexpr UINT kHandlerBuckets = 511;

using Registrar = void (*)(CVariableScope*);

// The order decides between modules that bind the same name: the later binding wins. Tag DLLs
// may therefore replace any built-in tag except the statistics tags.
constexpr Registrar kRegistrars[] = {
    RegisterFileTags,       RegisterStringTags,          RegisterDatabaseModule,
    RegisterConditionTags,  RegisterArithmeticTags,      RegisterBuiltinVariables,
    RegisterExceptionTags,  RegisterVariableTags,        RegisterRunProgramTag,
    RegisterValidationTags, RegisterCounterTags,         RegisterEnvironmentTags,
    RegisterMailTag,        RegisterFileDescriptionTags, RegisterNamedLockTags,
    RegisterTagDlls,        RegisterStatisticsTags,
};
static_assert(sizeof kRegistrars / sizeof kRegistrars[0] == 17);

}  // namespace

void BuildHandlerScope(CVariableScope* pScope) {
    pScope->m_Table.RemoveAll();
    pScope->m_Table.InitHashTable(kHandlerBuckets, TRUE);
    pScope->AddValue(templates::names::kProduct,
                     static_cast<int>(std::strlen(templates::names::kProduct)),
                     new CTextValue(templates::names::kProductText));
    for (Registrar registrar : kRegistrars) {
        registrar(pScope);
    }
}

void FreeHandlerModules() {
    UnloadTagDlls();
    CloseNamedLocks();
    ShutdownDatabaseModule();
    SaveCounters();
}
