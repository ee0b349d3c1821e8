// Counted references to service instances.
#include "server/connection_job.h"

#include "server/server_instance.h"

namespace core {

InstanceRef::InstanceRef(CServerInstance* pInstance) {
    reset(pInstance);
}

InstanceRef::InstanceRef(const InstanceRef& other) {
    reset(other.m_pInstance);
}

InstanceRef& InstanceRef::operator=(const InstanceRef& other) {
    if (this != &other) {
        reset(other.m_pInstance);
    }
    return *this;
}

// Takes over other's reference without changing its count. The instance held before is released
// first, and other is emptied so that its destructor releases nothing.
InstanceRef& InstanceRef::operator=(InstanceRef&& other) noexcept {
    if (this != &other) {
        reset();
        m_pInstance = other.m_pInstance;
        other.m_pInstance = nullptr;
    }
    return *this;
}

// The new instance is counted before the old one is released, so a reset to the instance already
// held goes from 1 to 2 and back to 1, not through 0.
void InstanceRef::reset(CServerInstance* pInstance) {
    if (pInstance != nullptr) {
        pInstance->AddRef();
    }
    CServerInstance* pOld = m_pInstance;
    m_pInstance = pInstance;
    if (pOld != nullptr) {
        pOld->Release();
    }
}

}  // namespace core
