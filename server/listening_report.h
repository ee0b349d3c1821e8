// core::ReportListeningSites: what a newcomer sees in the terminal once the server started.
//
// For every listener of every started instance one line "serving ..." goes to standard output
// (only when the program reports to its terminal, core::EventErrorsToStandardError), in the
// words of CServerInstance::DescribeListener: "serving http://127.0.0.1:8080/", "serving SSL
// 2.0 on 127.0.0.1:8443", "serving chat Lobby at http://127.0.0.1:8000/enter", "serving proxy
// on 127.0.0.1:8081";
// when no instance at all listens, an error event says that nothing is served (and so reaches
// standard error too). Called by StartServerInstances after every Start; takes no lock (the
// instances are started and not yet serving anything that changes their settings).
#pragma once

#include <vector>

class CServerInstance;

namespace core {

void ReportListeningSites(const std::vector<CServerInstance*>& instances);

}  // namespace core
