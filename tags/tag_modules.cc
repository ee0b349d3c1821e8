#include "tags/tag_modules.h"

#include "tags/module_registrars.h"
#include "templates/date_time_variables.h"
#include "templates/try_tags.h"

namespace tags {
namespace {

// The order decides between modules that bind the same name: the later binding wins. Tag DLLs
// may therefore replace any built-in tag except the statistics tags.
constexpr templates::HandlerModules::Registrar kRegistrars[] = {
    RegisterFileTags,       RegisterStringTags,          RegisterDatabaseModule,
    RegisterConditionTags,  RegisterArithmeticTags,      RegisterBuiltinVariables,
    RegisterExceptionTags,  RegisterVariableTags,        RegisterRunProgramTag,
    RegisterValidationTags, RegisterCounterTags,         RegisterEnvironmentTags,
    RegisterMailTag,        RegisterFileDescriptionTags, RegisterNamedLockTags,
    RegisterTagDlls,        RegisterStatisticsTags,
};
static_assert(std::size(kRegistrars) == 17);

// In the order they run at the stop.
constexpr templates::HandlerModules::Releaser kReleasers[] = {
    UnloadTagDlls,
    CloseNamedLocks,
    ShutdownDatabaseModule,
    SaveCounters,
};

constexpr templates::HandlerModules kTagModules{kRegistrars, kReleasers};

}  // namespace

const templates::HandlerModules& TagModules() {
    return kTagModules;
}

}  // namespace tags
