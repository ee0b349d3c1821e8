// The connection stream: buffered reads with read-ahead, double-buffered writes, files.
#include "server/connection_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/text_buffer.h"
#include "base/thread_heap.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/time.h"
#include "server/close_watch.h"
#include "server/secure_layer.h"

// Linux always has sendfile; InitSockets sets it again, tests may clear it to copy instead.
TransmitFileFunction g_pfnTransmitFile = &platform::TransmitFileRange;

namespace {

// The file-transmit call paces its time-out by pieces of this size.
constexpr DWORD kTransmitPiece = 32768;
// Files up to this size are copied into the write buffer rather than transmitted.
constexpr DWORD kCopiedFileBytes = 16384;

// The default line limit of ReadLineToBuffer (the sites set their own).
constexpr int kDefaultMaxLineLength = 16384;

}  // namespace

// Asks for WinSock version 1.1 and points g_pfnTransmitFile at the platform's call again, undoing
// an earlier change of that pointer.
void InitSockets() {
    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
    g_pfnTransmitFile = &platform::TransmitFileRange;
}

void CleanupSockets() {
    WSACleanup();
}

BOOL IsTransmitFileAvailable() {
    return g_pfnTransmitFile != nullptr;
}

// ---- set-up and teardown ---------------------------------------------------------------------

CConnectionStream::CConnectionStream()
    : m_socket(INVALID_SOCKET),
      m_bThrowOnError(FALSE),
      m_bConnected(TRUE),
      m_bCompletionPort(FALSE),
      m_bSecure(FALSE),
      m_pSsl(nullptr),
      m_WriteBuffer1(this, WRITE_BUFFER_SIZE, TRUE),
      m_WriteBuffer2(this, WRITE_BUFFER_SIZE, TRUE),
      m_ReadBuffer1(this, READ_BUFFER_SIZE, TRUE),
      m_ReadBuffer2(this, READ_BUFFER_SIZE, TRUE),
      m_pCurrentWrite(&m_WriteBuffer1),
      m_pSpareWrite(&m_WriteBuffer2),
      m_pWriteTarget(&m_WriteBuffer1),
      m_pCurrentRead(&m_ReadBuffer1),
      m_pSpareRead(&m_ReadBuffer2),
      m_pReadSource(&m_ReadBuffer1),
      m_dwTimeout(0),
      m_dwBytesSent(0),
      m_dwBytesReceived(0),
      m_dwClientAddress(0),
      m_nMaxLineLength(kDefaultMaxLineLength),
      m_nKeptAliveRequests(0),
      m_nSequence(0) {
    Reset();
}

CConnectionStream::~CConnectionStream() {
    Close();
}

// Brings the stream back to its initial state for another connection, but neither closes nor
// forgets m_socket. SetSecure(FALSE) comes first because it deletes the secure layer and its read
// buffer; after that the buffer pointers can be set to their starting order.
void CConnectionStream::Reset() {
    SetSecure(FALSE);
    m_pCurrentWrite = &m_WriteBuffer1;
    m_pSpareWrite = &m_WriteBuffer2;
    m_pWriteTarget = m_pCurrentWrite;
    m_pCurrentRead = &m_ReadBuffer1;
    m_pSpareRead = &m_ReadBuffer2;
    m_pReadSource = m_pCurrentRead;
    for (COverlappedBuffer* p :
         {&m_WriteBuffer1, &m_WriteBuffer2, &m_ReadBuffer1, &m_ReadBuffer2}) {
        p->ResetComplete();
        p->GiveBackStorage();
    }
    m_bConnected = TRUE;
    m_bThrowOnError = FALSE;
    m_dwTimeout = 0;
    m_dwBytesSent = 0;
    m_dwBytesReceived = 0;
    m_dwClientAddress = 0;
    m_nMaxLineLength = kDefaultMaxLineLength;
    m_nKeptAliveRequests = 0;
    m_ReadDeadline.Clear();
    // With a socket still open the completion-port flag keeps its value, since it belongs to that
    // socket rather than to the settings cleared above.
    if (m_socket == INVALID_SOCKET) {
        m_bCompletionPort = FALSE;
    }
}

// The common error exit: stores nError as the last error, then throws it as an int when
// m_bThrowOnError is set and returns -1 otherwise. Callers can write "return Fail(...)" and serve
// both styles.
int CConnectionStream::Fail(int nError) {
    WSASetLastError(nError);
    if (m_bThrowOnError) {
        throw nError;
    }
    return -1;
}

// A socket still held is closed first. On failure the caller gets INVALID_SOCKET, or the thrown
// code when m_bThrowOnError is set.
SOCKET CConnectionStream::Create(int af, int type, int protocol) {
    if (m_socket != INVALID_SOCKET) {
        Close();
    }
    {
        std::lock_guard<std::mutex> lock(m_SocketLock);
        m_socket = platform::socket(af, type, protocol);  // never inherited (close-on-exec)
    }
    if (m_socket == INVALID_SOCKET) {
        Fail(WSAGetLastError());
    }
    return m_socket;
}

