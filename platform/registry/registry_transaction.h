// Scoped write transactions and read snapshots of the registry, per thread.
//
// RegistryTransaction: everything this thread writes through any handle between construction
// and Commit is seen by other threads and processes whole or not at all; destroying it without
// Commit rolls the writes back. Reads on this thread meanwhile see its own writes. It holds the
// database's write lock from construction to Commit or destruction, so keep it short; other
// writers wait (readers never do). Transactions nest: an inner one commits or rolls back only
// its own part, and nothing is visible to others before the outermost commits.
//
// RegistrySnapshot: every read on this thread between construction and destruction sees one
// state of the registry, whatever other writers commit meanwhile. Inside a transaction it adds
// nothing. A write made inside a snapshot (without a transaction) is kept until the snapshot
// ends and then committed; it fails with ERROR_BUSY when another connection has committed since
// the snapshot began or is writing at that moment, since the snapshot could then not become a
// write.
//
// Remote roots (platform/registry/remote_registry.h): the first call on one while levels are open
// opens the same levels on the far side; each level's end ends it there too, and the outermost
// commit commits there before it commits here (a far side that fails to commit makes Commit fail
// and roll back here). A broken channel leaves the far side rolled back.
//
// Both objects belong to the thread that made them and must end on it, innermost first; on a
// fiber they must not stay open across a switch (every registry call of the thread joins them):
// in debug and sanitizer trees a switch inside one ends the process (platform/fiber.h).
// Neither takes a lock of its own: the database's locks do the work.
#pragma once

#include <memory>

#include "platform/types.h"

namespace platform {

namespace registry_detail {
class Connection;
}

class RegistryTransaction {
  public:
    RegistryTransaction();
    ~RegistryTransaction();
    RegistryTransaction(const RegistryTransaction&) = delete;
    RegistryTransaction& operator=(const RegistryTransaction&) = delete;

    // ERROR_SUCCESS when the transaction began; otherwise every registry call on this thread
    // fails with this code until the object is destroyed.
    LONG Status() const { return m_status; }

    // Makes the writes visible (or, for an inner transaction, keeps them for the outer one).
    // A failed commit rolls back and returns the error. Calling it twice returns
    // ERROR_INVALID_PARAMETER the second time.
    LONG Commit();

  private:
    LONG m_status = ERROR_SUCCESS;  // before m_connection: its initialiser sets it
    std::shared_ptr<registry_detail::Connection> m_connection;
    bool m_done = false;
};

class RegistrySnapshot {
  public:
    RegistrySnapshot();
    ~RegistrySnapshot();
    RegistrySnapshot(const RegistrySnapshot&) = delete;
    RegistrySnapshot& operator=(const RegistrySnapshot&) = delete;

    LONG Status() const { return m_status; }

  private:
    LONG m_status = ERROR_SUCCESS;
    std::shared_ptr<registry_detail::Connection> m_connection;
};

}  // namespace platform
