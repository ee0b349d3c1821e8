// What the platform layer throws, who throws it and who catches it.
//
//   CException* (platform/exceptions.h), thrown by pointer, caught as `catch (CException* e)`
//   and freed with e->Delete():
//     CMemoryException  AfxThrowMemoryException: the throwing heap calls (platform/heap.h) and,
//                       above, every allocation that cannot fail quietly (base/errors.h,
//                       server/errors.h). One static object; Delete() leaves it alone.
//     CFileException    AfxThrowFileException, with a cause and the system error (for file
//                       failures that cannot be returned; no server code raises it today).
//   Caught by the last-resort handlers of every thread and loop (server/errors.h), by the
//   try tag and the template page (an unknown tag error, templates/errors.h) and by
//   config::ExpandForEffects (config/errors.h).
//
// Nothing else leaves this layer: the directory watch (platform/dirwatch) catches the
// std::system_error of its own thread.
#pragma once

#include "platform/exceptions.h"