// Takes over an open socket, closing one still held. An AF_INET pLocalName is copied, so
// GetLocalName can answer later without asking the system; with null or another family it asks.
// The read-ahead starts at once.
void CConnectionStream::Attach(SOCKET s, const sockaddr_in* pLocalName) {
    if (m_socket != INVALID_SOCKET) {
        Close();
    }
    {
        std::lock_guard<std::mutex> lock(m_SocketLock);
        m_socket = s;
        m_bLocalNameKnown = pLocalName != nullptr && pLocalName->sin_family == AF_INET;
        if (m_bLocalNameKnown) {
            m_LocalName = *pLocalName;
        }
    }
    PostRead();
}

// Tries host as a dotted address first and looks it up as a name only when inet_addr gives
// INADDR_NONE; of the addresses found, the first is used. The time-out applies to the lookup and
// to the connect wait separately, so with 5000 ms the two together may take up to about 10000 ms.
// A time-out of 0 means no limit.
int CConnectionStream::Connect(LPCSTR host, UINT port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    const DWORD dwTimeout = m_dwTimeout != 0 ? m_dwTimeout : INFINITE;
    address.sin_addr.s_addr = inet_addr(host != nullptr ? host : "");
    if (address.sin_addr.s_addr == INADDR_NONE) {
        platform::HostEntry entry;
        // The lookup's helper thread is waited for as a socket is, so a fiber parks.
        const int nError =
            platform::LookupHostByName(host, dwTimeout, &entry, &core::WaitForLookup);
        if (nError != 0 || entry.addresses.empty()) {
            return Fail(nError != 0 ? nError : WSANO_DATA);
        }
        address.sin_addr.s_addr = entry.addresses.front();
    }
    // Connect without blocking, so that the wait honours the time-out and the stop flag.
    ULONG ulNonBlocking = 1;
    // The socket stays non-blocking after the connect; nothing here switches it back.
    ioctlsocket(m_socket, FIONBIO, &ulNonBlocking);
    if (platform::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
        0) {
        int nError = WSAGetLastError();
        // WSAEWOULDBLOCK means that the connect is under way; another code is a final failure.
        if (nError != WSAEWOULDBLOCK) {
            return Fail(nError);
        }
        nError = core::WaitForSocketIo(m_socket, core::SocketIoKind::kWrite, dwTimeout,
                                       &m_WriteBuffer1.m_Overlapped);
        if (nError != 0) {
            return Fail(nError);
        }
        // A writable socket only says that the attempt is over, not that it succeeded. SO_ERROR
        // holds the outcome: 0 for a connection, otherwise the reason it failed.
        int nSocketError = 0;
        int nLength = sizeof(nSocketError);
        if (platform::getsockopt(m_socket, SOL_SOCKET, SO_ERROR,
                                 reinterpret_cast<char*>(&nSocketError), &nLength) != 0) {
            return Fail(WSAGetLastError());
        }
        if (nSocketError != 0) {
            return Fail(nSocketError);  // already a WinSock code
        }
    }
    PostRead();
    return 0;
}

// The port is given in host order and converted here; dwAddress goes into the structure unchanged,
// so it must already be in network order.
int CConnectionStream::Bind(UINT port, DWORD dwAddress) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = dwAddress;
    if (platform::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
        0) {
        return Fail(WSAGetLastError());
    }
    return 0;
}

int CConnectionStream::Listen(int nBacklog) {
    if (platform::listen(m_socket, nBacklog) != 0) {
        return Fail(WSAGetLastError());
    }
    return 0;
}

int CConnectionStream::SetOption(int nLevel, int nOption, int nValue) {
    if (platform::setsockopt(m_socket, nLevel, nOption, reinterpret_cast<const char*>(&nValue),
                             sizeof(nValue)) != 0) {
        return Fail(WSAGetLastError());
    }
    return 0;
}

// Returns the bare socket and leaves this stream unchanged. A failure does not go through Fail, so
// it never throws, and *pdwAddress is then 0; otherwise it is the client's address in network
// order.
SOCKET CConnectionStream::Accept(DWORD* pdwAddress) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    int nLength = sizeof(address);
    const SOCKET s = platform::accept(m_socket, reinterpret_cast<sockaddr*>(&address), &nLength);
    if (pdwAddress != nullptr) {
        *pdwAddress = s != INVALID_SOCKET ? address.sin_addr.s_addr : 0;
    }
    return s;
}

// Clears *pAddress first, then answers from the name given to Attach or from getsockname. The lock
// keeps CloseSocket from closing the socket between the check and the call.
BOOL CConnectionStream::GetLocalName(sockaddr_in* pAddress) const {
    std::memset(pAddress, 0, sizeof(*pAddress));
    int nLength = sizeof(*pAddress);
    std::lock_guard<std::mutex> lock(m_SocketLock);
    if (m_socket != INVALID_SOCKET && m_bLocalNameKnown) {
        *pAddress = m_LocalName;
        return TRUE;
    }
    return m_socket != INVALID_SOCKET &&
           platform::getsockname(m_socket, reinterpret_cast<sockaddr*>(pAddress), &nLength) == 0;
}

