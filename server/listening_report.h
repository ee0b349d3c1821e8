// core::ReportListeningSites: what a newcomer sees in the terminal once the server started.
//
// For every started HTTP instance one line "serving http://ADDRESS:PORT/" goes to standard
// output (only when the program reports to its terminal, core::EventErrorsToStandardError);
// when no instance at all listens, an error event says that nothing is served (and so reaches
// standard error too). Called by StartServerInstances after every Start; takes no lock (the
// instances are started and not yet serving anything that changes their settings).
#pragma once

#include <vector>

class CServerInstance;

namespace core {

void ReportListeningSites(const std::vector<CServerInstance*>& instances);

}  // namespace core
