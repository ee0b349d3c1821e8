/*
 * Presents inotify as a waitable change notification. FindFirstChangeNotificationA fills a
 * WatchState with descriptors and watches, then starts a detached helper thread that shares it and
 * holds the notification object only weakly. When the object's last reference goes, its destructor
 * writes to the stop descriptor, which wakes the thread out of poll and ends it. The directory map
 * has no lock: the creating call fills it before the thread starts, and from then on only the
 * thread touches it. The signal flag is what the two sides share, under ObjectStateLock.
 */
#include "platform/dirwatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "platform/errno_codes.h"
#include "platform/handles.h"

namespace platform {
namespace {

class ChangeNotificationObject;

// What the helper thread owns: the inotify descriptor, the stop descriptor and the watches.
struct WatchState {
    int nInotify = -1;
    int nStop = -1;
    uint32_t nMask = 0;
    bool bSubtree = false;
    std::map<int, std::string> directories;  // watch descriptor -> directory path

    // Runs when the last owner lets go, be it the object or the helper thread, so no descriptor is
    // closed while the thread may still poll it. The early returns of FindFirstChangeNotificationA
    // rely on it too; -1 marks a descriptor that was not opened.
    ~WatchState() {
        if (nInotify >= 0) {
            ::close(nInotify);
        }
        if (nStop >= 0) {
            ::close(nStop);
        }
    }

    // Watches dir and, for a subtree watch, every directory below it. Errors below the top are
    // skipped (a directory that vanished or cannot be read is simply not watched).
    bool AddTree(const std::string& dir, bool bTop) {
        // IN_ONLYDIR makes the call fail for a path that is not a directory. For a directory
        // already watched inotify returns the same descriptor again, so the map entry is
        // overwritten, not doubled.
        const int wd = ::inotify_add_watch(nInotify, dir.c_str(), nMask | IN_ONLYDIR);
        if (wd < 0) {
            return !bTop;
        }
        directories[wd] = dir;
        if (!bSubtree) {
            return true;
        }
        // The error_code overloads report file system errors without throwing; an error from the
        // iterator ends the walk and keeps the watches made so far.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 dir, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code typeError;
            // is_directory follows links, so the separate link test is what keeps a link to a
            // directory from being watched.
            if (it->is_directory(typeError) && !it->is_symlink(typeError)) {
                const int sub =
                    ::inotify_add_watch(nInotify, it->path().c_str(), nMask | IN_ONLYDIR);
                if (sub >= 0) {
                    directories[sub] = it->path().string();
                }
            }
        }
        return true;
    }
};

class ChangeNotificationObject : public KernelObject {
  public:
    ~ChangeNotificationObject() override {
        if (m_pState && m_pState->nStop >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(m_pState->nStop, &one, sizeof one);
        }
    }

    bool IsSignalledLocked(DWORD) const override { return m_bSignalled; }
    // A wait that takes the object leaves the signal as it is; only Reset clears it.
    bool AcquireLocked(DWORD) override { return false; }

    // Waiters are woken only on the change from unsignalled to signalled, so further changes
    // before a Reset merge into the one signal.
    void Signal() {
        auto lock = ObjectStateLock();
        if (!m_bSignalled) {
            m_bSignalled = true;
            WakeWaitersLocked();
        }
    }
    void Reset() {
        auto lock = ObjectStateLock();
        m_bSignalled = false;
    }

    std::shared_ptr<WatchState> m_pState;

  private:
    bool m_bSignalled = false;  // guarded by ObjectStateLock
};

// The mask asks for more than the filter wants, so each event must still pass Counts.
// FILE_NOTIFY_CHANGE_SIZE alone, for instance, also brings in IN_CREATE and IN_MOVED_TO, which
// Counts then refuses.
uint32_t MaskForFilter(DWORD dwFilter) {
    uint32_t mask = IN_DELETE_SELF | IN_MOVE_SELF;
    if (dwFilter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)) {
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    }
    if (dwFilter & FILE_NOTIFY_CHANGE_ATTRIBUTES) {
        mask |= IN_ATTRIB;
    }
    if (dwFilter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)) {
        mask |= IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
    }
    // New directories must be seen to be watched, whatever the filter.
    return mask | IN_CREATE | IN_MOVED_TO;
}