// The port comes back in host order, while GetLocalAddress below leaves the address in network
// order. Both give 0 when the name cannot be had.
UINT CConnectionStream::GetLocalPort() const {
    sockaddr_in address;
    return GetLocalName(&address) ? ntohs(address.sin_port) : 0;
}

DWORD CConnectionStream::GetLocalAddress() const {
    sockaddr_in address;
    return GetLocalName(&address) ? address.sin_addr.s_addr : 0;
}

// Reads ahead into the spare buffer, not the current one, because FillPlainReadBuffer swaps the
// two and then waits for what was the spare.
void CConnectionStream::PostRead() {
    m_pSpareRead->StartRead();
}

// Goes with CompleteRead: the caller puts bytes into this storage itself, then passes their count
// to CompleteRead, which makes them readable from the start of the buffer. Whatever the buffer
// still held is overwritten.
BYTE* CConnectionStream::GetReadBuffer(int* pCapacity) {
    if (pCapacity != nullptr) {
        *pCapacity = m_pCurrentRead->m_nCapacity;
    }
    return m_pCurrentRead->Storage();
}

void CConnectionStream::GiveBackIdleStorage() {
    for (COverlappedBuffer* p :
         {&m_ReadBuffer1, &m_ReadBuffer2, &m_WriteBuffer1, &m_WriteBuffer2}) {
        p->GiveBackStorage();
    }
}

// A count of 0 or less leaves the buffer empty and adds nothing to the bytes received.
void CConnectionStream::CompleteRead(int n) {
    m_pCurrentRead->m_nPosition = 0;
    m_pCurrentRead->m_nLength = n > 0 ? n : 0;
    m_dwBytesReceived += n > 0 ? static_cast<DWORD>(n) : 0;
}

// Switches between plain and secure mode; asking for the present mode does nothing. In secure mode
// m_pReadSource is the secure layer's own buffer while m_pCurrentRead goes on holding the bytes
// from the socket. In plain mode both point to the same buffer.
void CConnectionStream::SetSecure(BOOL bSecure) {
    // Made exactly TRUE or FALSE, so that a value such as 2 compares equal to a stored TRUE.
    bSecure = bSecure ? TRUE : FALSE;
    if (bSecure == m_bSecure) {
        return;
    }
    if (bSecure) {
        // Its storage comes from the buffer pool, as the plain buffers' does.
        m_pSslReadBuffer = std::make_unique<COverlappedBuffer>(this, SSL_READ_BUFFER_SIZE, TRUE);
        const core::SecureLayerFactory pfnFactory = core::GetSecureLayerFactory();
        // Without a factory m_pSsl stays null while m_bSecure still becomes TRUE. Flush,
        // FillReadBuffer and SslHandshake then fail with WSAECONNABORTED instead of passing data
        // in clear.
        m_pSsl = pfnFactory != nullptr ? pfnFactory(this) : nullptr;
        m_pReadSource = m_pSslReadBuffer.get();
    } else {
        // The layer goes before the buffer, and m_pReadSource is moved back to a plain buffer
        // before the one it pointed to is freed.
        delete m_pSsl;
        m_pSsl = nullptr;
        m_pReadSource = m_pCurrentRead;
        m_pSslReadBuffer.reset();
    }
    // Both write buffers change together, because they trade places at each flush and either may
    // be the next one filled.
    for (COverlappedBuffer* p : {&m_WriteBuffer1, &m_WriteBuffer2}) {
        if (bSecure) {
            p->SetRoom(SSL_RECORD_ROOM, SSL_RECORD_ROOM + SSL_WRITE_BUFFER_SIZE);
        } else {
            p->SetRoom(0, WRITE_BUFFER_SIZE);
        }
    }
    m_pWriteTarget = m_pCurrentWrite;
    m_bSecure = bSecure;
}

void CConnectionStream::SetSslCertificate(const CByteString& certificate) {
    if (m_pSsl != nullptr) {
        m_pSsl->SetCertificate(certificate);
    }
}

void CConnectionStream::SetSslPrivateKey(const CByteString& key) {
    if (m_pSsl != nullptr) {
        m_pSsl->SetPrivateKey(key);
    }
}

int CConnectionStream::SslHandshake() {
    if (m_pSsl == nullptr) {
        return Fail(WSAECONNABORTED);  // no secure layer: never serve a secure port in clear
    }
    // Nothing is returned from the handshake, so a failure can leave this method only as an
    // exception; getting past the call counts as success.
    m_pSsl->ServerHandshake();
    return 0;
}

// Ends traffic in both directions but keeps the descriptor open, so its number cannot be reused
// yet; closing it is left to CloseSocket. The lock stops a close on another thread from coming
// between the check and the shutdown.
void CConnectionStream::ShutdownSocket() {
    std::lock_guard<std::mutex> lock(m_SocketLock);
    if (m_socket != INVALID_SOCKET) {
        platform::shutdown(m_socket, SD_BOTH);
    }
}

