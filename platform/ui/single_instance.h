// QtInstanceClaim: the single-instance claim (platform/ui/window_system.h) made of the lock
// file (platform/ui/instance_lock) and the local socket beside it
// (platform/ui/instance_channel).
//
// The first copy holds the lock for as long as the claim lives and, once asked to, listens on
// the socket. When the lock file cannot be used at all (no rights to its directory), the copy
// cannot tell whether it is alone and counts as the first, so the program still starts.
//
// Ownership: the claim owns the lock and the listener. Threads: the window thread.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/instance_channel.h"
#include "platform/ui/instance_lock.h"
#include "platform/ui/window_system.h"

namespace platform::ui {

class QtInstanceClaim final : public InstanceClaim {
  public:
    // How long a later copy waits for the first copy's answer.
    static constexpr int ASK_TIMEOUT_MS = 3000;

    explicit QtInstanceClaim(const std::string& lockPath);

    BOOL IsFirstCopy() const override;
    void ListenForShowRequests(std::function<BOOL()> onShowRequest) override;
    BOOL AskFirstCopyToShow() override;

  private:
    InstanceLock m_lock;
    std::string m_socketPath;
    std::unique_ptr<InstanceListener> m_pListener;
};

}  // namespace platform::ui
