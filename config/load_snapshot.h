// config::LoadSnapshot: one state of the registry for a load, and the change tick to stamp it with.
//
// A registry-backed object remembers the change tick (base/change_counter) it loaded under
// and reloads when the counter moves past it. That stamp is only sound when it was read before
// the registry state the load sees was fixed: a save committed after that moment is then
// signalled with a higher tick and triggers the next reload. A LoadSnapshot reads the tick
// first and then fixes the state (platform::RegistrySnapshot), so ChangeTick() is the stamp for
// everything loaded inside it. Snapshots nest: an inner one sees the state the outermost fixed,
// and so its ChangeTick() is the outermost's, whatever has been signalled since. A table bound
// in the middle of a site's load is stamped with the site's tick, not with a later one it
// never saw.
//
// Like the registry snapshot it wraps, it belongs to the thread that made it, ends on it
// (innermost first) and never stays open across a fiber switch; it keeps the outermost tick in
// a thread-local word for the inner ones. No locks of its own (reading the tick may take the
// change counter's).
#pragma once

#include "platform/registry/registry.h"
#include "platform/types.h"

namespace config {

class LoadSnapshot {
  public:
    LoadSnapshot();
    ~LoadSnapshot();
    LoadSnapshot(const LoadSnapshot&) = delete;
    LoadSnapshot& operator=(const LoadSnapshot&) = delete;

    // The change tick read before the outermost snapshot of the thread fixed the registry.
    ULONGLONG ChangeTick() const { return m_dwChangeTick; }

  private:
    bool m_bOutermost;
    ULONGLONG m_dwChangeTick;
    platform::RegistrySnapshot m_snapshot;  // fixed after the tick was read (member order)
};

}  // namespace config
