// What the server core (server/ and fibers/) throws, who throws it and who catches
// it.
//
//   int, a WinSock error code  CConnectionStream while its m_bThrowOnError is set (reads,
//       writes, the handshake), the secure layer behind core::SecureLayer, and
//       CServerInstance::OpenListener. Caught by CServerInstance::Start (the listener failed:
//       kEventFailure, the instance stays inert), CServerInstance::RunConnection and the
//       services' request loops (CHttpService::ServeConnection, http/errors.h), a port
//       thread's connection fiber, and CConnectionStream::Close around the secure layer's close.
//   security::CryptoStatus (crypto/errors.h)  the secure layer's toolkit failures
//       (ssl/errors.h): caught and logged by number in CServerInstance::RunConnection.
//   CMemoryException* (platform/errors.h)  the worker pool and the fiber pool when a thread or
//       a fiber cannot be made.
//
// The last-resort handlers: every thread and loop of this layer catches whatever reaches it
// (CException*, int, std::exception, anything) and logs it instead of ending the process: a
// pooled worker (server/worker_pool), an accept thread and each of its passes
// (server/accept_thread), a connection (CServerInstance::RunConnection), a port thread and
// its fibers (fibers/port_thread), the fiber reaper, the access-log writer and
// StartServer around each kind's service creation (server/server_control).
// platform::kEventWarning or platform::kEventFailure (platform/messages.h) name the event.
#pragma once

#include "config/errors.h"
