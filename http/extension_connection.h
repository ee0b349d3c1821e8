// CExtensionConnection: the server's side of one extension run, and the handles modules get.
//
// One block per run of HttpExtensionProc, owned by the run (CHttpService::RunExtension). The
// module does not see its address: ConnID is a handle from the table of live runs
// (http::ExtensionRunTable), taken from a counter that never repeats, so a handle kept past
// its run, or one made up, finds nothing and the callback fails with error 87 instead of
// reading freed memory. The magic is checked as well.
//
// The four callbacks (GetServerVariable, ReadClient, WriteClient, ServerSupportFunction) are
// noexcept: nothing unwinds through a module's frames. They run on the thread that runs the
// module (a pooled worker, or a helper thread while the connection's fiber parks), touch only
// their run's block and stream, and take the table's mutex only to find the block.
#pragma once

#include <memory>

#include "config/string_table.h"
#include "include/portolan/extension.h"
#include "platform/types.h"

class CConnectionStream;
class CHttpRequest;
class CHttpService;

class CExtensionConnection {
  public:
    static constexpr DWORD EXTENSION_CONNECTION_MAGIC = 0x0BADFACE;

    // Turns the stream's throw-on-error mode off for the run.
    CExtensionConnection(CConnectionStream* pStream, CHttpRequest* pRequest, CHttpService* pServer,
                         BOOL bSendHead, BOOL bSendBody);
    // Turns it on again.
    ~CExtensionConnection();
    CExtensionConnection(const CExtensionConnection&) = delete;
    CExtensionConnection& operator=(const CExtensionConnection&) = delete;

    // Fills m_Variables on the first call (extension_variables.cc).
    void BuildVariables();

    DWORD m_dwMagic;
    CConnectionStream* m_pStream;
    CHttpRequest* m_pRequest;
    CHttpService* m_pServer;
    BOOL m_bSendHead;
    BOOL m_bSendBody;
    CStringTable m_Variables;
    BOOL m_bVariablesBuilt;
};

namespace http {

// Registers a run's block for the time of the scope; Handle() is what ConnID holds.
class ExtensionRunRegistration {
  public:
    explicit ExtensionRunRegistration(std::shared_ptr<CExtensionConnection> pBlock);
    ~ExtensionRunRegistration();
    ExtensionRunRegistration(const ExtensionRunRegistration&) = delete;
    ExtensionRunRegistration& operator=(const ExtensionRunRegistration&) = delete;

    HCONN Handle() const { return m_hConn; }

  private:
    HCONN m_hConn;
};

// The block of a live run, or NULL for a handle of no live run (or a bad magic).
std::shared_ptr<CExtensionConnection> FindExtensionRun(HCONN hConn);

// The callbacks of the control block.
BOOL ExtensionGetServerVariable(HCONN hConn, LPSTR lpszVariableName, LPVOID lpvBuffer,
                                LPDWORD lpdwSize) noexcept;
BOOL ExtensionReadClient(HCONN hConn, LPVOID lpvBuffer, LPDWORD lpdwSize) noexcept;
BOOL ExtensionWriteClient(HCONN hConn, LPVOID lpvBuffer, LPDWORD lpdwBytes,
                          DWORD dwReserved) noexcept;
BOOL ExtensionServerSupportFunction(HCONN hConn, DWORD dwHSERequest, LPVOID lpvBuffer,
                                    LPDWORD lpdwSize, LPDWORD lpdwDataType) noexcept;

// Copies value into a caller's buffer of *pSize bytes: TRUE (and the bytes after it zeroed)
// when it fits with its NUL, else the start of it that fits with a NUL and FALSE with error
// 122; *pSize becomes the size needed either way.
BOOL CopyToCallerBuffer(const CString& value, LPVOID lpvBuffer, LPDWORD lpdwSize);

}  // namespace http
