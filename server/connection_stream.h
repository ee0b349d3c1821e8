// CConnectionStream: the buffered, double-buffered stream over one TCP socket.
//
// Every byte the server exchanges with a client, and every byte the mail tag and the proxy
// exchange with other servers, goes through a stream. A read is always posted ahead into the
// spare read buffer; writes alternate between two buffers so that one fills while the other
// drains; large writes go out from the caller's memory in pieces of 64 KB; whole files go out
// through sendfile with the buffered head in front (or are copied with pread where sendfile
// cannot be used). In secure mode a layer (server/secure_layer.h) seals and opens records
// below the same interface: a record's data is collected in the current write buffer behind
// room for its header and MAC, sealed there and sent from there (a file is read straight into
// the record's data), so a secure byte is copied once on its way out. The socket requests are those
// of server/overlapped_buffer.h, so the same code runs on a worker thread and on a completion-port
// fiber (fibers/completion_port.h).
//
// Errors: every operation that does socket I/O returns -1 with the WinSock code as the
// thread's last error (10053 aborted, 10054 reset, 10057 not connected, 10060 timed out), or,
// while m_bThrowOnError is set, throws the code as an int. Close never throws. End of stream is
// a read result of 0.
//
// Memory: the four plain buffers lend their storage out while they are empty
// (server/overlapped_buffer.h, server/buffer_pool.h); their sizes hold whenever they
// carry bytes.
//
// Ownership: the stream owns its socket, its four buffers, the secure layer and its buffers
// while in secure mode, and the close watch. One stream object serves many connections one
// after another (Reset between them). A stream is used by one thread or fiber at a time. The
// other parties: the close-watch thread, which only polls the socket and is cancelled and
// joined before the socket closes; and a stopping instance, which shuts the socket down from
// its own thread (ShutdownSocket); and any connection asking a service's listening stream for
// its port or address (GetLocalPort, GetLocalAddress) while the stop closes it. m_SocketLock
// keeps those and the closing of the socket apart, so no other thread acts on a socket number
// that was closed and reused: the owner changes m_socket only under it, other threads read it
// only under it.
#pragma once

#include <memory>
#include <mutex>

#include "base/byte_string.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/types.h"
#include "server/overlapped_buffer.h"
#include "server/read_deadline.h"

class CTextBuffer;

namespace core {
class CloseWatch;
class SecureLayer;
}  // namespace core

// The file-transmit call (sendfile, always there on Linux); NULL makes SendFile copy instead.
typedef platform::TransmitResult (*TransmitFileFunction)(int s, HANDLE hFile, ULONGLONG* pnOffset,
                                                         DWORD nBytes, DWORD* pnSent);
extern TransmitFileFunction g_pfnTransmitFile;

// Starts the socket layer and resolves the file-transmit call. CleanupSockets ends it.
void InitSockets();
void CleanupSockets();
BOOL IsTransmitFileAvailable();

class CConnectionStream {
  public:
    static constexpr int WRITE_BUFFER_SIZE = 16639;
    static constexpr int READ_BUFFER_SIZE = 32767;
    static constexpr int SSL_WRITE_BUFFER_SIZE = 16127;
    static constexpr int SSL_READ_BUFFER_SIZE = 32767;
    // In secure mode each write buffer keeps this room in front of a record's data, for the
    // record's header (at most 3 bytes) and MAC (16), so the layer seals the record in place.
    static constexpr int SSL_RECORD_ROOM = 3 + 16;
    static constexpr int MAX_WRITE_PIECE = 65536;
    // ReadLineToBuffer's result for a line longer than the stream's line limit (not a
    // WinSock code, and never thrown).
    static constexpr int READ_LINE_TOO_LONG = -2;

    CConnectionStream();
    ~CConnectionStream();
    CConnectionStream(const CConnectionStream&) = delete;
    CConnectionStream& operator=(const CConnectionStream&) = delete;

