// QtInstanceClaim: lock file plus local socket.
#include "platform/ui/single_instance.h"

#include <utility>

namespace platform::ui {

// Decides by a lock file whether this copy is the first, and derives the socket path from the same
// lock path, so that a later copy finds the first one's listener.
QtInstanceClaim::QtInstanceClaim(const std::string& lockPath)
    : m_lock(lockPath), m_socketPath(InstanceSocketPath(lockPath)) {}

BOOL QtInstanceClaim::IsFirstCopy() const {
    return !m_lock.IsHeldElsewhere();
}

void QtInstanceClaim::ListenForShowRequests(std::function<BOOL()> onShowRequest) {
    // A copy that counts as first only because the lock is unusable holds nothing and does not
    // listen.
    if (m_lock.IsHeld()) {
        m_pListener = std::make_unique<InstanceListener>(m_socketPath, std::move(onShowRequest));
    }
}

BOOL QtInstanceClaim::AskFirstCopyToShow() {
    if (IsFirstCopy()) {
        return FALSE;
    }
    return AskToShowWindow(m_socketPath, ASK_TIMEOUT_MS);
}

}  // namespace platform::ui
