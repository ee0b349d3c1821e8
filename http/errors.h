// What the HTTP service throws, who throws it and who catches it.
//
//   CHttpError (http/http_error.h), by value  a request answered with a status instead of a
//       file: ThrowBuiltinPage and the 401 challenge (http/responses.cc), the tag-error page
//       of a template page (http/file_response.cc), and the %respond tag (CHttpStatusTag,
//       http/server_variables.cc), and the denials of the program runners (a program's own
//       rule file, a start the request's account may not make: http/cgi_error.cc). Passes
//       through every try tag; CHttpService::SendFile rethrows it;
//       CHttpService::ServeConnection (http/http_service.cc) catches it and sends the
//       response, then the connection ends.
//   http::Redirect (http/redirect.h), by value  the %redirect tag (CRedirectTag,
//       http/server_variables.cc). Passes through every try tag; CHttpService::SendFile
//       catches it and answers with the redirect page (SendStatusPage).
//   int, a WinSock error code  the peer-name lookup (http/peer_names.cc) in throw-on-error
//       mode, like the connection stream's (server/errors.h); caught by
//       CHttpService::ServeConnection with the stream's.
//
// CHttpService::ServeConnection is this service's last-resort handler: a CException*, a
// std::exception or anything else ends the connection with platform::kEventHandlerException.
#pragma once

#include "http/http_error.h"
#include "http/redirect.h"
#include "server/errors.h"
