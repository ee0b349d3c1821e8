// The local socket through which a later copy of the program asks the first to show itself.
//
// The first copy listens on a Unix-domain socket beside its lock file (InstanceSocketPath),
// reachable only by the same user. A later copy connects, sends the line "show" and reads one
// line back: "shown" when the first copy showed its window, "no window" when it had none yet.
// Anything else, a connection that cannot be made or a reply that does not come within the
// time-out, counts as no window. The listener removes a socket file left behind by an earlier
// run before it listens, which is safe because only the holder of the instance lock listens.
//
// Ownership: an InstanceListener owns its server socket and the connections it serves.
// Threads: the listener serves on the window loop; AskToShowWindow blocks its caller (it runs
// in a later copy before that copy has any window).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/types.h"

namespace platform::ui {

// The socket's path for a lock file: beside it when the path fits a socket address, else a
// name made from a hash of the lock path in $XDG_RUNTIME_DIR (or /tmp).
std::string InstanceSocketPath(const std::string& lockPath);

class InstanceListener {
  public:
    // Listens at socketPath; onShowRequest shows the window and tells whether there was one.
    InstanceListener(const std::string& socketPath, std::function<BOOL()> onShowRequest);
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    BOOL IsListening() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// Asks the copy listening at socketPath to show its window; TRUE when it did.
BOOL AskToShowWindow(const std::string& socketPath, int nTimeoutMs);

}  // namespace platform::ui
