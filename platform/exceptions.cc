#include "platform/exceptions.h"

#include <new>

void AfxThrowMemoryException() {
    // Constructed in static storage so that throwing never needs the heap that just failed.
    static CMemoryException s_memoryException;
    throw &s_memoryException;
}

void AfxThrowFileException(int cause, LONG lOsError) {
    throw new CFileException(cause, lOsError);
}