// Lost events and the loss of a watched directory itself count under any filter. Otherwise
// IN_ISDIR picks the name bit: a new subdirectory counts for FILE_NOTIFY_CHANGE_DIR_NAME, not for
// FILE_NOTIFY_CHANGE_FILE_NAME.
bool Counts(uint32_t nEventMask, DWORD dwFilter) {
    if (nEventMask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF)) {
        return true;
    }
    const bool bDirectory = (nEventMask & IN_ISDIR) != 0;
    if (nEventMask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
        return (dwFilter &
                (bDirectory ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME)) != 0;
    }
    if (nEventMask & (IN_MODIFY | IN_CLOSE_WRITE)) {
        return (dwFilter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)) != 0;
    }
    if (nEventMask & IN_ATTRIB) {
        // Setting a file's times arrives as IN_ATTRIB, hence the last-write bit here.
        return (dwFilter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_WRITE)) != 0;
    }
    return false;
}

void WatchThread(std::shared_ptr<WatchState> pState, std::weak_ptr<ChangeNotificationObject> pWeak,
                 DWORD dwFilter) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{pState->nInotify, POLLIN, 0}, {pState->nStop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The stop descriptor is tested before any read, so events still queued at closing are
        // dropped.
        if (fds[1].revents != 0) {
            return;
        }
        // The kernel hands over whole events only, so the loop below never meets half of one. The
        // descriptor does not block; EAGAIN just leads back to poll.
        const ssize_t n = ::read(pState->nInotify, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            return;
        }
        bool bChanged = false;
        for (ssize_t offset = 0; offset < n;) {
            const auto* pEvent = reinterpret_cast<const inotify_event*>(buffer + offset);
            // The offset moves on before any continue; len covers the name with its padding and is
            // 0 when there is no name.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
            if (pEvent->mask & IN_IGNORED) {
                pState->directories.erase(pEvent->wd);
                continue;
            }
            // Done whether or not the event counts for the filter. With "/a" watched, creating
            // "sub" in it calls AddTree("/a/sub", false), which also picks up directories already
            // made inside it.
            if (pState->bSubtree && (pEvent->mask & IN_ISDIR) &&
                (pEvent->mask & (IN_CREATE | IN_MOVED_TO)) && pEvent->len > 0) {
                auto it = pState->directories.find(pEvent->wd);
                if (it != pState->directories.end()) {
                    pState->AddTree(it->second + "/" + pEvent->name, false);
                }
            }
            bChanged = bChanged || Counts(pEvent->mask, dwFilter);
        }
        if (bChanged) {
            // The strong reference lasts only for this block. Should it turn out to be the last
            // one, the destructor runs on this thread and the next poll sees the stop descriptor.
            std::shared_ptr<ChangeNotificationObject> pObject = pWeak.lock();
            if (!pObject) {
                return;
            }
            pObject->Signal();
        }
    }
}

}  // namespace
}  // namespace platform

HANDLE FindFirstChangeNotificationA(LPCSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter) {
    using namespace platform;
    if (lpPathName == nullptr || *lpPathName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto pState = std::make_shared<WatchState>();
    pState->nInotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    pState->nStop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (pState->nInotify < 0 || pState->nStop < 0) {
        SetLastErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    pState->nMask = MaskForFilter(dwNotifyFilter);
    pState->bSubtree = bWatchSubtree != FALSE;
    if (!pState->AddTree(lpPathName, true)) {
        SetLastErrorFromErrno(errno);
        // ENOENT maps to ERROR_FILE_NOT_FOUND, but what is missing here is a directory.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            SetLastError(ERROR_PATH_NOT_FOUND);
        }
        return INVALID_HANDLE_VALUE;
    }
    auto pObject = std::make_shared<ChangeNotificationObject>();
    pObject->m_pState = pState;
    // The thread constructor throws when no thread can be started; returning then drops the object
    // and the state, which closes both descriptors.
    try {
        std::thread(WatchThread, pState, std::weak_ptr<ChangeNotificationObject>(pObject),
                    dwNotifyFilter)
            .detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return RegisterObject(pObject);
}

BOOL FindNextChangeNotification(HANDLE hChangeHandle) {
    auto pObject = platform::LookupObjectAs<platform::ChangeNotificationObject>(hChangeHandle);
    if (!pObject) {
        return FALSE;
    }
    pObject->Reset();
    return TRUE;
}

BOOL FindCloseChangeNotification(HANDLE hChangeHandle) {
    // Refuses a handle of another kind before CloseHandle could close it.
    if (!platform::LookupObjectAs<platform::ChangeNotificationObject>(hChangeHandle)) {
        return FALSE;
    }
    return CloseHandle(hChangeHandle);
}
