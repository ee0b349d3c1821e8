// The "serving" lines and the event of a server that serves nothing.
#include "server/listening_report.h"

#include <cstdio>
#include <string>

#include "base/event_log.h"
#include "server/server_instance.h"

namespace core {

namespace {

// "ADDRESS:PORT"; the address is kept in network order, so its bytes in memory are the dotted
// quad.
std::string HostPort(DWORD dwAddress, UINT nPort) {
    const auto* pBytes = reinterpret_cast<const unsigned char*>(&dwAddress);
    char szText[32];
    std::snprintf(szText, sizeof szText, "%u.%u.%u.%u:%u", pBytes[0], pBytes[1], pBytes[2],
                  pBytes[3], nPort);
    return szText;
}

}  // namespace

void ReportListeningSites(const std::vector<CServerInstance*>& instances) {
    int nListening = 0;
    for (CServerInstance* pInstance : instances) {
        if (!pInstance->IsStarted()) {
            continue;
        }
        ++nListening;
        if (!EventErrorsToStandardError()) {
            continue;
        }
        for (const BOOL bSecure : {FALSE, TRUE}) {
            const UINT nPort = pInstance->GetListenPort(bSecure);
            if (nPort == 0) {
                continue;
            }
            const std::string description =
                pInstance->DescribeListener(HostPort(pInstance->m_dwAddress, nPort), bSecure);
            if (!description.empty()) {
                std::printf("serving %s\n", description.c_str());
            }
        }
    }
    std::fflush(stdout);
    if (nListening == 0) {
        LogEvent(kEventTypeError, platform::kEventFailure,
                 "no site is listening: the configuration serves nothing");
    }
}

}  // namespace core
