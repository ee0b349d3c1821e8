// Statistics values: one status-block field under the block's mutex, printed in decimal.
#include "server/statistics_values.h"

#include <cstdio>
#include <cstring>

#include "base/holders.h"
#include "base/text_buffer.h"
#include "platform/sync.h"
#include "server/server_instance.h"
#include "server/status_block.h"

namespace core {

// Template values that turn one field of a shared status block into page text. An Emit call finds
// its block, waits for the block's mutex, reads at its stored byte offset and appends the result
// to the output buffer. Numbers pass through ReadField and AppendNumber, while the service name is
// appended straight from the mapped memory. The offsets in this table count into CStatusBlock, so
// they must change together with that layout.
const GlobalStatistic kGlobalStatistics[10] = {
    {"statservices", 4},         {"statactive", 8},
    {"statconnections", 16},     {"statbytessent", 20},
    {"statbytesreceived", 24},   {"statsecureconnections", 28},
    {"statsecurebytessent", 32}, {"statsecurebytesreceived", 36},
    {"statstarttime", 12},       {"statversion", 0},
};

}  // namespace core

namespace {

// Reads the 32-bit field at nOffset of a block under its mutex (1000 ms; read also on time-out).
DWORD ReadField(HANDLE hMutex, const void* pBlock, int nOffset) {
    // The last accepted offset is 4092, whose four bytes end exactly at 4096. The cast keeps the
    // comparison signed.
    if (hMutex == 0 || pBlock == nullptr || nOffset < 0 ||
        nOffset > static_cast<int>(STATUS_BLOCK_SIZE) - 4) {
        return 0;
    }
    CMutexHolder holder;
    WaitForSingleObject(hMutex, core::STATUS_MUTEX_WAIT);
    holder.m_hMutex = hMutex;
    return __atomic_load_n(
        reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(pBlock) + nOffset),
        __ATOMIC_SEQ_CST);
}

// The same bits print differently by sign: 0xFFFFFFFF gives -1 when bSigned is set and 4294967295
// otherwise. The longest result, -2147483648, takes 12 bytes with its NUL.
void AppendNumber(CTextBuffer* pOut, DWORD dwValue, BOOL bSigned) {
    char szNumber[16];
    const int n = bSigned ? std::snprintf(szNumber, sizeof(szNumber), "%d",
                                          static_cast<int>(static_cast<LONG>(dwValue)))
                          : std::snprintf(szNumber, sizeof(szNumber), "%u", dwValue);
    pOut->Append(szNumber, n);
}

}  // namespace

void CGlobalStatisticValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) {
    // The global block lives while the server runs; a connection's instance keeps it mapped.
    const std::shared_ptr<core::StatusBlock> pBlock = core::GetGlobalStatusBlock();
    // The local shared_ptr keeps the view and the mutex alive through the read, even if
    // ReleaseGlobalStatusBlock runs meanwhile.
    const DWORD dwValue = pBlock ? ReadField(pBlock->Mutex(), pBlock->View(), m_nOffset) : 0;
    AppendNumber(pOut, dwValue, m_bSigned);
}

void CServiceStatisticValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) {
    const DWORD dwValue = m_pInstance != nullptr ? ReadField(m_pInstance->m_hStatusMutex,
                                                             m_pInstance->m_pStatus, m_nOffset)
                                                 : 0;
    AppendNumber(pOut, dwValue, m_bSigned);
}

void CServiceStatisticText::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) {
    if (m_pInstance == nullptr || m_pInstance->m_hStatusMutex == 0 ||
        m_pInstance->m_pStatus == nullptr) {
        return;
    }
    CMutexHolder holder;
    WaitForSingleObject(m_pInstance->m_hStatusMutex, core::STATUS_MUTEX_WAIT);
    holder.m_hMutex = m_pInstance->m_hStatusMutex;
    const char* pText = reinterpret_cast<const char*>(m_pInstance->m_pStatus) + m_nOffset;
    // The scan is bounded by the end of the block, not of the field: offset 8 leaves 4088 bytes,
    // so a missing NUL cannot carry it past the view.
    const size_t nMax = STATUS_BLOCK_SIZE - static_cast<size_t>(m_nOffset);
    pOut->Append(pText, static_cast<int>(strnlen(pText, nMax)));
}
