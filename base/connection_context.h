// core::ConnectionContext: small state that belongs to the connection being served, not to the
// OS thread that happens to run it.
//
// In the thread model a connection keeps its thread from start to end, so per-thread state
// would do; in the completion-port model many connection fibers take turns on one thread, and
// state kept per thread would leak from one connection into the next. So such state lives
// here, and the code reaches it through ConnectionContext::Current(): the context installed
// for the running connection, or, where none is installed (threads outside any connection,
// tests), the calling thread's own. A fiber scheduler gives every connection fiber a context
// and exchanges the current one on every switch (Exchange), as it does for the fiber's heap.
//
// What it holds: the "held" marks of locks that code inside a template may try to take again.
// A group map holds its lock while a member map's check template runs; a tag in that template
// that asks the same group map again would wait for the connection itself. The group map marks
// itself here while it holds its lock, and a nested request on the same connection finds the
// mark and refuses instead of waiting (config/group_map).
//
// A context is used by one connection at a time and takes no lock.
#pragma once

#include <cstddef>

namespace core {

class ConnectionContext {
  public:
    ConnectionContext() = default;
    ConnectionContext(const ConnectionContext&) = delete;
    ConnectionContext& operator=(const ConnectionContext&) = delete;

    // The running connection's context, else the calling thread's own.
    static ConnectionContext& Current();
    // Makes pContext current on this thread (NULL: the thread's own) and returns the context
    // that was installed before (NULL when it was the thread's own).
    static ConnectionContext* Exchange(ConnectionContext* pContext);

    // TRUE while a HeldMark for pObject is alive in this context.
    bool IsHeld(const void* pObject) const;

    // Marks pObject as held by this connection for the mark's lifetime. Marks nest; when more
    // are alive at once than the context has room for, the extra ones are not recorded
    // (IsHeld then answers false for them, which only gives up the protection, never a lock).
    class HeldMark {
      public:
        explicit HeldMark(const void* pObject);
        ~HeldMark();
        HeldMark(const HeldMark&) = delete;
        HeldMark& operator=(const HeldMark&) = delete;

      private:
        ConnectionContext& m_context;
        bool m_bRecorded;
    };

  private:
    static constexpr size_t kMaxHeld = 16;

    const void* m_held[kMaxHeld] = {};
    size_t m_nHeld = 0;
};

// Installs a context for a scope and puts the previous one back on the way out.
class ConnectionContextBinding {
  public:
    explicit ConnectionContextBinding(ConnectionContext* pContext)
        : m_pPrevious(ConnectionContext::Exchange(pContext)) {}
    ~ConnectionContextBinding() { ConnectionContext::Exchange(m_pPrevious); }
    ConnectionContextBinding(const ConnectionContextBinding&) = delete;
    ConnectionContextBinding& operator=(const ConnectionContextBinding&) = delete;

  private:
    ConnectionContext* m_pPrevious;
};

}  // namespace core
