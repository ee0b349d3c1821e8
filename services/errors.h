// What the services of this layer (services/) throw, who throws it and who catches it.
//
//   CHttpError (http/http_error.h), by value  the proxy's refusals and failure pages
//       (CProxyService::Refuse, services/proxy/proxy_service.cc); caught by
//       CProxyService::ServeConnection, which sends the page.
//   int, a WinSock error code  the client's connection stream in throw-on-error mode
//       (server/errors.h); caught by CProxyService::ServeConnection. Upstream streams run
//       with throw-on-error off and return their codes.
//
// CProxyService::ServeConnection is the proxy's last-resort handler: a CException*, a
// std::exception or anything else ends the request with platform::kEventHandlerException.
#pragma once

#include "http/http_error.h"
#include "server/errors.h"