    // ---- set-up and teardown -------------------------------------------------------------
    // Prepares the object for the next connection: buffers empty, secure mode off, counters,
    // time-out, client address and throw mode cleared.
    void Reset();
    // Closes an open socket as Close does and creates a new one (never inherited).
    SOCKET Create(int af = AF_INET, int type = SOCK_STREAM, int protocol = 0);
    // Closes an open socket as Close does, adopts s and posts the first read. pLocalName: the
    // local address the accept already knows (then GetLocalPort and GetLocalAddress ask the
    // socket nothing for this connection); NULL: asked of the socket when wanted.
    void Attach(SOCKET s, const sockaddr_in* pLocalName = nullptr);
    // Connects the created socket to host (dotted, else looked up) and port, then posts the
    // first read. 0, or -1 / thrown code.
    int Connect(LPCSTR host, UINT port);
    // Binds to port and address (network order). 0, or -1 / thrown code.
    int Bind(UINT port, DWORD dwAddress);
    // listen(); 0, or -1 / thrown code.
    int Listen(int nBacklog);
    // setsockopt with an int value; 0, or -1 / thrown code.
    int SetOption(int nLevel, int nOption, int nValue);
    // Blocking accept on a listening stream; the client's IPv4 address (network order) in
    // *pdwAddress. INVALID_SOCKET with the last error when it fails (never throws).
    SOCKET Accept(DWORD* pdwAddress);
    // The local port the socket is bound to (0 when unknown or closed). Any thread may ask.
    UINT GetLocalPort() const;
    // The local IPv4 address the socket is bound to, network order (0 when unknown or closed).
    // Any thread may ask.
    DWORD GetLocalAddress() const;
    // Posts the read-ahead into the spare read buffer.
    void PostRead();
    // The current read buffer's storage, for a read made outside the stream; CompleteRead
    // records that n bytes arrived in it.
    BYTE* GetReadBuffer(int* pCapacity);
    void CompleteRead(int n);
    // Gives back the storage of every plain buffer that holds no data (done before each wait
    // for bytes to read, and by Reset): a connection that waits for its next request holds no
    // buffer memory. The buffers take storage again as bytes arrive or are put in.
    void GiveBackIdleStorage();

    // Switches secure mode on (a layer and its two buffers, when a layer is installed) or off.
    void SetSecure(BOOL bSecure);
    void SetSslCertificate(const CByteString& certificate);
    void SetSslPrivateKey(const CByteString& key);
    // Runs the layer's handshake; without a layer it fails with 10053 (thrown or -1).
    int SslHandshake();
    BOOL HasSecureLayer() const { return m_pSsl != nullptr; }

    // Flushes, shuts the socket down and closes it. The result of closing (0 when nothing was
    // open). Never throws.
    int Close();
    // Ends the connection from outside the stream's thread: shuts the socket down in both
    // directions (waking every wait on it) without closing it.
    void ShutdownSocket();

    // ---- writing ----------------------------------------------------------------------------
    // Sends what the write target holds (in secure mode as one record). bMore: the caller
    // writes again at once, so the socket may hold these bytes back to send them with the next
    // (MSG_MORE): a file or a long write goes in full segments, not a segment per buffer.
    int Flush(BOOL bMore = FALSE);
    // Sends the current write buffer and goes on with the other one. bMore: the caller writes
    // again at once (the socket may send both in one segment).
    int FlushWriteBuffer(BOOL bMore = FALSE);
    // Appends bytes to the current write buffer as they are (in secure mode that buffer holds
    // the record being collected, so only plain mode has a use for it).
    int PutRaw(const void* pData, int nLen);
    int Write(const void* pData, int nLen, BOOL bKeepLast);
    int WriteBlock(const void* pData, int nLen, BOOL bBuffered);
    int WriteLine(const void* pData, int nLen, BOOL bBuffered);
    // Sends nBytes of a file from nOffset: from pCached when given, else from hFile (read into
    // the write buffer when it fits there, else transmitted). The bytes sent, or -1 / thrown
    // code.
    int SendFile(HANDLE hFile, DWORD nBytes, const BYTE* pCached, DWORD nOffset, BOOL bKeepAlive);

    // ---- reading ----------------------------------------------------------------------------
    int FillReadBuffer();
    int Read(void* pBuf, int nLen, BOOL bPeek);
    int ReadLine(char* pBuf, int nSize, BOOL bStripEol);
    int ReadExact(void* pBuf, int nLen);
    int ReadRaw(void* pBuf, int nLen);
    // Appends the next line to out (without its line end when bStripEol). The bytes added;
    // 0 at end of stream; -1 (or a thrown code) on error; READ_LINE_TOO_LONG when
    // m_nMaxLineLength bytes came without a line feed (they stay in out, the rest of the
    // line in the stream).
    int ReadLineToBuffer(CTextBuffer& out, BOOL bStripEol);

