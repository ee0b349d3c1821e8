// The server variables of an extension run, built all at once on the module's first
// GetServerVariable. The header variables follow the CGI environment's rules
// (http/cgi_variables.h): only forwardable headers become HTTP_ variables or reach ALL_HTTP, so
// the credentials reach a module as REMOTE_USER, LOGON_USER (the user name as sent, the
// second user-name variable as the CGI environment has it) and AUTH_PASS only.
#include <cstring>

#include "http/cgi_variables.h"
#include "http/extension_connection.h"
#include "http/header_block.h"
#include "http/http_service.h"
#include "http/request.h"
#include "http/responses.h"
#include "server/connection_stream.h"
#include "server/file_cache.h"
#include "templates/tag_names.h"

void CExtensionConnection::BuildVariables() {
    CHttpRequest* pReq = m_pRequest;
    CHttpService* pServer = m_pServer;
    const CCachedFile* pFile = pReq->m_pFile;
    const auto set = [this](LPCSTR name, LPCSTR value) {
        m_Variables.SetAtNoCase(name, static_cast<int>(std::strlen(name)), value);
    };
    CString value;
    set("AUTH_TYPE", pReq->m_strAuthScheme);
    GetHeaderValue(value, "Content-Length", pReq->m_HeaderBlock, 0);
    set("CONTENT_LENGTH", value);
    GetHeaderValue(value, "Content-Type", pReq->m_HeaderBlock, 0);
    set("CONTENT_TYPE", value);
    set("GATEWAY_INTERFACE", "CGI/1.1");
    set("PATH_INFO", pFile != nullptr ? static_cast<LPCSTR>(pFile->m_strExtra) : "");
    set("PATH_TRANSLATED", pFile != nullptr ? static_cast<LPCSTR>(pFile->m_strPathTranslated) : "");
    set("QUERY_STRING", pReq->m_pszQuery);
    set("REMOTE_ADDR", pReq->m_szClientAddress);
    if (pServer->m_bLookupHostNames) {
        pServer->SetClientNames(m_pStream, pReq);
        set("REMOTE_HOST", pReq->m_strClientHostName);
    }
    set("REMOTE_USER", pReq->m_strAuthUser);
    set("SCRIPT_NAME", pReq->m_pszPath);
    GetLocalHostName(value, m_pStream, pServer->m_bLookupHostNames);
    set("SERVER_NAME", value);
    set("SERVER_PROTOCOL", m_bSendHead ? "HTTP/1.0" : pReq->m_pszVersion);
    set("SERVER_SOFTWARE", templates::names::kProductText);
    set("LOGON_USER", pReq->m_strUser);
    set("AUTH_PASS", pReq->m_strPassword);
    CString allHeaders;
    http::ForEachHeaderLine(pReq->m_HeaderBlock,
                            [&allHeaders](const CString& name, const CString& v) {
                                if (http::IsForwardableHeader(name)) {
                                    allHeaders += name + ": " + v + "\r\n";
                                }
                                return true;
                            });
    set("ALL_HTTP", allHeaders);
    CollectAcceptTypes(value, pReq->m_HeaderBlock);
    set("HTTP_ACCEPT", value);
    http::ForEachHeaderLine(pReq->m_HeaderBlock, [&set](const CString& name, const CString& v) {
        if (name.CompareNoCase("Accept") != 0 && http::IsForwardableHeader(name)) {
            CString variable;
            MakeCgiVariableName(variable, name);
            set("HTTP_" + variable, v);
        }
        return true;
    });
}
