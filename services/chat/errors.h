// What the chat service throws, who throws it and who catches it.
//
//   CHttpError (http/http_error.h), by value  a request answered with a status and a page of
//       the chat's templates: the 501s of the request line and of an unknown method, the 404
//       of a POST elsewhere and the 401 challenge (services/chat/chat_request.cc).
//   chat::BadRequest, chat::BodyTooLarge (services/chat/chat_wire.h), by value  a request
//       head over the line or block limits (400), a post body over kMaxPostBody (413).
//   int, a WinSock error code  the connection stream in throw-on-error mode
//       (server/errors.h), and the head's reading time running out (WSAETIMEDOUT).
//
// CChatService::ServeConnection (services/chat/chat_request.cc) catches all of them and
// answers; anything else is logged as platform::kEventHandlerException and answered with the
// server-error page. CChatService::Post catches everything of its own (a failed post is an
// event, never a failed request).
#pragma once

#include "http/http_error.h"
#include "server/errors.h"
#include "services/chat/chat_wire.h"
