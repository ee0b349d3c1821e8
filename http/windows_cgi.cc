#include "http/http_service.h"
#include "http/builtin_pages.h"

void CHttpService::RunWindowsCgi(CConnectionStream* pConn, CHttpRequest* pReq, BOOL, BOOL) {
    ThrowBuiltinPage(pConn, pReq, 501, http::pages::kNotImplemented);
}