// The watch is stopped first because its thread polls this socket number, which the system may
// hand out again as soon as it is closed. Socket and cached name change under the lock, so
// GetLocalName and ShutdownSocket see either an open socket or none.
int CConnectionStream::CloseSocket() {
    StopCloseWatch();
    int nResult = 0;
    if (m_socket != INVALID_SOCKET) {
        std::lock_guard<std::mutex> lock(m_SocketLock);
        nResult = closesocket(m_socket);
        m_socket = INVALID_SOCKET;
        m_bLocalNameKnown = FALSE;
    }
    // Requests that never reached the socket end here; a read's bytes stay in its buffer.
    for (COverlappedBuffer* p :
         {&m_ReadBuffer1, &m_ReadBuffer2, &m_WriteBuffer1, &m_WriteBuffer2}) {
        p->Abandon();
    }
    return nResult;
}

// Sends what is buffered, waits for both writes, then shuts down and closes. Throwing is turned
// off first, so errors from Fail come back as -1 here and do not stop the close. The result is
// that of closesocket; failed writes are not reported.
int CConnectionStream::Close() {
    m_bThrowOnError = FALSE;
    int nResult = 0;
    if (m_socket != INVALID_SOCKET && m_bConnected) {
        try {
            Flush();
        } catch (int) {
            // the secure layer reports by throwing; a close goes on regardless
        } catch (CException* e) {
            // Exceptions of this kind are caught by pointer, so the handler has to delete the
            // object itself.
            e->Delete();
        }
        // The writes still in flight, oldest first.
        COverlappedBuffer* pFirst = m_pSpareWrite;
        COverlappedBuffer* pSecond = m_pCurrentWrite;
        // The lower sequence number is the older write. If the spare holds 7 and the current
        // buffer 6, both pending, they are swapped and 6 is waited for first; a current buffer
        // that alone is pending also goes first.
        if (pSecond->IsPending() &&
            (!pFirst->IsPending() || pSecond->m_nSequence < pFirst->m_nSequence)) {
            std::swap(pFirst, pSecond);
        }
        CollectWrite(pFirst);
        CollectWrite(pSecond);
        StopCloseWatch();
        platform::shutdown(m_socket, SD_BOTH);
        nResult = CloseSocket();
    }
    SetSecure(FALSE);
    return nResult;
}

// ---- writing -----------------------------------------------------------------------------

int CConnectionStream::CollectWrite(COverlappedBuffer* pBuffer) {
    // Waits for the buffer's write and adds its bytes to the total sent. The last error is saved
    // right after the wait and set again at the end, because callers read it with GetLastError
    // when the result is negative.
    const int nBytes = pBuffer->WaitComplete();
    const DWORD dwError = GetLastError();
    if (nBytes > 0) {
        m_dwBytesSent += static_cast<DWORD>(nBytes);
    }
    // Collected: a later wait on the same buffer reports nothing more.
    pBuffer->m_nTransferred = 0;
    pBuffer->m_dwLastError = 0;
    SetLastError(dwError);
    return nBytes;
}

// Moves the writes on in the order they were started. The younger one gets its turn only when the
// older one's Progress returns true, so their bytes cannot mix on the socket.
void CConnectionStream::ProgressWrites() {
    COverlappedBuffer* pFirst = &m_WriteBuffer1;
    COverlappedBuffer* pSecond = &m_WriteBuffer2;
    if (pSecond->IsPending() &&
        (!pFirst->IsPending() || pSecond->m_nSequence < pFirst->m_nSequence)) {
        std::swap(pFirst, pSecond);
    }
    if (pFirst->Progress()) {
        pSecond->Progress();
    }
}

// Starts sending the current buffer, then swaps and waits for the write started before it, whose
// buffer becomes the new empty target. One write can therefore be in flight while the next data is
// gathered. The result belongs to the earlier write: an error in the one just started shows at the
// next flush or collect.
int CConnectionStream::FlushWriteBuffer(BOOL bMore) {
    m_pCurrentWrite->StartWrite(nullptr, 0, bMore);
    std::swap(m_pCurrentWrite, m_pSpareWrite);
    const int nResult = CollectWrite(m_pCurrentWrite);
    m_pCurrentWrite->Empty();
    m_pWriteTarget = m_pCurrentWrite;
    // The write just started may have waited behind the one collected: let it go now.
    m_pSpareWrite->Progress();
    if (nResult < 0) {
        return Fail(static_cast<int>(GetLastError()));
    }
    return nResult;
}

// Sends the data gathered in m_pWriteTarget; with none there it returns 0 and starts nothing. In
// secure mode the layer makes a record of it first. bMore says that more data follows directly.
int CConnectionStream::Flush(BOOL bMore) {
    if (m_pWriteTarget->IsEmpty()) {
        return 0;
    }
    if (m_bSecure) {
        if (m_pSsl == nullptr) {
            return Fail(WSAECONNABORTED);
        }
        return m_pSsl->WriteRecord(bMore);
    }
    return FlushWriteBuffer(bMore);
}

