// Status blocks: the server's counters in named shared memory.
//
// One global block and one block per service instance, 4096 bytes each, each guarded by a
// named mutex, so that another process of the same user (a monitoring tool) can open them by
// name and read the counters. The layouts below are that interface: 32-bit little-endian
// fields at fixed offsets. Names: the global block is STATUS_BLOCK_NAME with the mutex
// STATUS_MUTEX_NAME (or the names set with SetStatusBlockNames); the block of the instance at
// list position i appends "." and i to both.
// The platform keeps named objects per user and mode 0600, and replaces (and reports) one that
// is not so (platform/shm.h).
//
// Ownership: a core::StatusBlock owns the mapping, the view and the mutex of one block and is
// shared (std::shared_ptr): the global block is held by the server between its start and its
// stop and by every instance it started, an instance block by its instance, so a connection
// still running after a stop never counts into unmapped memory. g_hStatusMapping,
// g_pStatusBlock and g_hStatusMutex name the global block while the server runs (0 without).
//
// Locks: the named mutexes, always waited for with a time-out (never unbounded, since another
// process may hold one). The active-connection fields change by interlocked operations
// without the mutex; the totals are interlocked additions made under the mutex with a 100 ms
// wait, made even when the wait timed out. Counters wrap at 2^32.
#pragma once

#include <cstddef>
#include <memory>

#include "base/holders.h"
#include "platform/string.h"
#include "platform/types.h"

constexpr DWORD STATUS_BLOCK_VERSION = 0x10000;
constexpr DWORD STATUS_BLOCK_SIZE = 4096;
constexpr const char STATUS_BLOCK_NAME[] = "PortolanStatus";
constexpr const char STATUS_MUTEX_NAME[] = "PortolanStatusMutex";
constexpr int STATUS_SERVICE_NAME_SIZE = 64;

struct CStatusBlock {
    LONG m_nVersion;               // 0
    LONG m_nInstances;             // 4
    LONG m_nActive;                // 8, signed
    DWORD m_dwStartTime;           // 12, seconds since 1970 UTC
    DWORD m_nConnections;          // 16
    DWORD m_nBytesSent;            // 20
    DWORD m_nBytesReceived;        // 24
    DWORD m_nSecureConnections;    // 28
    DWORD m_nSecureBytesSent;      // 32
    DWORD m_nSecureBytesReceived;  // 36
    BYTE m_Unused[STATUS_BLOCK_SIZE - 40];
};

struct CInstanceStatusBlock {
    LONG m_nVersion;                                 // 0
    LONG m_nServiceKind;                             // 4: 0 generic, 1 HTTP, 2 chat
    char m_szServiceName[STATUS_SERVICE_NAME_SIZE];  // 8
    DWORD m_nPort;                                   // 72
    DWORD m_nSecurePort;                             // 76
    DWORD m_dwAddress;                               // 80, network order
    LONG m_nActive;                                  // 84, signed
    DWORD m_dwStartTime;                             // 88
    DWORD m_nConnections;                            // 92
    DWORD m_nBytesSent;                              // 96
    DWORD m_nBytesReceived;                          // 100
    DWORD m_nSecureConnections;                      // 104
    DWORD m_nSecureBytesSent;                        // 108
    DWORD m_nSecureBytesReceived;                    // 112
    DWORD m_nServiceCounter1;  // 116: HTTP CGI programs run; chat: public posts
    DWORD m_nServiceCounter2;  // 120: HTTP Windows-CGI programs run; chat: private posts
    DWORD m_nServiceCounter3;  // 124: HTTP extension calls
    DWORD m_nServiceCounter4;  // 128: HTTP template pages expanded
    BYTE m_Unused[STATUS_BLOCK_SIZE - 132];
};

static_assert(sizeof(CStatusBlock) == STATUS_BLOCK_SIZE);
static_assert(sizeof(CInstanceStatusBlock) == STATUS_BLOCK_SIZE);
static_assert(offsetof(CStatusBlock, m_nSecureBytesReceived) == 36);
static_assert(offsetof(CInstanceStatusBlock, m_nPort) == 72);
static_assert(offsetof(CInstanceStatusBlock, m_nActive) == 84);
static_assert(offsetof(CInstanceStatusBlock, m_nConnections) == 92);
static_assert(offsetof(CInstanceStatusBlock, m_nServiceCounter4) == 128);

