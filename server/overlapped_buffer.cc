// Socket requests of one stream buffer: started without blocking, finished by the waiter.
#include "server/overlapped_buffer.h"

#include <algorithm>
#include <cstring>

#include "fibers/parking_sleep.h"
#include "platform/time.h"
#include "server/buffer_pool.h"
#include "server/connection_stream.h"

namespace {

// How often a request refused for lack of memory is tried again, and how long apart (on a
// connection fiber the pause parks the fiber).
constexpr int kMaxMemoryRetries = 10;
constexpr DWORD kMemoryRetryWait = 1000;

}  // namespace

// A lent buffer starts without storage and takes a block when one is first needed; any other
// buffer allocates its own here and keeps it until the destructor. It starts as complete, so a
// buffer that was never used doesn't count as pending.
COverlappedBuffer::COverlappedBuffer(CConnectionStream* pOwner, int nCapacity, BOOL bLent)
    : m_pData(bLent ? nullptr : new BYTE[static_cast<size_t>(nCapacity)]),
      m_nCapacity(nCapacity),
      m_nPosition(0),
      m_nLength(0),
      m_nCeiling(nCapacity),
      m_Overlapped(),
      m_pOwner(pOwner),
      m_nTransferred(0),
      m_bComplete(TRUE),
      m_dwLastError(0),
      m_bLent(bLent),
      m_bFromStorage(FALSE),
      m_bSent(FALSE),
      m_bWrite(FALSE),
      m_pIo(nullptr),
      m_nIoLength(0),
      m_nIoDone(0),
      m_bIntoStorage(FALSE),
      m_nSequence(0),
      m_nMemoryRetries(0) {}

COverlappedBuffer::~COverlappedBuffer() {
    if (m_bLent) {
        core::GiveBackBufferBlock(m_pData, static_cast<size_t>(m_nCapacity), false);
    } else {
        delete[] m_pData;
    }
}

// FALSE leaves m_pData NULL, so the caller can simply ask again later. A buffer that owns its
// storage gets TRUE at once.
BOOL COverlappedBuffer::TryTakeStorage() {
    if (m_pData == nullptr) {
        m_pData = core::TryTakeBufferBlock(static_cast<size_t>(m_nCapacity),
                                           m_pOwner->m_bCompletionPort != FALSE);
    }
    return m_pData != nullptr;
}

// The pointer holds only until GiveBackStorage returns the block, so callers ask again rather than
// keep it.
BYTE* COverlappedBuffer::Storage() {
    if (m_pData == nullptr) {
        m_pData = core::TakeBufferBlock(static_cast<size_t>(m_nCapacity),
                                        m_pOwner->m_bCompletionPort != FALSE);
    }
    return m_pData;
}

void COverlappedBuffer::GiveBackStorage() {
    // Empty means no byte of the storage is in use: a write from it holds its bytes until it
    // has completed, and a pending read into it names the storage only when its bytes arrive.
    if (m_bSent && !IsPending()) {
        Empty();  // written out: nobody reads these bytes again
    }
    // Only a lent block goes back, and only when no unsent or unread bytes are in it. The
    // positions return to the head room, so the next Append leaves that many bytes free at the
    // front of the new block.
    if (m_bLent && m_pData != nullptr && IsEmpty()) {
        core::GiveBackBufferBlock(m_pData, static_cast<size_t>(m_nCapacity),
                                  m_pOwner->m_bCompletionPort != FALSE);
        m_pData = nullptr;
        m_nPosition = m_nLength = m_nHeadRoom;
    }
}

// Bytes already in the buffer stay where they are: new head room moves the positions of an empty
// buffer only, and otherwise applies from the next reset.
void COverlappedBuffer::SetRoom(int nHeadRoom, int nCeiling) {
    const BOOL bEmpty = IsEmpty();
    m_nHeadRoom = nHeadRoom;
    m_nCeiling = nCeiling;
    if (bEmpty) {
        m_nPosition = m_nLength = m_nHeadRoom;
    }
}