// Appends bytes to the write buffer as they are, without passing them to the secure layer, and
// flushes only to make room. With room for 100 bytes, 250 bytes go out as 100 and 100, and the
// last 50 stay buffered.
int CConnectionStream::PutRaw(const void* pData, int nLen) {
    if (m_pCurrentWrite->GetFree() < nLen && FlushWriteBuffer() < 0) {
        return -1;
    }
    // More than a whole buffer (never from the secure layer's records) goes in buffer loads.
    const BYTE* p = static_cast<const BYTE*>(pData);
    int nLeft = nLen;
    while (nLeft > m_pCurrentWrite->GetFree()) {
        const int n = m_pCurrentWrite->GetFree();
        m_pCurrentWrite->Append(p, n);
        p += n;
        nLeft -= n;
        if (FlushWriteBuffer() < 0) {
            return -1;
        }
    }
    m_pCurrentWrite->Append(p, nLeft);
    return nLen;
}

// In secure mode the data is copied into the write target, one record per full buffer. In plain
// mode it is sent straight from the caller's memory in pieces of at most MAX_WRITE_PIECE.
// bKeepLast matters only in secure mode, where it leaves the last part buffered for later data to
// join.
int CConnectionStream::Write(const void* pData, int nLen, BOOL bKeepLast) {
    const BYTE* p = static_cast<const BYTE*>(pData);
    if (nLen <= 0) {
        return 0;
    }
    if (m_bSecure) {
        int nLeft = nLen;
        while (nLeft > 0) {
            // Fetched again in each round, since a flush may make the other buffer the target.
            COverlappedBuffer* pTarget = m_pWriteTarget;
            if (pTarget->GetFree() == 0) {
                if (Flush(TRUE) < 0) {
                    return -1;
                }
                continue;
            }
            const int n = std::min(pTarget->GetFree(), nLeft);
            pTarget->Append(p, n);
            p += n;
            nLeft -= n;
            // Flushes a full buffer or the end of the data, except that with bKeepLast the end
            // stays buffered even if it fills the buffer exactly. The next call then finds no room
            // and flushes it first.
            if ((pTarget->GetFree() == 0 || nLeft == 0) && !(nLeft == 0 && bKeepLast)) {
                if (Flush(nLeft > 0) < 0) {
                    return -1;
                }
            }
        }
        return nLen;
    }
    // Whatever was buffered goes first.
    if (!m_pCurrentWrite->IsEmpty() && FlushWriteBuffer() < 0) {
        return -1;
    }
    int nDone = 0;
    while (nDone < nLen) {
        const int n = std::min(MAX_WRITE_PIECE, nLen - nDone);
        // This piece is started before the previous one is collected, so the socket has work
        // during the wait. After the swap the current buffer is the one that carried the previous
        // piece.
        m_pCurrentWrite->StartWrite(p + nDone, n);
        std::swap(m_pCurrentWrite, m_pSpareWrite);
        const int nResult = CollectWrite(m_pCurrentWrite);  // the previous piece
        m_pCurrentWrite->Empty();
        m_pWriteTarget = m_pCurrentWrite;
        if (nResult < 0) {
            return Fail(static_cast<int>(GetLastError()));
        }
        nDone += n;
    }
    // The last piece is sent from the caller's memory: finish it before returning, so that
    // the caller may free that memory at once.
    if (CollectWrite(m_pSpareWrite) < 0) {
        return Fail(static_cast<int>(GetLastError()));
    }
    return nLen;
}

// Buffered data that fits is just appended. Otherwise the buffer is flushed first, which keeps the
// order, and the room is checked again: a block too large for what was left may fit now.
// Unbuffered data goes out through Write at once.
int CConnectionStream::WriteBlock(const void* pData, int nLen, BOOL bBuffered) {
    if (!(bBuffered && m_pWriteTarget->GetFree() >= nLen) && Flush() < 0) {
        return -1;
    }
    if (bBuffered && m_pWriteTarget->GetFree() >= nLen) {
        m_pWriteTarget->Append(pData, nLen);
        return nLen;
    }
    return Write(pData, nLen, bBuffered);
}

// The line is put into the buffer whenever it fits; bBuffered decides only in the last step, where
// WriteBlock adds the line end and either keeps everything buffered or flushes it. On success the
// result is 2, the count for the line end.
int CConnectionStream::WriteLine(const void* pData, int nLen, BOOL bBuffered) {
    if (m_pWriteTarget->GetFree() < nLen && Flush() < 0) {
        return -1;
    }
    if (m_pWriteTarget->GetFree() >= nLen) {
        m_pWriteTarget->Append(pData, nLen);
    } else if (Write(pData, nLen, TRUE) < 0) {
        return -1;
    }
    return WriteBlock("\r\n", 2, bBuffered);
}

int CConnectionStream::SendFile(HANDLE hFile, DWORD nBytes, const BYTE* pCached, DWORD nOffset,
                                BOOL /*bKeepAlive: disconnect-and-reuse has no form here*/) {
    // A few pages that fit behind the buffered head are read into it, so head and body leave
    // in one send: cheaper than a send of the head and a transmit of the file.
    const bool bFitsBehindHead = nBytes <= kCopiedFileBytes && m_pWriteTarget != nullptr &&
                                 m_pWriteTarget->GetFree() >= static_cast<int>(nBytes);
    // The transmit call needs plain mode and a real file handle. For example, 10000 bytes with
    // 12000 free are copied behind the head, while a file of 20000 bytes is over the copy limit
    // and is transmitted.
    if (!m_bSecure && g_pfnTransmitFile != nullptr && hFile != 0 && hFile != INVALID_HANDLE_VALUE &&
        !bFitsBehindHead) {
        return SendFileTransmit(hFile, nBytes, nOffset);
    }
    return SendFileCopy(hFile, nBytes, pCached, nOffset);
}

