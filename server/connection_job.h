// CConnectionJob: the record of one accepted connection, handed from the accept thread to the
// pooled worker that serves it.
//
// It names the owning instance (holding a reference to it, core::InstanceRef, so that an
// instance never goes away under a connection that still runs), the listening socket the
// connection came from, the client's IPv4 address, a reserved word and whether the connection
// came in on the secure listener. A job belongs to its worker (allocated from the process heap
// with the worker's record); the accept thread fills it under g_IdleWorkerLock while the worker
// waits, and the stop clears its instance to tell an idle worker to end.
#pragma once

#include "platform/socket.h"
#include "platform/types.h"

class CServerInstance;

namespace core {

// A counted reference to a service instance (CServerInstance::AddRef / Release).
class InstanceRef {
  public:
    InstanceRef() = default;
    explicit InstanceRef(CServerInstance* pInstance);  // takes a new reference
    InstanceRef(const InstanceRef& other);
    InstanceRef(InstanceRef&& other) noexcept : m_pInstance(other.m_pInstance) {
        other.m_pInstance = nullptr;
    }
    InstanceRef& operator=(const InstanceRef& other);
    InstanceRef& operator=(InstanceRef&& other) noexcept;
    ~InstanceRef() { reset(); }

    void reset(CServerInstance* pInstance = nullptr);
    CServerInstance* get() const { return m_pInstance; }
    CServerInstance* operator->() const { return m_pInstance; }
    explicit operator bool() const { return m_pInstance != nullptr; }

  private:
    CServerInstance* m_pInstance = nullptr;
};

}  // namespace core

class CConnectionJob {
  public:
    core::InstanceRef m_pInstance;  // the owning instance; empty: no connection
    SOCKET m_ListenSocket = INVALID_SOCKET;
    DWORD m_dwClientAddress = 0;  // network order
    DWORD m_dwReserved = 0;
    BOOL m_bSecure = FALSE;
};