// Drops whatever the buffer holds but keeps its storage. It must not run while a request is
// pending, since that request would then look finished with 0 bytes and no error.
void COverlappedBuffer::ResetComplete() {
    m_nPosition = m_nHeadRoom;
    m_nLength = m_nHeadRoom;
    m_nTransferred = 0;
    m_dwLastError = 0;
    m_bComplete = TRUE;
    m_bFromStorage = FALSE;
    m_bSent = FALSE;
    m_pIo = nullptr;
    m_nIoLength = 0;
    m_nIoDone = 0;
}

// The caller keeps m_nLength + nLen within the capacity; it isn't checked here.
void COverlappedBuffer::Append(const void* pData, int nLen) {
    if (nLen > 0) {
        // The buffer holds unsent bytes again. With the flag left set from an earlier write,
        // GiveBackStorage would take the new bytes for written ones and empty the buffer.
        m_bSent = FALSE;
        std::memcpy(Storage() + m_nLength, pData, static_cast<size_t>(nLen));
        m_nLength += nLen;
    }
}

// With pData NULL the storage's own bytes are sent and nLen is ignored: position 16 and length 116
// send 100 bytes. Otherwise only the pointer is kept, so the caller's bytes must stay valid until
// the request has completed.
void COverlappedBuffer::StartWrite(const BYTE* pData, int nLen, BOOL bMore) {
    m_bWrite = TRUE;
    m_bMore = bMore;
    m_bIntoStorage = FALSE;
    m_bFromStorage = pData == nullptr;
    m_bSent = FALSE;
    if (pData == nullptr) {
        nLen = m_nLength - m_nPosition;
        pData = nLen > 0 ? m_pData + m_nPosition : nullptr;
    }
    m_pIo = const_cast<BYTE*>(pData);
    m_nIoLength = nLen > 0 ? nLen : 0;
    m_nIoDone = 0;
    // An empty write finishes here, without a sequence number and without waiting for an earlier
    // write.
    if (m_nIoLength == 0) {
        Complete(0, 0);
        return;
    }
    Issue();
}

// With pBuf NULL the read goes into the storage from offset 0, up to the whole capacity and
// without head room.
void COverlappedBuffer::StartRead(BYTE* pBuf, int nLen) {
    m_bWrite = FALSE;
    m_bFromStorage = FALSE;
    m_bSent = FALSE;
    m_bIntoStorage = pBuf == nullptr;
    if (m_bIntoStorage) {
        m_nPosition = 0;
        m_nLength = 0;
        pBuf = nullptr;  // the storage, taken when the bytes are there
        nLen = m_nCapacity;
    }
    m_pIo = pBuf;
    m_nIoLength = nLen > 0 ? nLen : 0;
    m_nIoDone = 0;
    Issue();
}

void COverlappedBuffer::Issue() {
    std::memset(&m_Overlapped, 0, sizeof(m_Overlapped));
    m_bComplete = FALSE;
    m_nTransferred = 0;
    m_dwLastError = ERROR_IO_PENDING;
    // The number must be drawn before MustWaitForEarlier, which compares it with the other
    // buffer's. The transfer is then tried at once, so the request may already be complete when
    // the start call returns.
    m_nSequence = m_pOwner->NextSequence();
    m_nMemoryRetries = 0;
    if (!MustWaitForEarlier()) {
        TryTransfer();
    }
}

void COverlappedBuffer::Complete(int nBytes, DWORD dwError) {
    m_nTransferred = nBytes;
    m_dwLastError = dwError;
    m_bComplete = TRUE;
    m_Overlapped.m_dwDone = 1;
    m_Overlapped.m_dwError = dwError;
    m_Overlapped.m_dwBytes = nBytes > 0 ? static_cast<DWORD>(nBytes) : 0;
    // Set for a failed write too, so GiveBackStorage also drops bytes that could not be sent.
    m_bSent = m_bWrite && m_bFromStorage;
    if (!m_bWrite && m_bIntoStorage) {
        m_nPosition = 0;
        m_nLength = nBytes > 0 ? nBytes : 0;
    }
}

