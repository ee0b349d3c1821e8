// The server's event log: one text file with a line per event.
//
// The server reports its own events (services started and stopped, failures of listeners and
// threads, exceptions caught in connection handlers) by message id with text inserts. A line
// holds the current UTC date and time and the text of the id from the program's message table
// (platform/messages.h, which names the ids) with its inserts:
//
//     2024-05-01T12:34:56Z HTTP service main started.
//
// The formatted text is limited to 127 characters (a 128-character buffer with its NUL); a
// longer message, or an id without a text, writes nothing. Control characters in the text (a
// CR or LF inside an insert, say) are written as blanks, so an insert can never make a line of
// its own. The event type (1 error, 2 warning, 4 information) is not written. The file is
// opened by StartServer (OpenEventLog) for appending, at the path of platform/event_log_path,
// and closed by StopServer; while it is closed events are dropped. A file that cannot be
// opened leaves the server running without an event log.
//
// Bounds: per-connection events go through core::LogConnectionEvent, which writes the first
// few of each kind a minute and then one line with the count of those left out
// (base/event_throttle.h); OpenEventLog starts the limits afresh. A file that grows past its size
// limit (kEventLogSizeLimit unless SetEventLogSizeLimit says otherwise) is moved aside to the same
// path with ".old" added (replacing an older one) and a new file begun, so the log never takes more
// than twice it.
//
// Ownership and locks: g_pEventLogFile owns the open file; g_EventLogLock serialises the
// formatting and writing of every line and the closing, so lines never interleave. Any thread
// or fiber may log; each line is flushed as it is written. Error events can go to standard
// error as well (SetEventErrorsToStandardError), written under the same lock.
#pragma once

#include <atomic>

#include "base/counted_lock.h"
#include "platform/file.h"
#include "platform/messages.h"  // the event ids (platform::kEvent...)
#include "platform/types.h"

// The open event log file, or NULL while logging is off.
extern std::atomic<CStdioFile*> g_pEventLogFile;
// Serialises the writers.
extern CCountedLock g_EventLogLock;

// Opens the log for appending (creating it and its directories when missing); logging stays
// off when that fails. Does nothing when the log is already open.
void OpenEventLog();

// Closes the log; later events are dropped.
void CloseEventLog();

namespace core {

// The type of an error event (warnings are 2, information 4).
inline constexpr WORD kEventTypeError = 1;

// With bOn, error events are also written to standard error (the program turns this on, so a
// newcomer sees a port in use or an empty configuration in the terminal); off by default.
// The program's listening sites are then announced on standard output too
// (server/listening_report.h).
void SetEventErrorsToStandardError(bool bOn);
bool EventErrorsToStandardError();

// The size past which the event log file is moved aside (16 MB).
inline constexpr ULONGLONG kEventLogSizeLimit = 16ull << 20;
// Sets the size limit (0: kEventLogSizeLimit again).
void SetEventLogSizeLimit(ULONGLONG nBytes);

// The kinds of per-connection events: each kind is rate-limited on its own.
enum class ConnectionEvent {
    kConnectionFailure,   // a connection ended by an error (a failed handshake, say)
    kRequestSocketError,  // a request ended by a socket error
    kEmptyRequest,        // a connection that sent no request line
    kCount
};

// How many events of each per-connection kind are written a minute (0: EventThrottle's
// kPerMinute again). A test that counts every failure raises it.
void SetConnectionEventsPerMinute(int nPerMinute);

// LogEvent of one insert for an event of a per-connection kind, within the kind's rate limit.
void LogConnectionEvent(ConnectionEvent kind, WORD wType, DWORD dwMessageId, LPCSTR insert);

// LogEvent with the inserts as an array (a NULL insert is the empty text).
void LogEventInserts(WORD wType, DWORD dwMessageId, const char* const* inserts, int nInserts);

}  // namespace core

// Writes one event line. The inserts are texts: anything that converts to LPCSTR (a literal, a
// char pointer, a CString).
template <class... Inserts>
void LogEvent(WORD wType, DWORD dwMessageId, const Inserts&... inserts) {
    const char* const array[sizeof...(Inserts) + 1] = {static_cast<LPCSTR>(inserts)..., nullptr};
    core::LogEventInserts(wType, dwMessageId, array, static_cast<int>(sizeof...(Inserts)));
}
