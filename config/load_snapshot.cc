#include "config/load_snapshot.h"

#include "base/change_counter.h"

namespace config {
namespace {

// The outermost open snapshot's tick on this thread; t_bOpen while one is open.
constinit thread_local bool t_bOpen = false;
constinit thread_local ULONGLONG t_dwChangeTick = 0;

}  // namespace

LoadSnapshot::LoadSnapshot()
    : m_bOutermost(!t_bOpen),
      m_dwChangeTick(m_bOutermost ? g_ConfigChangeCounter.GetChangeTick() : t_dwChangeTick) {
    if (m_bOutermost) {
        t_bOpen = true;
        t_dwChangeTick = m_dwChangeTick;
    }
}

LoadSnapshot::~LoadSnapshot() {
    if (m_bOutermost) {
        t_bOpen = false;
    }
}

}  // namespace config
