// COverlappedBuffer: one I/O buffer of a connection stream with the socket request that fills
// or drains it.
//
// A request is started without blocking: StartRead and StartWrite try the socket at once
// (non-blocking recv / send) and either complete (immediate success, end of stream, failure)
// or stay pending; the wait for a pending request (WaitComplete) goes through the one socket
// wait of fibers/fiber_overlapped.h and then finishes the transfer. Outcomes are kept in the
// buffer and reported by the next WaitComplete, as the bytes of the request or -1 with the
// WinSock code as the thread's last error; nothing here throws.
//
// Order: a stream has two read buffers and two write buffers, each with at most one request.
// Requests of one direction complete in the order they were started: a request started while
// an earlier one of the same direction is still pending does not touch the socket until that
// one is done. A pending write also moves on whenever its stream waits for anything, so a
// reply still in flight reaches the client while the server waits for the next request.
//
// Errors, as the connection code expects them: a reset (or a peer gone while we send) gives
// 10054, a time-out of the wait 10060, a stop of the connection 10053, not connected 10057,
// every other failure 10053; memory shortage (ENOBUFS/ENOMEM) and a bad user buffer are
// retried once a second up to ten times and then give 10053. End of stream is a read of 0
// bytes with no error.
//
// There is no completion event per buffer: the waiter itself finishes the transfer once the
// socket is ready, which is what lets a fiber scheduler replace the one wait.
//
// Storage: a buffer made with bLent holds its storage only while it holds data or a transfer
// uses it, and takes it again (server/buffer_pool.h) when bytes are put in or arrive: a read
// into the buffer's own storage takes it at the moment the socket has bytes for it, and
// GiveBackStorage returns it while the buffer is empty. m_pData is NULL meanwhile; Storage()
// gives the storage, taking it first when needed. A buffer made without bLent keeps its storage
// from construction to destruction.
//
// Room: a write buffer can keep room in front of its data and end its data before the end of
// its storage (SetRoom). A secure stream collects a record's data so, and its layer puts the
// record's header and MAC in the room and seals the record where it lies, then sends it from
// there. Emptying a buffer moves its position back to the start of the data, after the room.
//
// A buffer belongs to its stream, which one thread (or fiber) uses at a time; no locks.
#pragma once

#include "fibers/fiber_overlapped.h"
#include "platform/types.h"

class CConnectionStream;

class COverlappedBuffer {
  public:
    COverlappedBuffer(CConnectionStream* pOwner, int nCapacity, BOOL bLent = FALSE);
    ~COverlappedBuffer();
    COverlappedBuffer(const COverlappedBuffer&) = delete;
    COverlappedBuffer& operator=(const COverlappedBuffer&) = delete;

    // Writes nLen bytes at pData, or the buffer's own data when pData is NULL. The bytes must
    // stay valid until the request has completed. bMore: another write follows at once, so the
    // socket may hold these bytes back and send both in one segment (MSG_MORE).
    void StartWrite(const BYTE* pData = nullptr, int nLen = 0, BOOL bMore = FALSE);
    // Reads up to nLen bytes into pBuf, or into the whole storage when pBuf is NULL (the
    // buffer's length then becomes the byte count at completion, position 0).
    void StartRead(BYTE* pBuf = nullptr, int nLen = 0);
    // The bytes of the completed request, or -1 with the WinSock error as the last error.
    int WaitComplete();
    // Copies nLen bytes to the end of the data; the caller made sure of the room.
    void Append(const void* pData, int nLen);

    // The storage, taken first when the buffer has lent it out (throws the class library's
    // memory exception when none can be had).
    BYTE* Storage();
    // Gives lent storage back while the buffer holds no data, or only data whose write from
    // it has completed (a read into it that is still pending takes storage again when its
    // bytes arrive). Nothing for a buffer without bLent.
    void GiveBackStorage();
    BOOL HasStorage() const { return m_pData != nullptr; }

    // Completes a pending request without touching the socket any more (the stream closes):
    // a pending read ends with 0 bytes, a pending write with what it had sent.
    void Abandon();
    // Moves a pending request on as far as the socket allows without waiting. TRUE when it
    // is complete afterwards.
    BOOL Progress();

    BOOL IsPending() const { return !m_bComplete; }
    BOOL IsWrite() const { return m_bWrite; }
    int GetFree() const { return m_nCeiling - m_nLength; }
    int GetDataLength() const { return m_nLength - m_nPosition; }
    BOOL IsEmpty() const { return m_nPosition == m_nLength; }
    void Empty() {
        m_nPosition = m_nLength = m_nHeadRoom;
        m_bSent = FALSE;
    }
    // Keeps nHeadRoom bytes in front of the data and ends the data at nCeiling at the latest
    // (SetRoom(0, m_nCapacity) gives the whole storage back to the data). An empty buffer
    // moves to the new start at once; one holding data keeps it where it is.
    void SetRoom(int nHeadRoom, int nCeiling);
    int GetHeadRoom() const { return m_nHeadRoom; }
    // Completed with no bytes and no error, as a buffer is after a stream's reset.
    void ResetComplete();

    BYTE* m_pData;
    int m_nCapacity;
    int m_nPosition;
    int m_nLength;
    int m_nHeadRoom = 0;  // bytes kept in front of the data (see SetRoom)
    int m_nCeiling;       // where the data must end (m_nCapacity unless SetRoom said less)
    CFiberOverlapped m_Overlapped;
    CConnectionStream* m_pOwner;
    int m_nTransferred;   // bytes of the last completed request (-1 after a failure)
    BOOL m_bComplete;     // no request pending
    DWORD m_dwLastError;  // WinSock code of the last request (0 on success)

  private:
    // One try on the socket; returns TRUE when the request is complete (m_nTransferred and
    // m_dwLastError set) and FALSE while it must wait.
    BOOL TryTransfer();
    // Marks the request set up in m_pIo / m_nIoLength as pending, gives it the stream's next
    // sequence number and makes the first try unless an earlier request must go first.
    void Issue();
    void Complete(int nBytes, DWORD dwError);
    // TRUE when an earlier request of the same direction on the stream is still pending.
    BOOL MustWaitForEarlier() const;

    // Takes lent storage without throwing; FALSE when none can be had.
    BOOL TryTakeStorage();

    BOOL m_bLent;           // storage taken only while needed (see above)
    BOOL m_bFromStorage;    // the current or last request writes the buffer's own data
    BOOL m_bSent;           // that write has completed: the data are no longer needed
    BOOL m_bWrite;          // direction of the current or last request
    BOOL m_bMore = FALSE;   // the current write is followed at once by another (MSG_MORE)
    BYTE* m_pIo;            // where the request reads into or writes from (NULL: the storage)
    int m_nIoLength;        // bytes asked for
    int m_nIoDone;          // bytes moved so far (writes)
    BOOL m_bIntoStorage;    // a read into the buffer's own storage
    ULONGLONG m_nSequence;  // start order among the stream's requests of one direction
    int m_nMemoryRetries;   // shortage retries of the current request

    friend class CConnectionStream;
};
