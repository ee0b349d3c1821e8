// The chat service's reader/writer lock: the part the core's write holder relies on.
//
// A writer takes m_WriterMutex with an infinite wait and then waits for m_WriterEvent before it
// writes; CWriteLockHolder (core/base/holders.h) gives the write side back by setting m_WriterEvent
// and then releasing m_WriterMutex. The two members come first and in this order; the reader
// side belongs to the chat service, which also makes both objects and owns them through these
// holders.
#pragma once

#include "core/base/holders.h"

struct CReadWriteLock {
    CMutexHandle m_WriterMutex;  // owned by the writer while it writes
    CEventHandle m_WriterEvent;  // lets the next writer write
};
