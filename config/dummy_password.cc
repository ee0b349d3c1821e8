#include "config/dummy_password.h"

#include <atomic>

#include "platform/heap.h"
#include "platform/password_hash.h"
#include "platform/string.h"

namespace config {
namespace {

std::atomic<unsigned long long> g_nDummyChecks{0};

CString MakeDummyHash() {
    // It lives as long as the process, whichever thread's private heap is installed now.
    platform::ProcessHeapScope heap;
    return platform::HashPassword("portolan-unknown-user", 0);
}

const CString& DummyHash() {
    // A fixed text, hashed with a fresh salt at the default cost: nobody's password.
    static const CString hash = MakeDummyHash();
    return hash;
}

}  // namespace

void VerifyDummyPassword(std::string_view password) {
    g_nDummyChecks.fetch_add(1, std::memory_order_relaxed);
    const CString& hash = DummyHash();
    if (!hash.IsEmpty()) {
        static_cast<void>(platform::VerifyPasswordHash(password, hash.View()));
    }
}

unsigned long long DummyPasswordChecks() {
    return g_nDummyChecks.load(std::memory_order_relaxed);
}

}  // namespace config
