// The "serving" lines and the event of a server that serves nothing.
#include "server/listening_report.h"

#include <cstdio>

#include "base/event_log.h"
#include "server/server_instance.h"

namespace core {

namespace {

constexpr int kHttpKind = 1;  // CServerInstance::GetServiceKind

}  // namespace

void ReportListeningSites(const std::vector<CServerInstance*>& instances) {
    int nListening = 0;
    for (CServerInstance* pInstance : instances) {
        if (!pInstance->IsStarted()) {
            continue;
        }
        ++nListening;
        const UINT nPort = pInstance->GetListenPort(FALSE);
        if (!EventErrorsToStandardError() || pInstance->GetServiceKind() != kHttpKind ||
            nPort == 0) {
            continue;
        }
        // The address is kept in network order: its bytes in memory are the dotted quad.
        const auto* pBytes = reinterpret_cast<const unsigned char*>(&pInstance->m_dwAddress);
        std::printf("serving http://%u.%u.%u.%u:%u/\n", pBytes[0], pBytes[1], pBytes[2], pBytes[3],
                    nPort);
    }
    std::fflush(stdout);
    if (nListening == 0) {
        LogEvent(kEventTypeError, platform::kEventFailure,
                 "no site is listening: the configuration serves nothing");
    }
}

}  // namespace core
