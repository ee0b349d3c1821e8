// The secure layer's factory slot.
#include "server/secure_layer.h"

#include <atomic>

namespace core {
namespace {

std::atomic<SecureLayerFactory> g_pfnSecureLayerFactory{nullptr};

}  // namespace

SecureLayer::~SecureLayer() = default;

SecureLayerFactory SetSecureLayerFactory(SecureLayerFactory pfnFactory) {
    // The release half pairs with the acquire load in GetSecureLayerFactory: a thread that sees
    // the pointer also sees what was written before it was installed.
    return g_pfnSecureLayerFactory.exchange(pfnFactory, std::memory_order_acq_rel);
}

SecureLayerFactory GetSecureLayerFactory() {
    return g_pfnSecureLayerFactory.load(std::memory_order_acquire);
}

}  // namespace core