// Offsets of the instance block's fields that the status variables read.
constexpr int INSTANCE_STATUS_VERSION = 0;
constexpr int INSTANCE_STATUS_SERVICE_NAME = 8;
constexpr int INSTANCE_STATUS_ACTIVE = 84;
constexpr int INSTANCE_STATUS_START_TIME = 88;
constexpr int INSTANCE_STATUS_CONNECTIONS = 92;
constexpr int INSTANCE_STATUS_BYTES_SENT = 96;
constexpr int INSTANCE_STATUS_BYTES_RECEIVED = 100;
constexpr int INSTANCE_STATUS_SECURE_CONNECTIONS = 104;
constexpr int INSTANCE_STATUS_SECURE_BYTES_SENT = 108;
constexpr int INSTANCE_STATUS_SECURE_BYTES_RECEIVED = 112;

// The global block while the server runs (0 / NULL without one).
extern HANDLE g_hStatusMapping;
extern CStatusBlock* g_pStatusBlock;
extern HANDLE g_hStatusMutex;

// The global block's active-connection count, or -1 without a global block.
LONG GetActiveConnectionCount();

namespace core {

// How long start-up and the named-value writers wait for a block's mutex.
constexpr DWORD STATUS_MUTEX_WAIT = 1000;
// How long the counting after a connection waits for it.
constexpr DWORD STATUS_COUNT_WAIT = 100;

class StatusBlock {
  public:
    // Creates or opens the block and its mutex. nullptr when the mapping or the view cannot be
    // made (the server then runs without that block). *pbExisted (when given) tells whether
    // the mapping was there already (another process held it).
    static std::shared_ptr<StatusBlock> Open(const CString& strName, const CString& strMutexName,
                                             bool* pbExisted);
    StatusBlock(const StatusBlock&) = delete;
    StatusBlock& operator=(const StatusBlock&) = delete;

    HANDLE Mapping() const { return m_hMapping; }
    HANDLE Mutex() const { return m_hMutex; }
    void* View() const { return m_View.m_pView; }

    // Adds one connection's counts to a block's totals at the given field addresses, under the
    // mutex with a STATUS_COUNT_WAIT wait (the additions are made also when it timed out).
    void AddTotals(DWORD* pConnections, DWORD* pBytesSent, DWORD* pBytesReceived, DWORD dwSent,
                   DWORD dwReceived);
    // Interlocked increment of a counter, under the mutex with a STATUS_COUNT_WAIT wait.
    void IncrementCounter(DWORD* pCounter);

  private:
    StatusBlock() = default;

    // Given back in reverse order: the mutex, the view, then the mapping.
    CHandleHolder m_hMapping;
    CMappedViewHolder m_View;
    CMutexHandle m_hMutex;
};

// Creates the global block (fields of creation written, counters zeroed) and names it in the
// three globals. Returns it, or nullptr when it cannot be made.
std::shared_ptr<StatusBlock> CreateGlobalStatusBlock();
// The global block while the server runs, else nullptr.
std::shared_ptr<StatusBlock> GetGlobalStatusBlock();
// Drops the server's hold on the global block and clears the globals; the memory goes when
// the last instance holding it goes.
void ReleaseGlobalStatusBlock();
// Writes the number of instances into the global block (1000 ms mutex wait).
void SetStatusInstanceCount(LONG nInstances);

// The names of the global block and its mutex (STATUS_BLOCK_NAME and STATUS_MUTEX_NAME unless
// changed: two servers of one user, or tests running side by side, choose their own before
// the start).
CString GlobalStatusBlockName();
CString GlobalStatusMutexName();
void SetStatusBlockNames(LPCSTR pszBlockName, LPCSTR pszMutexName);
// The names of the block of the instance at position nIndex.
CString InstanceStatusBlockName(int nIndex);
CString InstanceStatusMutexName(int nIndex);

}  // namespace core