    // ---- close watch ------------------------------------------------------------------------
    // Watches the socket for input, closing or an error for up to 300 seconds and pulses
    // hEvent when one comes. hEvent must stay valid until the watch ends (it ends at the
    // latest when the stream closes). A second call replaces the first watch.
    void StartCloseWatch(HANDLE hEvent);
    // Cancels and joins the watch (done by Close before the socket goes).
    void StopCloseWatch();

    SOCKET m_socket;
    BOOL m_bThrowOnError;
    BOOL m_bConnected;
    BOOL m_bCompletionPort;
    BOOL m_bSecure;
    core::SecureLayer* m_pSsl;  // owned while in secure mode
    COverlappedBuffer m_WriteBuffer1;
    COverlappedBuffer m_WriteBuffer2;
    COverlappedBuffer m_ReadBuffer1;
    COverlappedBuffer m_ReadBuffer2;
    COverlappedBuffer* m_pCurrentWrite;
    COverlappedBuffer* m_pSpareWrite;
    COverlappedBuffer* m_pWriteTarget;
    COverlappedBuffer* m_pCurrentRead;
    COverlappedBuffer* m_pSpareRead;
    COverlappedBuffer* m_pReadSource;
    DWORD m_dwTimeout;  // ms for every wait; 0: none
    DWORD m_dwBytesSent;
    DWORD m_dwBytesReceived;
    DWORD m_dwClientAddress;  // network order
    int m_nMaxLineLength;     // ReadLineToBuffer's limit; 0 or less: no limit
    // Bounds every read wait besides m_dwTimeout (cleared by Reset).
    core::ReadDeadline m_ReadDeadline;
    // Set by a service that returns from ServeConnection between two requests of a kept-alive
    // connection (the requests served so far; 0: the connection is over). The instance then
    // waits for the next request's first bytes itself and serves the connection again
    // (CServerInstance::ServeOne), so the wait holds none of the service's frames or request
    // memory. Cleared by Reset.
    int m_nKeptAliveRequests;

    // TRUE when read bytes wait in the stream (a read returns them without waiting).
    BOOL HasReadData() const { return !m_pReadSource->IsEmpty(); }

    // The opened record data while in secure mode. Records are collected in the write buffers
    // themselves (see SSL_RECORD_ROOM): the target is the current write buffer in both modes.
    // Its storage (from the buffer pool) is kept until secure mode ends, never given back while
    // idle: a record is read into it while empty, across the waits for its bytes.
    std::unique_ptr<COverlappedBuffer> m_pSslReadBuffer;

  private:
    friend class COverlappedBuffer;

    // Returns -1 with nError as the last error, or throws it in throw-on-error mode.
    int Fail(int nError);
    // Waits for the write buffer's request and counts its bytes; -1 on failure.
    int CollectWrite(COverlappedBuffer* pBuffer);
    // Moves the pending writes on without waiting (oldest first).
    void ProgressWrites();
    // The plain refill of FillReadBuffer.
    int FillPlainReadBuffer();
    // Copies up to nLen bytes from the buffer held in *pSource, refilling it with pFill until
    // nLen bytes came or the refill gives nothing more (shared by ReadExact and ReadRaw).
    int ReadFrom(BYTE* p, int nLen, COverlappedBuffer* CConnectionStream::*pSource,
                 int (CConnectionStream::*pFill)());
    int SendFileTransmit(HANDLE hFile, DWORD nBytes, DWORD nOffset);
    int SendFileCopy(HANDLE hFile, DWORD nBytes, const BYTE* pCached, DWORD nOffset);
    // Closes the socket without flushing (shared by Close, Create and Attach).
    int CloseSocket();
    // getsockname under m_SocketLock; FALSE when the socket is closed or the call fails.
    BOOL GetLocalName(sockaddr_in* pAddress) const;
    ULONGLONG NextSequence() { return ++m_nSequence; }

    ULONGLONG m_nSequence;
    std::unique_ptr<core::CloseWatch> m_pCloseWatch;
    mutable std::mutex m_SocketLock;  // other threads' use of m_socket against its closing
    // The local name given to Attach (under m_SocketLock, with m_socket).
    sockaddr_in m_LocalName{};
    BOOL m_bLocalNameKnown = FALSE;
};