// Sends the buffered head and then the file directly on the socket, past the overlapped writes.
// The spare buffer's write must therefore be finished first, or its bytes could arrive after the
// head. The result counts head and file together.
int CConnectionStream::SendFileTransmit(HANDLE hFile, DWORD nBytes, DWORD nOffset) {
    if (CollectWrite(m_pSpareWrite) < 0) {
        return Fail(static_cast<int>(GetLastError()));
    }
    // The time allowed grows with the size: the time-out per 32 KB piece.
    DWORD dwTimeout = INFINITE;
    if (m_dwTimeout != 0) {
        const ULONGLONG nPieces =
            std::max<ULONGLONG>(1, (nBytes + kTransmitPiece - 1) / kTransmitPiece);
        // A file of 100000 bytes makes 4 pieces, so a time-out of 30000 ms allows 120000 ms. The
        // cap of INFINITE - 1 keeps a very large product from being cut off or read as "no limit".
        dwTimeout = static_cast<DWORD>(std::min<ULONGLONG>(nPieces * m_dwTimeout, INFINITE - 1));
    }
    // One clock covers head and file: each wait gets only what is left of the whole allowance.
    const ULONGLONG nStart = GetTickCount64();
    auto waitWritable = [&]() -> int {
        DWORD dwLeft = INFINITE;
        if (dwTimeout != INFINITE) {
            const ULONGLONG nElapsed = GetTickCount64() - nStart;
            if (nElapsed >= dwTimeout) {
                return WSAETIMEDOUT;
            }
            dwLeft = static_cast<DWORD>(dwTimeout - nElapsed);
        }
        return core::WaitForSocketIo(m_socket, core::SocketIoKind::kWrite, dwLeft,
                                     &m_pCurrentWrite->m_Overlapped);
    };

    // The buffered head goes first, marked as more to come.
    COverlappedBuffer* pHead = m_pCurrentWrite;
    DWORD nSent = 0;
    while (!pHead->IsEmpty()) {
        const int n = platform::send(
            m_socket, reinterpret_cast<const char*>(pHead->m_pData + pHead->m_nPosition),
            pHead->GetDataLength(), MSG_DONTWAIT | MSG_MORE);
        if (n > 0) {
            // A send may take just part of the head; the position moves on and the loop sends the
            // rest.
            pHead->m_nPosition += n;
            nSent += static_cast<DWORD>(n);
            continue;
        }
        // A send that returns 0 sets no error code, so it is treated as an aborted connection.
        const int nError = n < 0 ? WSAGetLastError() : WSAECONNABORTED;
        if (nError != WSAEWOULDBLOCK) {
            m_dwBytesSent += nSent;
            return Fail(nError == WSAECONNRESET || nError == WSAESHUTDOWN ? WSAECONNRESET
                                                                          : WSAECONNABORTED);
        }
        const int nWait = waitWritable();
        if (nWait != 0) {
            m_dwBytesSent += nSent;
            return Fail(nWait);
        }
    }
    pHead->Empty();

    ULONGLONG nPosition = nOffset;
    DWORD nLeft = nBytes;
    while (nLeft > 0) {
        DWORD nPiece = 0;
        const platform::TransmitResult result =
            g_pfnTransmitFile(m_socket, hFile, &nPosition, nLeft, &nPiece);
        switch (result) {
            case platform::TransmitResult::kSent:
                nLeft -= nPiece;
                nSent += nPiece;
                // Continues the while loop, not the switch. A break leaves the switch instead and
                // reaches the failure below it.
                continue;
            case platform::TransmitResult::kWouldBlock: {
                const int nWait = waitWritable();
                if (nWait != 0) {
                    m_dwBytesSent += nSent;
                    return Fail(nWait);
                }
                continue;
            }
            case platform::TransmitResult::kUnsupported:
                // Copying is possible only while no byte of the file has gone out, because
                // SendFileCopy starts again at nOffset and would repeat them. Up to here nSent
                // counts just the head.
                if (nLeft == nBytes) {
                    // Nothing of the file went yet: copy it instead.
                    m_dwBytesSent += nSent;
                    const int nCopied = SendFileCopy(hFile, nBytes, nullptr, nOffset);
                    return nCopied < 0 ? -1 : static_cast<int>(nSent) + nCopied;
                }
                break;
            case platform::TransmitResult::kEndOfFile:
            case platform::TransmitResult::kFailed:
                break;
        }
        // Reached when the file ends early, the transmit fails or it becomes unsupported halfway.
        // Fewer than nBytes were sent, so the connection fails rather than going on with a short
        // body.
        m_dwBytesSent += nSent;
        return Fail(WSAECONNABORTED);
    }
    m_dwBytesSent += nSent;
    return static_cast<int>(nSent);
}

