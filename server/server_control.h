// Starting and stopping the server inside the program: StartServer, StopServer,
// IsServerRunning and the steps they run.
//
// A start builds everything that lives only while the server runs, in a fixed order: the
// logon functions, the event log, the services' caches (the rule-file cache), the server-wide
// settings and the global status block (LoadGlobalSettings), the service instances (chat, HTTP,
// proxy, in that order) and finally their threads (StartServerInstances: the completion-port
// threads and the fiber reaper when the model can run and the worker-thread setting is not 0, then
// each instance's own). A stop tears the same down in the opposite direction, the completion-port
// threads after the last instance. The service kinds live above the server core, so the start
// reaches them through core::ServerHooks, which the program fills before its first start (an empty
// slot is a kind the program does not have: no instances of it).
//
// Threads and locks: every function here runs on the one thread that starts and stops the
// server (the window thread), never two at a time; no lock is taken. A stop waits for the
// connections as each instance's Stop says (2 s, 2 s, 5 s) and never ends a thread by force.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

class CTextBuffer;
struct CTemplateVariableDefault;
namespace templates {
struct HandlerModules;
}

extern BOOL g_bServerStarted;
extern DWORD g_nWorkerThreads;    // completion-port threads; 1: three per processor; 0: none
extern DWORD g_nPortConcurrency;  // the completion port's concurrency; 0: the system's choice

// 1 when the server was running already (nothing done), 0 after a start.
int StartServer();
// 1 when the server was not running, 0 after a stop.
int StopServer();
BOOL IsServerRunning();

void LoadGlobalSettings();
void StartServerInstances();
void StopServerInstances();
void CloseGlobalStatusBlock();

namespace core {

// What StartServer and StopServer call in the layers above the server core.
struct ServerHooks {
    // Prepare the caches the services keep across connections at the start (after the event
    // log opens), and free them at the stop (before it closes).
    void (*pfnInitCaches)() = nullptr;
    void (*pfnFreeCaches)() = nullptr;
    // The tag modules the program-wide handler scope is built from (none when NULL).
    const templates::HandlerModules* pHandlerModules = nullptr;
    // The default variables of the program-wide scope (a table ended by a NULL name).
    const CTemplateVariableDefault* pDefaultVariables = nullptr;
    // Loads the server-wide users and groups, and opens the host-name table.
    void (*pfnLoadServerUsersAndGroups)() = nullptr;
    void (*pfnOpenHostNames)() = nullptr;
    // Create the service instances of each kind from the saved configuration, install the
    // kind's service-wide objects and expand its start-up template into pOut (discarded).
    void (*pfnCreateChatServices)(CTextBuffer* pOut) = nullptr;
    void (*pfnCreateHttpServices)(CTextBuffer* pOut) = nullptr;
    void (*pfnCreateProxyService)(CTextBuffer* pOut) = nullptr;
    // Empties the extension cache at the stop.
    void (*pfnUnloadExtensions)() = nullptr;
};

// The tag modules of the hooks, or an empty table.
const templates::HandlerModules& HandlerModules(const ServerHooks& hooks);

// Replaces the hooks (before a start, on the starting thread).
void SetServerHooks(const ServerHooks& hooks);
const ServerHooks& GetServerHooks();

// How long a stop waits for the pooled workers it woke to end.
constexpr DWORD STOP_WORKER_WAIT = 1000;

}  // namespace core
