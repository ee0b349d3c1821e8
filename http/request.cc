/*
 * Holds the state of an HTTP request in a record that is reused for the next one. The parsed
 * request-line pointers refer into m_RequestLine, so they are reset whenever that buffer is
 * emptied or released. The cached file is given back through m_FileHolder, which works on the
 * record's own m_pFile and m_hFile.
 */
#include "http/request.h"

#include "server/file_cache.h"

// Shared by all requests as the target of unset pointers, so nothing may be written through them.
char CHttpRequest::s_szEmpty[1] = {'\0'};

// Clearing both fields makes a second call do nothing. Without a cache the file is only forgotten,
// not handed back.
void CCachedFileHolder::Release() {
    if (m_ppFile == nullptr || *m_ppFile == nullptr) {
        return;
    }
    if (m_pCache != nullptr) {
        m_pCache->Release(*m_ppFile, *m_phFile);
    }
    *m_ppFile = nullptr;
    *m_phFile = INVALID_HANDLE_VALUE;
}

CHttpRequest::CHttpRequest(CFileCache* pCache)
    : m_RequestLine(REQUEST_LINE_SIZE, REQUEST_LINE_GROW_BY),
      m_HeaderBlock(HEADER_BLOCK_SIZE, HEADER_BLOCK_GROW_BY),
      m_szClientAddress{},
      m_pszClientHost(m_szClientAddress),
      m_pFile(nullptr),
      m_hFile(INVALID_HANDLE_VALUE),
      m_bExecuteAllowed(FALSE),
      m_nBytesSent(0),
      m_nStatus(0),
      m_Scope(nullptr, SCOPE_BUCKETS),
      m_bVariablesBound(FALSE),
      m_tExpires(0),
      m_nRequestCount(0),
      m_bLoggedOn(FALSE),
      m_bBodyConsumed(FALSE),
      m_bClientNamesSet(FALSE),
      m_nRedispatchDepth(0) {
    // The holder gets the addresses of this object's members, so a bytewise copy of the record
    // would still act on the original's file.
    ResetRequestLinePointers();
    m_FileHolder.m_pCache = pCache;
    m_FileHolder.m_ppFile = &m_pFile;
    m_FileHolder.m_phFile = &m_hFile;
}

CHttpRequest::~CHttpRequest() {
    // The values of the scope point into this record: drop them first.
    m_Scope.m_Table.RemoveAll();
}

void CHttpRequest::ResetRequestLinePointers() {
    m_pszPath = s_szEmpty;
    m_pszQuery = s_szEmpty;
    // Null here marks a missing query, which m_pszQuery alone shows only as empty text.
    m_pszQueryOrNull = nullptr;
    m_pszVersion = s_szEmpty;
    m_pszMethod = s_szEmpty;
}

void CHttpRequest::ReleaseBuffers() {
    ResetRequestLinePointers();  // they point into the request line
    m_RequestLine.Init(0, REQUEST_LINE_GROW_BY);
    m_HeaderBlock.Init(0, HEADER_BLOCK_GROW_BY);
}

// Undoes ReleaseBuffers; a buffer that still has capacity is left as it is.
void CHttpRequest::PrepareBuffers() {
    if (m_RequestLine.GetCapacity() == 0) {
        m_RequestLine.Init(REQUEST_LINE_SIZE, REQUEST_LINE_GROW_BY);
    }
    if (m_HeaderBlock.GetCapacity() == 0) {
        m_HeaderBlock.Init(HEADER_BLOCK_SIZE, HEADER_BLOCK_GROW_BY);
    }
}

// The client's address, host pointer and m_bClientNamesSet are not touched, so they carry over to
// the next request.
void CHttpRequest::ResetForNextRequest() {
    m_nBytesSent = 0;
    m_nStatus = 0;
    m_RequestLine.SetLength(0);
    m_HeaderBlock.SetLength(0);
    ResetRequestLinePointers();
    m_tExpires = 0;
    // Leftovers such as m_strUser or m_strPassword would otherwise be taken for part of the next
    // request.
    for (CString* p :
         {&m_strRange, &m_strIfModifiedSince, &m_strUserAgent, &m_strReferer, &m_strContentType,
          &m_strBody, &m_strAuthorization, &m_strUser, &m_strPassword, &m_strAuthUser,
          &m_strAuthScheme, &m_strRedispatchUrl, &m_strRedispatchQuery}) {
        p->Empty();
    }
    m_Scope.m_Table.RemoveAll();
    m_bVariablesBound = FALSE;
    m_bExecuteAllowed = FALSE;
    m_bLoggedOn = FALSE;
    m_bBodyConsumed = FALSE;
    m_nRedispatchDepth = 0;
    // Fix the holder's pointers again in case a caller moved them.
    m_FileHolder.m_ppFile = &m_pFile;
    m_FileHolder.m_phFile = &m_hFile;
    m_FileHolder.Release();
    // Release returns early when m_pFile is null, so a leftover handle value is cleared here.
    m_pFile = nullptr;
    m_hFile = INVALID_HANDLE_VALUE;
    ++m_nRequestCount;
}
