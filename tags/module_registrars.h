// The registrars of the tag modules and their shut-down functions.
//
// Each module of the tag library binds its tags (with their argument mode texts and constants)
// into the handler scope through one registrar; tags/tag_modules.cc lists them in the fixed order
// BuildHandlerScope calls them (templates/handler_scope.h), and a name bound twice keeps the later
// binding. Each function is defined in its module's own source file. The two modules of the
// template core itself (the built-in variables and the exception tags) are declared in their own
// headers there.
//
// Registrars run on the thread that starts the server while no service runs.
#pragma once

class CVariableScope;

// In the order BuildHandlerScope calls them (tags/tag_modules.cc).
void RegisterFileTags(CVariableScope* pHandlers);             // tags/file_tags.cc
void RegisterStringTags(CVariableScope* pHandlers);           // tags/string_tags.cc
void RegisterDatabaseModule(CVariableScope* pHandlers);       // tags/odbc/database_module.cc
void RegisterConditionTags(CVariableScope* pHandlers);        // tags/conditional_tags.cc
void RegisterArithmeticTags(CVariableScope* pHandlers);       // tags/arithmetic_tags.cc
void RegisterVariableTags(CVariableScope* pHandlers);         // tags/variable_tags.cc
void RegisterRunProgramTag(CVariableScope* pHandlers);        // tags/run_program_tag.cc
void RegisterValidationTags(CVariableScope* pHandlers);       // tags/validation_tags.cc
void RegisterCounterTags(CVariableScope* pHandlers);          // tags/counter_tags.cc
void RegisterEnvironmentTags(CVariableScope* pHandlers);      // tags/environment_tags.cc
void RegisterMailTag(CVariableScope* pHandlers);              // tags/mail_tag.cc
void RegisterFileDescriptionTags(CVariableScope* pHandlers);  // tags/file_description_tags.cc
void RegisterNamedLockTags(CVariableScope* pHandlers);        // tags/named_lock_tags.cc
void RegisterTagDlls(CVariableScope* pHandlers);              // tags/tag_dlls.cc
void RegisterStatisticsTags(CVariableScope* pHandlers);       // tags/statistics_tags.cc

// Release what the modules hold outside the handler scope, in the order FreeHandlerModules
// calls them.
void UnloadTagDlls();           // tags/tag_dlls.cc
void CloseNamedLocks();         // tags/named_lock_tags.cc
void ShutdownDatabaseModule();  // tags/odbc/database_module.cc
void SaveCounters();            // tags/counter_tags.cc
