// The registrars of the tag modules and their shut-down functions.
//
// Each module of the tag library binds its tags (with their argument mode texts and constants)
// into the handler scope through one registrar; BuildHandlerScope calls them in a fixed order
// (templates/handler_scope.cc), and a name bound twice keeps the later binding. Each function
// is defined in its module's own source file; a module that is not built yet defines it empty
// there, so that the handler scope already calls it in its place.
//
// Registrars run on the thread that starts the server while no service runs.
#pragma once

class CVariableScope;

// In the order BuildHandlerScope calls them.
void RegisterFileTags(CVariableScope* pHandlers);          // templates/tags/file_tags.cc
void RegisterStringTags(CVariableScope* pHandlers);        // templates/tags/string_tags.cc
void RegisterDatabaseModule(CVariableScope* pHandlers);    // templates/odbc/database_module.cc
void RegisterConditionTags(CVariableScope* pHandlers);     // templates/tags/conditional_tags.cc
void RegisterArithmeticTags(CVariableScope* pHandlers);    // templates/tags/arithmetic_tags.cc
void RegisterBuiltinVariables(CVariableScope* pHandlers);  // templates/date_time_variables.cc
void RegisterExceptionTags(CVariableScope* pHandlers);     // templates/try_tags.cc
void RegisterVariableTags(CVariableScope* pHandlers);      // templates/tags/variable_tags.cc
void RegisterRunProgramTag(CVariableScope* pHandlers);     // templates/tags/run_program_tag.cc
void RegisterValidationTags(CVariableScope* pHandlers);    // templates/tags/validation_tags.cc
void RegisterCounterTags(CVariableScope* pHandlers);       // templates/tags/counter_tags.cc
void RegisterEnvironmentTags(CVariableScope* pHandlers);   // templates/tags/environment_tags.cc
void RegisterMailTag(CVariableScope* pHandlers);           // templates/tags/mail_tag.cc
void RegisterFileDescriptionTags(
    CVariableScope* pHandlers);                          // templates/tags/file_description_tags.cc
void RegisterNamedLockTags(CVariableScope* pHandlers);   // templates/tags/named_lock_tags.cc
void RegisterTagDlls(CVariableScope* pHandlers);         // templates/tags/tag_dlls.cc
void RegisterStatisticsTags(CVariableScope* pHandlers);  // templates/tags/statistics_tags.cc

// Release what the modules hold outside the handler scope, in the order FreeHandlerModules
// calls them.
void UnloadTagDlls();           // templates/tags/tag_dlls.cc
void CloseNamedLocks();         // templates/tags/named_lock_tags.cc
void ShutdownDatabaseModule();  // templates/odbc/database_module.cc
void SaveCounters();            // templates/tags/counter_tags.cc
