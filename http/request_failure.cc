// Sorting what a request's handler threw, and the warning for a failed connection.
#include "http/request_failure.h"

#include <exception>

#include "base/event_log.h"
#include "platform/exceptions.h"
#include "platform/messages.h"
#include "platform/socket.h"

namespace http {

void RequestFailure::Capture() {
    try {
        throw;
    } catch (const CHttpError& e) {
        kind = Kind::kHttpError;
        error = e;
    } catch (int nCode) {
        kind = Kind::kSocket;
        nSocketError = nCode;
    } catch (CException* e) {
        kind = Kind::kOther;
        text = e->GetErrorText();
        e->Delete();
    } catch (const std::exception& e) {
        kind = Kind::kOther;
        text = e.what();
    } catch (...) {
        kind = Kind::kOther;
        text = "unknown exception";
    }
}

bool RequestFailure::ReportSocketError(LPCSTR what) const {
    if (platform::IsClientGone(nSocketError)) {
        return false;
    }
    CString message;
    message.Format("%s request ended by socket error %d", what, nSocketError);
    core::LogConnectionEvent(core::ConnectionEvent::kRequestSocketError, 2, platform::kEventWarning,
                             message);
    return true;
}

}  // namespace http