// Puts the bytes through the write buffer, which also serves secure mode. They come from pCached
// if it is given, else from the file. The last part may still be buffered on return, so a later
// flush has to send it.
int CConnectionStream::SendFileCopy(HANDLE hFile, DWORD nBytes, const BYTE* pCached,
                                    DWORD nOffset) {
    const int nLen = static_cast<int>(nBytes);
    if (pCached != nullptr) {
        const BYTE* pSource = pCached + nOffset;
        if (m_pWriteTarget->GetFree() < nLen && Flush() < 0) {
            return -1;
        }
        if (m_pWriteTarget->GetFree() >= nLen) {
            m_pWriteTarget->Append(pSource, nLen);
        } else if (Write(pSource, nLen, TRUE) < 0) {
            return -1;
        }
        return nLen;
    }
    // From the file itself, read at offsets: a file that shrinks meanwhile gives a short read
    // (the connection then fails), never a fault.
    ULONGLONG nPosition = nOffset;
    DWORD nLeft = nBytes;
    while (nLeft > 0) {
        COverlappedBuffer* pTarget = m_pWriteTarget;
        if (pTarget->GetFree() == 0) {
            if (Flush(TRUE) < 0) {  // the file goes on
                return -1;
            }
            continue;
        }
        const DWORD nPiece = std::min<DWORD>(nLeft, static_cast<DWORD>(pTarget->GetFree()));
        // Reads directly behind the data already in the target, without a copy in between; the
        // length grows only by what was really read.
        const int nRead =
            platform::ReadFileAt(hFile, nPosition, pTarget->Storage() + pTarget->m_nLength, nPiece);
        if (nRead <= 0) {
            return Fail(WSAECONNABORTED);
        }
        pTarget->m_nLength += nRead;
        nPosition += static_cast<ULONGLONG>(nRead);
        nLeft -= static_cast<DWORD>(nRead);
    }
    return nLen;
}

// ---- reading -------------------------------------------------------------------------------

int CConnectionStream::FillPlainReadBuffer() {
    for (int nAttempt = 0; nAttempt < 3; ++nAttempt) {
        m_pCurrentRead->StartRead();
        std::swap(m_pCurrentRead, m_pSpareRead);
        const int n = m_pCurrentRead->WaitComplete();
        // In secure mode callers read from the layer's buffer, so the swap of the socket buffers
        // must not move m_pReadSource.
        if (!m_bSecure) {
            m_pReadSource = m_pCurrentRead;
        }
        if (n < 0) {
            m_pCurrentRead->Empty();
            return Fail(static_cast<int>(GetLastError()));
        }
        if (n > 0) {
            m_dwBytesReceived += static_cast<DWORD>(n);
            return n;
        }
        if (GetLastError() == static_cast<DWORD>(WSAENOTCONN)) {
            return 0;  // end of file reported as such
        }
    }
    // Three empty results without WSAENOTCONN also count as the end; the cleared last error tells
    // the caller that no failure is behind it.
    SetLastError(0);
    return 0;
}

int CConnectionStream::FillReadBuffer() {
    if (m_bSecure) {
        if (m_pSsl == nullptr) {
            return Fail(WSAECONNABORTED);
        }
        // An empty record is no end of stream: take the next. No header at all is the end.
        for (;;) {
            const int n = m_pSsl->ReadRecord();
            if (n != 0) {
                // A negative result becomes 0, so callers see the end of a secure stream as they
                // see that of a plain one.
                return n > 0 ? n : 0;
            }
        }
    }
    return FillPlainReadBuffer();
}

// Returns what is buffered, at most nLen, and refills once only when nothing is there, so a short
// count is normal. With bPeek the position stays and the next read gives the same bytes.
int CConnectionStream::Read(void* pBuf, int nLen, BOOL bPeek) {
    if (nLen <= 0) {
        return 0;
    }
    if (m_pReadSource->IsEmpty()) {
        const int nFilled = FillReadBuffer();
        if (nFilled <= 0) {
            return nFilled;
        }
    }
    COverlappedBuffer* pSource = m_pReadSource;
    const int n = std::min(nLen, pSource->GetDataLength());
    std::memcpy(pBuf, pSource->m_pData + pSource->m_nPosition, static_cast<size_t>(n));
    if (!bPeek) {
        pSource->m_nPosition += n;
    }
    return n;
}

// Reads up to and including LF, or nSize - 1 bytes; the rest of a longer line stays for the next
// call. The result counts the bytes taken, with the line end even when it is stripped: "GET\r\n"
// leaves "GET" in pBuf and returns 5, and an empty line returns 2, which sets it apart from the
// end of the stream.
int CConnectionStream::ReadLine(char* pBuf, int nSize, BOOL bStripEol) {
    if (nSize <= 0) {
        return 0;
    }
    int nCopied = 0;
    while (nCopied < nSize - 1) {
        if (m_pReadSource->IsEmpty()) {
            const int nFilled = FillReadBuffer();
            if (nFilled <= 0) {
                pBuf[nCopied] = '\0';
                return nFilled;
            }
        }
        COverlappedBuffer* pSource = m_pReadSource;
        const char c = static_cast<char>(pSource->m_pData[pSource->m_nPosition++]);
        pBuf[nCopied++] = c;
        if (c == '\n') {
            break;
        }
    }
    pBuf[nCopied] = '\0';
    const int nTaken = nCopied;
    if (bStripEol && nCopied > 0 && pBuf[nCopied - 1] == '\n') {
        pBuf[--nCopied] = '\0';
        if (nCopied > 0 && pBuf[nCopied - 1] == '\r') {
            pBuf[--nCopied] = '\0';
        }
    }
    return nTaken;
}

