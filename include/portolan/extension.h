/* The interface between the server and its extension modules.
 *
 * An extension module is a shared library that exports one function, HttpExtensionProc. The
 * server loads it once, on the first request for it, keeps it loaded for the life of the
 * process, and calls HttpExtensionProc once per request with a control block: the request's
 * method, query, path information, body length and content type, and four callbacks through
 * which the module reads the request body, writes its answer, asks for server variables and
 * asks the server for a few services. The connection handle ConnID is valid only until
 * HttpExtensionProc returns; a callback given any other handle fails with error 87. Several
 * requests may be inside HttpExtensionProc at once, each on its own thread.
 *
 * The callbacks return TRUE (1) or FALSE (0) and give the reason of a failure as the thread's
 * last error (errno holds no meaning here): 87 a bad argument or handle, 122 a buffer too
 * small (the size needed is reported), 1413 an unknown variable name or service code.
 *
 * Plain C, no includes: DWORD is 32 bits, pointer fields have the platform's pointer size.
 */
#ifndef PORTOLAN_EXTENSION_H
#define PORTOLAN_EXTENSION_H

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int DWORD;
typedef int BOOL;
typedef char* LPSTR;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef unsigned char BYTE;
typedef BYTE* LPBYTE;
typedef void* HCONN;

#define HSE_VERSION 0x00010000u
#define HSE_LOG_BUFFER_LEN 80

/* The service codes of ServerSupportFunction. */
#define HSE_REQ_SEND_URL_REDIRECT_RESP 1u /* lpvBuffer: the URL; a 302 answer */
#define HSE_REQ_SEND_URL 2u               /* lpvBuffer: a local URL served as this request */
#define HSE_REQ_SEND_RESPONSE_HEADER                                                   \
    3u                                /* lpvBuffer: status text or NULL; lpdwDataType: \
                                         header lines and the empty line, or NULL */
#define HSE_REQ_MAP_URL_TO_PATH 1001u /* lpvBuffer: URL in, path out; *lpdwSize: its size */

typedef struct _EXTENSION_CONTROL_BLOCK EXTENSION_CONTROL_BLOCK;

typedef BOOL (*PFN_GET_SERVER_VARIABLE)(HCONN hConn, LPSTR lpszVariableName, LPVOID lpvBuffer,
                                        LPDWORD lpdwSize);
typedef BOOL (*PFN_WRITE_CLIENT)(HCONN hConn, LPVOID lpvBuffer, LPDWORD lpdwBytes,
                                 DWORD dwReserved);
typedef BOOL (*PFN_READ_CLIENT)(HCONN hConn, LPVOID lpvBuffer, LPDWORD lpdwSize);
typedef BOOL (*PFN_SERVER_SUPPORT_FUNCTION)(HCONN hConn, DWORD dwHSERequest, LPVOID lpvBuffer,
                                            LPDWORD lpdwSize, LPDWORD lpdwDataType);

struct _EXTENSION_CONTROL_BLOCK {
    DWORD cbSize;           /* sizeof(EXTENSION_CONTROL_BLOCK) */
    DWORD dwVersion;        /* HSE_VERSION */
    HCONN ConnID;           /* the run's connection handle */
    DWORD dwHttpStatusCode; /* 0; the module sets the status it answered with (access log) */
    char lpszLogData[HSE_LOG_BUFFER_LEN];
    LPSTR lpszMethod;
    LPSTR lpszQueryString;    /* the empty text without a query */
    LPSTR lpszPathInfo;       /* the URL path after the module's own */
    LPSTR lpszPathTranslated; /* that path mapped to a file path */
    DWORD cbTotalBytes;       /* the Content-Length of the request, 0 without one */
    DWORD cbAvailable;        /* 0: nothing of the body has been read for the module */
    LPBYTE lpbData;           /* an empty buffer */
    LPSTR lpszContentType;    /* the empty text without a Content-Type */
    PFN_GET_SERVER_VARIABLE GetServerVariable;
    PFN_WRITE_CLIENT WriteClient;
    PFN_READ_CLIENT ReadClient;
    PFN_SERVER_SUPPORT_FUNCTION ServerSupportFunction;
};

/* The one export of a module. The return value is not looked at. */
typedef DWORD (*PFN_HTTP_EXTENSION_PROC)(EXTENSION_CONTROL_BLOCK* pECB);
DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB);

/* The thread's last error as the callbacks set it (exported by the server). */
DWORD PortolanGetLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* PORTOLAN_EXTENSION_H */
