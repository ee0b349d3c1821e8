// The names of the configuration tree in the registry: every key path, subkey name and value
// name that more than one file uses, in one place. Paths are relative to HKEY_LOCAL_MACHINE
// (or to another root the caller names). The parts of the configuration live inside
// ConfigurationKey, so a backup copy of that key covers all of it; the two backups lie beside
// it, outside, because a key tree cannot be copied into itself.
#pragma once

#include "platform/types.h"

// ---- keys of the tree (relative to the root) -------------------------------------------------
inline constexpr const char ProductKey[] = "SOFTWARE\\Portolan";
inline constexpr const char ConfigurationKey[] = "SOFTWARE\\Portolan\\Configuration";
inline constexpr const char BackupKey1[] = "SOFTWARE\\Portolan\\Backup1";
inline constexpr const char BackupKey2[] = "SOFTWARE\\Portolan\\Backup2";
inline constexpr const char VariablesKey[] = "SOFTWARE\\Portolan\\Configuration\\Variables";
inline constexpr const char UsersKey[] = "SOFTWARE\\Portolan\\Configuration\\Users";
inline constexpr const char GroupsKey[] = "SOFTWARE\\Portolan\\Configuration\\Groups";
inline constexpr const char HostNamesKey[] = "SOFTWARE\\Portolan\\Configuration\\HostNames";
inline constexpr const char HttpKey[] = "SOFTWARE\\Portolan\\Configuration\\HTTP";
inline constexpr const char ChatKey[] = "SOFTWARE\\Portolan\\Configuration\\Chat";
inline constexpr const char ProxyKey[] = "SOFTWARE\\Portolan\\Configuration\\Proxy";
inline constexpr const char TagDllsKey[] = "SOFTWARE\\Portolan\\Configuration\\TagModules";
inline constexpr const char ExtensionsKey[] = "SOFTWARE\\Portolan\\Configuration\\Extensions";
inline constexpr const char CountersKey[] = "SOFTWARE\\Portolan\\Counters";

// ---- values of ConfigurationKey --------------------------------------------------------------
inline constexpr const char ChangeCounterValue[] = "ChangeCounter";
inline constexpr const char StartupTemplateValue[] = "StartupTemplate";
// Under HttpKey: the account programs run as when the server runs as root and the site has no
// account of its own (empty: "nobody").
inline constexpr const char ProgramAccountValue[] = "ProgramAccount";
inline constexpr const char WorkerThreadsValue[] = "WorkerThreads";
// What the server starts with when WorkerThreadsValue is missing: three threads per processor.
inline constexpr DWORD kDefaultWorkerThreads = 1;
inline constexpr const char PortConcurrencyValue[] = "PortConcurrency";

// ---- subkeys of a service or site key ----------------------------------------------------------
inline constexpr const char SitesSubkey[] = "Sites";
inline constexpr const char ChatSitesSubkey[] = "Services";
inline constexpr const char ServiceGroupsSubkey[] = "ServiceGroups";
inline constexpr const char RulesSubkey[] = "Rules";
inline constexpr const char UsersSubkey[] = "Users";
inline constexpr const char GroupsSubkey[] = "Groups";
inline constexpr const char VariablesSubkey[] = "Variables";
inline constexpr const char RecordsSubkey[] = "Records";
inline constexpr const char ModulesSubkey[] = "Modules";
inline constexpr const char TextsSubkey[] = "Texts";
inline constexpr const char PathTableSubkey[] = "Paths";
inline constexpr const char ContentTypesSubkey[] = "ContentTypes";
inline constexpr const char VirtualDirectoriesSubkey[] = "VirtualDirectories";
inline constexpr const char NoCacheSubkey[] = "NoCache";
inline constexpr const char BlockSubkey[] = "Block";
inline constexpr const char BlockExceptionSubkey[] = "BlockExceptions";

// ---- value names inside the tables
// ---------------------------------------------------------------
inline constexpr const char CheckTemplateValue[] = "CheckTemplate";
inline constexpr const char GroupCheckTemplateValue[] = "GroupCheckTemplate";
inline constexpr const char DirectoryValue[] = "Directory";
