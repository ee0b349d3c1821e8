// Where the event log file lives.
//
// The location is the path set with SetEventLogPath (the program passes its `--event-log PATH`
// option here), otherwise /var/log/portolan/events.log for root and
// $XDG_STATE_HOME/portolan/events.log (by default ~/.local/state/portolan/events.log; see
// platform/state_dir) for everybody else. base/event_log opens the file at server start;
// CreateEventLogDirectory makes the missing directories of the path first.
//
// The explicit path is process-wide state guarded by its own mutex.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Sets the event log path; an empty path returns to the default.
void SetEventLogPath(const std::string& path);

// The path now in force.
std::string GetEventLogPath();

// The default path for this user, ignoring SetEventLogPath.
std::string DefaultEventLogPath();

// Removes "--event-log PATH" and "--event-log=PATH" from args (args[0], the program name, is
// left alone) and calls SetEventLogPath with the last one given. Returns false with a message
// in error when the option lacks its path.
bool TakeEventLogOption(std::vector<std::string>& args, std::string& error);

// Creates the missing directories above the file (mode 0750). Returns false when one cannot be
// made; the last error is then set.
bool CreateEventLogDirectory(const std::string& path);

}  // namespace platform