// Reads from m_pReadSource, which in secure mode is what the layer delivers. ReadRaw below takes
// the bytes as they came from the socket, even in secure mode.
int CConnectionStream::ReadExact(void* pBuf, int nLen) {
    return ReadFrom(static_cast<BYTE*>(pBuf), nLen, &CConnectionStream::m_pReadSource,
                    &CConnectionStream::FillReadBuffer);
}

int CConnectionStream::ReadRaw(void* pBuf, int nLen) {
    return ReadFrom(static_cast<BYTE*>(pBuf), nLen, &CConnectionStream::m_pCurrentRead,
                    &CConnectionStream::FillPlainReadBuffer);
}

// Loops until nLen bytes are copied or a refill gives 0 or less. It returns the count reached, so
// both the end and an unthrown error show as a short count, not as -1. The member pointers let one
// loop serve both layers.
int CConnectionStream::ReadFrom(BYTE* p, int nLen, COverlappedBuffer* CConnectionStream::*pSource,
                                int (CConnectionStream::*pFill)()) {
    int nDone = 0;
    while (nDone < nLen) {
        // The refill may switch the buffer, so the member is read again after it.
        if ((this->*pSource)->IsEmpty() && (this->*pFill)() <= 0) {
            break;
        }
        COverlappedBuffer* pBuffer = this->*pSource;
        const int n = std::min(nLen - nDone, pBuffer->GetDataLength());
        std::memcpy(p + nDone, pBuffer->m_pData + pBuffer->m_nPosition, static_cast<size_t>(n));
        pBuffer->m_nPosition += n;
        nDone += n;
    }
    return nDone;
}

// Appends one line to out, searching whole buffer loads for LF instead of going byte by byte.
// Unlike ReadLine, the count leaves out a stripped line end: "GET\r\n" returns 3.
int CConnectionStream::ReadLineToBuffer(CTextBuffer& out, BOOL bStripEol) {
    int nAdded = 0;
    for (;;) {
        if (m_pReadSource->IsEmpty()) {
            const int nFilled = FillReadBuffer();
            if (nFilled <= 0) {
                return nFilled;
            }
        }
        COverlappedBuffer* pSource = m_pReadSource;
        const BYTE* pStart = pSource->m_pData + pSource->m_nPosition;
        const int nAvailable = pSource->GetDataLength();
        const void* pLf = std::memchr(pStart, '\n', static_cast<size_t>(nAvailable));
        int n = pLf != nullptr ? static_cast<int>(static_cast<const BYTE*>(pLf) - pStart) + 1
                               : nAvailable;
        // The limit counts this call's bytes with their line end, not what out held before; 0 or
        // less means no limit. With a limit of 16384 and 16000 bytes added, a further 1000 bytes
        // are cut to 384 and the others stay unread in the buffer.
        if (m_nMaxLineLength > 0 && nAdded + n > m_nMaxLineLength) {
            n = m_nMaxLineLength - nAdded;
            out.Append(pStart, n);
            pSource->m_nPosition += n;
            return READ_LINE_TOO_LONG;
        }
        out.Append(pStart, n);
        pSource->m_nPosition += n;
        nAdded += n;
        if (pLf != nullptr) {
            break;
        }
    }
    if (bStripEol && nAdded > 0 && out.GetLength() > 0 && out[out.GetLength() - 1] == '\n') {
        int nLength = out.GetLength() - 1;
        --nAdded;
        // The CR is removed only if this call added it. For a line of just "\n" nAdded is 0 here,
        // and a CR that ended the earlier text in out stays.
        if (nAdded > 0 && out[nLength - 1] == '\r') {
            --nLength;
            --nAdded;
        }
        out.SetLength(nLength);
    }
    return nAdded;
}

// ---- close watch ---------------------------------------------------------------------------

void CConnectionStream::StartCloseWatch(HANDLE hEvent) {
    // A stream has one watch at a time, so an earlier one is ended before the new one starts.
    StopCloseWatch();
    if (m_socket == INVALID_SOCKET) {
        return;
    }
    CThreadHeapScope heap(0);  // the watch may end after the worker's heap is gone
    m_pCloseWatch = std::make_unique<core::CloseWatch>(m_socket, hEvent);
}

void CConnectionStream::StopCloseWatch() {
    if (m_pCloseWatch) {
        CThreadHeapScope heap(0);
        // Destroying the watch cancels and joins its thread, so after this nothing polls the
        // socket for it. The heap scope matches the one it was created in.
        m_pCloseWatch.reset();
    }
}
