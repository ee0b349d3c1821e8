// The storage of the connection streams' I/O buffers, lent while a buffer holds bytes.
//
// A kept-alive connection spends most of its life waiting for its next request with nothing in
// its buffers, so a stream's four buffers (server/connection_stream.h) hold their storage
// only while they hold data or a transfer into them is under way, and give it back here before
// the connection waits for bytes to arrive. Blocks are the buffers' fixed sizes; a block given
// back goes to a small cache of the calling thread (when the caller asks for it: the port
// threads, which run many connections, take and give back blocks with every request), then to a
// process-wide reserve of a bounded number of blocks, and beyond that back to the run-time heap.
// So the memory of the buffers follows the bytes in flight, not the number of connections.
//
// Blocks come from the run-time heap whatever thread heap is installed (a block outlives the
// fiber or worker that took it: another connection may take it next). TakeBufferBlock throws the
// class library's memory exception when no block can be had; TryTakeBufferBlock returns NULL.
//
// Locks: the reserve has one mutex, held only to push or pop a block; the thread caches take
// none. A thread's cache goes to the reserve (or is freed) when the thread ends.
#pragma once

#include <cstddef>

#include "platform/types.h"

namespace core {

// How many blocks of one size a thread's cache and the process-wide reserve keep at most.
inline constexpr int kBufferThreadCacheBlocks = 16;
inline constexpr int kBufferReserveBlocks = 64;

// A block of nBytes; bThreadCache: look in the calling thread's cache first.
BYTE* TakeBufferBlock(size_t nBytes, bool bThreadCache);
BYTE* TryTakeBufferBlock(size_t nBytes, bool bThreadCache) noexcept;
// Gives back a block that TakeBufferBlock made with the same nBytes (NULL is ignored).
void GiveBackBufferBlock(BYTE* pBlock, size_t nBytes, bool bThreadCache) noexcept;

// Blocks made and not yet freed, whether lent or kept for reuse (tests, diagnostics).
long GetBufferBlocksAllocated();

}  // namespace core
