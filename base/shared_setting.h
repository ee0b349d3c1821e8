// Settings numbers that a running reload rewrites in place while connections read them.
//
// A service instance's settings (config/site_settings.h and the settings classes derived from
// it) are reloaded in place when the configuration is saved: the reload runs under the settings'
// lock on whichever connection noticed the save, while the other connections go on reading the
// numbers (time-outs, switches, limits) without that lock. Every such number is therefore
// written with StoreSetting and read with LoadSetting: each is one relaxed atomic access to the
// plain 4- or 8-byte member, so a reader sees the old value or the new one, never a torn one,
// and the member keeps its type and its place in the class. The texts and the tables are not
// numbers: the texts are read under the settings' lock (copied), the tables lock themselves.
//
// No state, no locks.
#pragma once

#include <atomic>
#include <type_traits>

namespace core {

template <class T>
T LoadSetting(const T& member, std::memory_order order = std::memory_order_relaxed) {
    static_assert(std::is_trivially_copyable_v<T> && (sizeof(T) == 4 || sizeof(T) == 8));
    return std::atomic_ref<T>(const_cast<T&>(member)).load(order);
}

template <class T>
void StoreSetting(T& member, std::type_identity_t<T> value,
                  std::memory_order order = std::memory_order_relaxed) {
    static_assert(std::is_trivially_copyable_v<T> && (sizeof(T) == 4 || sizeof(T) == 8));
    std::atomic_ref<T>(member).store(value, order);
}

}  // namespace core
