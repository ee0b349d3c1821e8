// CHttpRequest: the record of the request being served, and CCachedFileHolder, which gives its
// cache entry back.
//
// One record lives on the stack of CHttpService::ServeConnection for the whole connection and
// is reset between kept-alive requests (ResetForNextRequest) rather than rebuilt. The request
// line is split in place inside m_RequestLine: m_pszMethod, m_pszPath, m_pszVersion and the
// query pointers point into it (or at the empty text), so they stay valid until the next reset.
// The client's address and host name, the Accept list and the keep-alive token are taken once
// per connection and survive the reset.
//
// The record is private to the connection's thread or fiber and takes no lock. Its scope
// (m_Scope) holds template values that point into the record itself (the request variables,
// http/request_variables.h); they die with the scope, before the fields they point at.
#pragma once

#include "base/address.h"
#include "base/text_buffer.h"
#include "platform/string.h"
#include "platform/types.h"
#include "templates/variable_scope.h"

class CFileCache;
class CCachedFile;

class CCachedFileHolder {
  public:
    // Gives *m_ppFile back to the cache with the handle *m_phFile, then forgets both, so a
    // second call does nothing. Nothing when there is no entry.
    void Release();

    CFileCache* m_pCache = nullptr;
    CCachedFile** m_ppFile = nullptr;
    HANDLE* m_phFile = nullptr;
};

class CHttpRequest {
  public:
    // The scope of a request has this many buckets.
    static constexpr UINT SCOPE_BUCKETS = 511;
    static constexpr int REQUEST_LINE_SIZE = 512;
    static constexpr int REQUEST_LINE_GROW_BY = 8192;
    static constexpr int HEADER_BLOCK_SIZE = 4096;
    static constexpr int HEADER_BLOCK_GROW_BY = 4096;
    static constexpr int ACCEPT_LIST_SIZE = 128;

    // The empty text every string pointer starts at.
    static char s_szEmpty[1];

    // pCache: the service's file cache, which m_FileHolder gives entries back to.
    explicit CHttpRequest(CFileCache* pCache = nullptr);
    // Destroys the members in reverse order; the caller has released the cache entry before
    // (CCachedFileHolder::Release).
    ~CHttpRequest();
    CHttpRequest(const CHttpRequest&) = delete;
    CHttpRequest& operator=(const CHttpRequest&) = delete;

    // Clears what belongs to one request and keeps what belongs to the connection (see the
    // header comment); the cache entry is given back. The request counter goes up.
    void ResetForNextRequest();
    // While a kept-alive connection waits for its next request, the request line and the
    // header block hold no storage: ReleaseBuffers (after ResetForNextRequest) frees it, and
    // PrepareBuffers, once the next request's first byte is there, gives both their sizes again.
    void ReleaseBuffers();
    void PrepareBuffers();
    // The pointers of the request line at their start values (the empty text, no query).
    void ResetRequestLinePointers();
    // The URL had a '?'.
    BOOL HasQuery() const { return m_pszQueryOrNull != nullptr; }
    // The request line had no version (an HTTP/0.9 simple request).
    BOOL IsSimpleRequest() const { return m_pszVersion[0] == '\0'; }

    CString m_strAuthorization;  // the Authorization header's value
    CString m_strUser;           // user name of the Basic credentials
    CString m_strPassword;       // password of the Basic credentials
    CString m_strAuthUser;       // the authenticated user; empty for an anonymous request
    CString m_strAuthScheme;     // first token of the Authorization value
    CTextBuffer m_RequestLine;   // the request line, split in place
    CTextBuffer m_HeaderBlock;   // every header line, each ending in CR LF
    char m_szClientAddress[core::kIpAddressBufferSize];  // dotted; filled at connection start
    char* m_pszClientHost;        // m_szClientAddress, or m_strClientHostName once resolved
    CString m_strClientHostName;  // the client's host name, empty when none was found
    char* m_pszPath;              // URL path
    char* m_pszQuery;             // the query after the last '?', or the empty text
    char* m_pszQueryOrNull;       // the same, or NULL when the URL had no '?'
    char* m_pszVersion;           // the version token; empty for a simple request
    char* m_pszMethod;            // the method, upper-cased
    CCachedFile* m_pFile;         // the cache entry held for this request, or NULL
    HANDLE m_hFile;               // the file handle borrowed with m_pFile
    CTextBuffer m_AcceptList;     // lower-cased media types, each followed by ','
    CString m_strIfModifiedSince;
    CString m_strUserAgent;
    CString m_strReferer;
    CString m_strRange;        // the range list after the "bytes" unit
    CString m_strKeepAlive;    // non-empty while the connection stays open
    CString m_strBody;         // the body read for form data
    BOOL m_bExecuteAllowed;    // result of the execute-permission rules
    int m_nBytesSent;          // body bytes sent, for the access log
    int m_nStatus;             // status of the response, for the access log
    CVariableScope m_Scope;    // the request's template scope
    BOOL m_bVariablesBound;    // the request variables are bound
    int m_tExpires;            // expiry control of template pages (0 now, 1 none, else a time)
    CString m_strContentType;  // content type chosen by a template; empty: the file's
    CCachedFileHolder m_FileHolder;

    // ---- our own bookkeeping -------------------------------------------------------------
    int m_nRequestCount;           // requests served on this connection before this one
    BOOL m_bLoggedOn;              // this request logged a user on (the thread impersonates)
    BOOL m_bBodyConsumed;          // the request body has been read (or there is none)
    BOOL m_bClientNamesSet;        // the client's host name was looked up (once per connection)
    CString m_strRedispatchUrl;    // the URL of a redispatch, which the pointers point into
    CString m_strRedispatchQuery;  // the query kept across a redispatch to a URL without one
    int m_nRedispatchDepth;        // redispatches of this request so far
};