// Keeps the byte order within a direction: with reads 7 and 8 pending, 8 may not touch the socket
// until 7 is complete, or it would receive the bytes meant for 7.
BOOL COverlappedBuffer::MustWaitForEarlier() const {
    const CConnectionStream& owner = *m_pOwner;
    const COverlappedBuffer* pOther = nullptr;
    if (this == &owner.m_ReadBuffer1) {
        pOther = &owner.m_ReadBuffer2;
    } else if (this == &owner.m_ReadBuffer2) {
        pOther = &owner.m_ReadBuffer1;
    } else if (this == &owner.m_WriteBuffer1) {
        pOther = &owner.m_WriteBuffer2;
    } else if (this == &owner.m_WriteBuffer2) {
        pOther = &owner.m_WriteBuffer1;
    }
    return pOther != nullptr && pOther->IsPending() && pOther->m_bWrite == m_bWrite &&
           pOther->m_nSequence < m_nSequence;
}

// TRUE means the request is complete, by success or by error; FALSE means the socket would block
// and the request stays pending. A read completes with the first bytes that arrive, a write only
// when all are sent.
BOOL COverlappedBuffer::TryTransfer() {
    const SOCKET s = m_pOwner->m_socket;
    for (;;) {
        int n;
        if (m_bWrite) {
            n = platform::send(s, reinterpret_cast<const char*>(m_pIo + m_nIoDone),
                               m_nIoLength - m_nIoDone, MSG_DONTWAIT | (m_bMore ? MSG_MORE : 0));
        } else if (m_bIntoStorage && !TryTakeStorage()) {
            n = -1;
            WSASetLastError(WSAENOBUFS);  // retried below like a socket short of memory
        } else {
            BYTE* pInto = m_bIntoStorage ? m_pData : m_pIo;
            n = platform::recv(s, reinterpret_cast<char*>(pInto), m_nIoLength, MSG_DONTWAIT);
        }
        if (n >= 0) {
            if (m_bWrite) {
                // If send takes 3000 of 5000 bytes, the next round offers the remaining 2000. The
                // count survives a FALSE return, so a later Progress goes on from there.
                m_nIoDone += n;
                if (m_nIoDone < m_nIoLength) {
                    continue;
                }
                Complete(m_nIoDone, 0);
            } else {
                Complete(n, 0);  // 0 bytes: the peer closed its side
            }
            return TRUE;
        }
        const int nError = WSAGetLastError();
        if (nError == WSAEWOULDBLOCK) {
            if (!m_bWrite && m_bIntoStorage) {
                GiveBackStorage();  // a waiting read holds no storage
            }
            return FALSE;
        }
        if (nError == WSAENOBUFS || nError == WSAEFAULT) {
            // The count runs over the whole request and isn't reset by partial progress: ten
            // refusals are each followed by a pause, the eleventh ends the request.
            if (m_nMemoryRetries >= kMaxMemoryRetries || !core::ParkingSleep(kMemoryRetryWait)) {
                Complete(-1, WSAECONNABORTED);
                return TRUE;
            }
            ++m_nMemoryRetries;
            continue;
        }
        if (nError == WSAECONNRESET || nError == WSAENETRESET || nError == WSAESHUTDOWN) {
            Complete(-1, WSAECONNRESET);
        } else if (nError == WSAENOTCONN || nError == WSAETIMEDOUT) {
            Complete(-1, static_cast<DWORD>(nError));
        } else {
            Complete(-1, WSAECONNABORTED);
        }
        return TRUE;
    }
}

BOOL COverlappedBuffer::Progress() {
    if (m_bComplete) {
        return TRUE;
    }
    if (MustWaitForEarlier()) {
        return FALSE;
    }
    return TryTransfer();
}

