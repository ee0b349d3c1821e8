// Named status blocks: creation, the shared holder and the counting helpers.
#include "server/status_block.h"

#include <mutex>

#include "base/holders.h"
#include "base/thread_heap.h"
#include "platform/filemap.h"
#include "platform/handles.h"
#include "platform/interlocked.h"
#include "platform/sync.h"
#include "platform/time.h"

// Creates the named status blocks, publishes the global one to the rest of the process and updates
// its fields. StatusBlock::Open builds a block, CreateGlobalStatusBlock initialises and publishes
// it, and callers then take a shared_ptr from GetGlobalStatusBlock, which keeps the memory mapped
// while they use it. The process-local GlobalBlockLock guards that pointer and the names, the
// named mutex guards the block's contents, and the code here does not hold both at once. These
// three globals only borrow from the shared block and do not keep it mapped.
HANDLE g_hStatusMapping = 0;
CStatusBlock* g_pStatusBlock = nullptr;
HANDLE g_hStatusMutex = 0;

namespace core {
namespace {

// The server's own hold on the global block (the three globals name it).
std::mutex& GlobalBlockLock() {
    // Allocated once and not deleted, so the lock still works for code that runs during static
    // destruction.
    static std::mutex* const s_pLock = new std::mutex;
    return *s_pLock;
}
std::shared_ptr<StatusBlock>& GlobalBlock() {
    static std::shared_ptr<StatusBlock>* const s_pBlock = new std::shared_ptr<StatusBlock>;
    return *s_pBlock;
}

LONG volatile* AsLong(DWORD* p) {
    return reinterpret_cast<LONG volatile*>(p);
}

struct BlockNames {
    CString strBlock{STATUS_BLOCK_NAME};
    CString strMutex{STATUS_MUTEX_NAME};
};
BlockNames& Names() {
    static BlockNames* const s_pNames = [] {
        // Heap 0 keeps these process-wide strings out of a worker's private heap, which is
        // destroyed when that worker ends.
        CThreadHeapScope heap(0);
        return new BlockNames;
    }();
    return *s_pNames;
}

}  // namespace

std::shared_ptr<StatusBlock> StatusBlock::Open(const CString& strName, const CString& strMutexName,
                                               bool* pbExisted) {
    if (pbExisted != nullptr) {
        *pbExisted = false;
    }
    std::shared_ptr<StatusBlock> pBlock(new StatusBlock);
    pBlock->m_hMapping.Reset(CreateFileMappingA(
        INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0, STATUS_BLOCK_SIZE, strName));
    if (pBlock->m_hMapping == 0) {
        return nullptr;
    }
    // The last error has to be read before Map or CreateMutexA can overwrite it. An existing
    // mapping still yields a valid handle, so this is not a failure.
    if (pbExisted != nullptr) {
        *pbExisted = GetLastError() == ERROR_ALREADY_EXISTS;
    }
    if (pBlock->m_View.Map(pBlock->m_hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) == nullptr) {
        return nullptr;
    }
    // A failed mutex does not fail the block. Counting then goes on without the lock, while
    // ReadField prints 0 for a block whose mutex is 0.
    pBlock->m_hMutex.Reset(CreateMutexA(nullptr, FALSE, strMutexName));
    return pBlock;
}

// The three addresses must lie in this block's view; the caller picks the plain or the secure
// totals by passing them. One hold of the mutex covers all three additions, so a reader that also
// holds it sees them together.
void StatusBlock::AddTotals(DWORD* pConnections, DWORD* pBytesSent, DWORD* pBytesReceived,
                            DWORD dwSent, DWORD dwReceived) {
    CMutexHolder holder;
    if (m_hMutex != 0) {
        WaitForSingleObject(m_hMutex, STATUS_COUNT_WAIT);
        holder.m_hMutex = m_hMutex;
    }
    InterlockedIncrement(AsLong(pConnections));
    // The cast keeps the bits, so the sum is right modulo 2^32 even for counts above 2^31:
    // 4294967290 plus 10 becomes 4.
    InterlockedExchangeAdd(AsLong(pBytesSent), static_cast<LONG>(dwSent));
    InterlockedExchangeAdd(AsLong(pBytesReceived), static_cast<LONG>(dwReceived));
}

void StatusBlock::IncrementCounter(DWORD* pCounter) {
    CMutexHolder holder;
    if (m_hMutex != 0) {
        WaitForSingleObject(m_hMutex, STATUS_COUNT_WAIT);
        holder.m_hMutex = m_hMutex;
    }
    InterlockedIncrement(AsLong(pCounter));
}

std::shared_ptr<StatusBlock> CreateGlobalStatusBlock() {
    // The previous block is dropped first, so if Open fails the globals stay 0 instead of naming
    // the old block.
    ReleaseGlobalStatusBlock();
    std::shared_ptr<StatusBlock> pBlock =
        StatusBlock::Open(GlobalStatusBlockName(), GlobalStatusMutexName(), nullptr);
    if (!pBlock) {
        return nullptr;
    }
    {
        // Another process may hold the mutex: wait a bounded time, then write all the same.
        CMutexHolder holder;
        if (pBlock->Mutex() != 0) {
            WaitForSingleObject(pBlock->Mutex(), STATUS_MUTEX_WAIT);
            holder.m_hMutex = pBlock->Mutex();
        }
        // m_nInstances is not reset here; SetStatusInstanceCount writes it.
        auto* pStatus = static_cast<CStatusBlock*>(pBlock->View());
        pStatus->m_nVersion = static_cast<LONG>(STATUS_BLOCK_VERSION);
        pStatus->m_dwStartTime = static_cast<DWORD>(platform::SecondsSince1970());
        InterlockedExchange(&pStatus->m_nActive, 0);
        for (DWORD* p : {&pStatus->m_nConnections, &pStatus->m_nBytesSent,
                         &pStatus->m_nBytesReceived, &pStatus->m_nSecureConnections,
                         &pStatus->m_nSecureBytesSent, &pStatus->m_nSecureBytesReceived}) {
            InterlockedExchange(AsLong(p), 0);
        }
    }
    // Published only after the fields are written and the named mutex is let go, so
    // GetGlobalStatusBlock does not hand out a block that is still being initialised.
    std::lock_guard<std::mutex> lock(GlobalBlockLock());
    GlobalBlock() = pBlock;
    g_hStatusMapping = pBlock->Mapping();
    g_pStatusBlock = static_cast<CStatusBlock*>(pBlock->View());
    g_hStatusMutex = pBlock->Mutex();
    return pBlock;
}

std::shared_ptr<StatusBlock> GetGlobalStatusBlock() {
    std::lock_guard<std::mutex> lock(GlobalBlockLock());
    return GlobalBlock();
}

void ReleaseGlobalStatusBlock() {
    std::shared_ptr<StatusBlock> pBlock;
    {
        std::lock_guard<std::mutex> lock(GlobalBlockLock());
        // Swapping with an empty pointer makes a repeated call, or one before any start, harmless.
        pBlock.swap(GlobalBlock());
        g_hStatusMapping = 0;
        g_pStatusBlock = nullptr;
        g_hStatusMutex = 0;
    }
    // pBlock goes here, outside the lock (unmapped when no instance holds it any more).
}

void SetStatusInstanceCount(LONG nInstances) {
    const std::shared_ptr<StatusBlock> pBlock = GetGlobalStatusBlock();
    // Without a global block the count is dropped, not remembered, so the call must follow
    // CreateGlobalStatusBlock.
    if (!pBlock) {
        return;
    }
    CMutexHolder holder;
    if (pBlock->Mutex() != 0) {
        WaitForSingleObject(pBlock->Mutex(), STATUS_MUTEX_WAIT);
        holder.m_hMutex = pBlock->Mutex();
    }
    InterlockedExchange(&static_cast<CStatusBlock*>(pBlock->View())->m_nInstances, nInstances);
}

// Returns a copy made under the lock. The lock is not recursive, so a caller must not already hold
// it.
CString GlobalStatusBlockName() {
    std::lock_guard<std::mutex> lock(GlobalBlockLock());
    return Names().strBlock;
}

CString GlobalStatusMutexName() {
    std::lock_guard<std::mutex> lock(GlobalBlockLock());
    return Names().strMutex;
}

// Each name falls back to its default separately when null or empty: ("A", nullptr) gives block
// "A" with mutex "PortolanStatusMutex". A block that is already open keeps its names.
void SetStatusBlockNames(LPCSTR pszBlockName, LPCSTR pszMutexName) {
    CThreadHeapScope heap(0);
    std::lock_guard<std::mutex> lock(GlobalBlockLock());
    Names().strBlock =
        pszBlockName != nullptr && *pszBlockName != '\0' ? pszBlockName : STATUS_BLOCK_NAME;
    Names().strMutex =
        pszMutexName != nullptr && *pszMutexName != '\0' ? pszMutexName : STATUS_MUTEX_NAME;
}

CString InstanceStatusBlockName(int nIndex) {
    CString strName;
    // With the default names, index 2 gives "PortolanStatus.2". The temporary CString lives until
    // Format returns, so the pointer passed stays valid.
    strName.Format("%s.%d", static_cast<LPCSTR>(GlobalStatusBlockName()), nIndex);
    return strName;
}

CString InstanceStatusMutexName(int nIndex) {
    CString strName;
    strName.Format("%s.%d", static_cast<LPCSTR>(GlobalStatusMutexName()), nIndex);
    return strName;
}

}  // namespace core

LONG GetActiveConnectionCount() {
    const std::shared_ptr<core::StatusBlock> pBlock = core::GetGlobalStatusBlock();
    if (!pBlock) {
        return -1;
    }
    // m_nActive changes without the mutex, so an atomic load is enough and the caller does not
    // wait. The -1 above tells a missing block from an idle server's 0.
    return __atomic_load_n(&static_cast<CStatusBlock*>(pBlock->View())->m_nActive,
                           __ATOMIC_SEQ_CST);
}