// A write reports the bytes already sent, a read 0, both without an error. Every transfer is a
// non-blocking call, so no system call is left that could still use the buffer.
void COverlappedBuffer::Abandon() {
    if (!m_bComplete) {
        Complete(m_bWrite ? m_nIoDone : 0, 0);
        m_Overlapped.m_dwAbandoned = 1;
    }
}

// Returns the byte count, or -1 with the reason as the last error.
int COverlappedBuffer::WaitComplete() {
    if (m_bComplete) {
        SetLastError(m_dwLastError);
        return m_nTransferred;
    }
    const DWORD dwTimeout = m_pOwner->m_dwTimeout != 0 ? m_pOwner->m_dwTimeout : INFINITE;
    // Taken once, so time spent on an earlier request counts against this one's timeout too.
    const ULONGLONG nStart = GetTickCount64();
    for (;;) {
        if (m_bComplete || Progress()) {
            break;
        }
        // A reader also drives the stream's writes, so that a reply still in flight reaches
        // the peer while the server waits for its next request.
        core::SocketIoKind kind = m_bWrite ? core::SocketIoKind::kWrite : core::SocketIoKind::kRead;
        if (!m_bWrite) {
            m_pOwner->ProgressWrites();
            // Writability is waited for only while a write is still pending; an idle socket is
            // nearly always writable, and the wait would return at once again and again.
            if (m_pOwner->m_WriteBuffer1.IsPending() || m_pOwner->m_WriteBuffer2.IsPending()) {
                kind = core::SocketIoKind::kReadOrWrite;
            }
        }
        if (MustWaitForEarlier()) {
            // An earlier request of this direction goes first; it keeps its own result.
            COverlappedBuffer* pEarlier = nullptr;
            for (COverlappedBuffer* p : {&m_pOwner->m_ReadBuffer1, &m_pOwner->m_ReadBuffer2,
                                         &m_pOwner->m_WriteBuffer1, &m_pOwner->m_WriteBuffer2}) {
                if (p != this && p->IsPending() && p->m_bWrite == m_bWrite &&
                    p->m_nSequence < m_nSequence) {
                    pEarlier = p;
                }
            }
            if (pEarlier != nullptr) {
                // The recursion ends because each step goes to a smaller sequence number. The last
                // error it sets is replaced by this request's own below.
                pEarlier->WaitComplete();
                continue;
            }
        }
        DWORD dwLeft = INFINITE;
        if (dwTimeout != INFINITE) {
            const ULONGLONG nElapsed = GetTickCount64() - nStart;
            if (nElapsed >= dwTimeout) {
                Complete(-1, WSAETIMEDOUT);
                m_Overlapped.m_dwAbandoned = 1;
                break;
            }
            dwLeft = static_cast<DWORD>(dwTimeout - nElapsed);
        }
        if (!m_bWrite) {
            // A read also ends at the stream's read deadline (server/read_deadline.h).
            dwLeft = m_pOwner->m_ReadDeadline.Cap(dwLeft);
            if (dwLeft == 0) {
                Complete(-1, WSAETIMEDOUT);
                m_Overlapped.m_dwAbandoned = 1;
                break;
            }
        }
        if (!m_bWrite) {
            // Nothing to read yet: the stream's empty buffers wait without storage.
            m_pOwner->GiveBackIdleStorage();
        }
        // 0 only means that trying again is worthwhile: the loop repeats the transfer, which may
        // block once more. Any other value is the error the request ends with.
        const int nWait = core::WaitForSocketIo(m_pOwner->m_socket, kind, dwLeft, &m_Overlapped);
        if (nWait != 0) {
            Complete(-1, static_cast<DWORD>(nWait));
            m_Overlapped.m_dwAbandoned = 1;
            break;
        }
    }
    SetLastError(m_dwLastError);
    return m_nTransferred;
}
