// Child processes and the pipes to them.
//
// StartProcess runs a program from an argument vector (never through a shell) with the
// environment it is given, in a process group of its own, with every signal at its default
// action (the server ignores SIGPIPE), an empty signal mask and only descriptors 0, 1 and 2
// open. The child is started the way posix_spawn starts one (a clone that shares the memory and
// suspends the parent until the exec), and makes only raw system calls before the exec: so it
// can also reset the C library's internal signals, which posix_spawn leaves ignored. A child
// that runs as another account (ProcessStart::pAccount) sets the account's supplementary
// groups, then real, effective and saved group and user ids, so the program can never return
// to the server's identity. Impersonation (platform/identity.h) changes only a thread's
// effective ids, and a child that merely inherited them could become root again. A failed
// exec reaches the caller as its error (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED ...), never as
// a child that exits with 127.
//
// ChildProcess owns the started child: its process id and a pidfd that turns readable when
// the child ends, so a fiber can wait for the end like for a socket. KillGroup ends the whole
// group (grandchildren included); a child is reaped by TryReap or handed to the one reaper
// thread (ReapLater) when nobody waits for it any more. The destructor of a child still
// running kills its group and hands it to the reaper, so no path leaves a zombie.
//
// DescriptorSet is an epoll set: one descriptor that is readable while any member is ready,
// so code that can wait for one descriptor only (core::WaitForSocketIo) waits for several.
//
// Locks: the reaper's list has its own mutex; everything else belongs to its caller.
#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/identity.h"
#include "platform/string.h"
#include "platform/types.h"

namespace platform {

struct ProcessStart {
    std::vector<CString> arguments;    // arguments[0] is the program's path (no PATH search)
    std::vector<CString> environment;  // NAME=VALUE entries, the child's whole environment
    CString strDirectory;              // working directory; empty: the server's
    int nStdin = -1;                   // descriptors that become 0, 1 and 2; -1: /dev/null
    int nStdout = -1;
    int nStderr = -1;
    const TokenIdentity* pAccount = nullptr;  // run as this account; nullptr: as the server
};

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // TRUE from a successful start until the child was reaped or handed on.
    BOOL IsStarted() const { return m_pid > 0; }
    pid_t Id() const { return m_pid; }
    // Readable once the child has ended; -1 when there is no child.
    int WaitDescriptor() const { return m_pidfd; }
    // SIGKILL to the child's process group.
    void KillGroup() const;
    // Reaps the child when it has ended: TRUE and *pnStatus (waitpid's status) when given.
    BOOL TryReap(int* pnStatus = nullptr);
    // Hands a child that may still run to the reaper thread, which reaps it when it ends.
    void ReapLater();

  private:
    friend DWORD StartProcess(const ProcessStart& start, ChildProcess* pChild);
    void Forget();

    pid_t m_pid = -1;
    int m_pidfd = -1;
};

// Starts the program: 0 and *pChild, or the Win32 error of the failure (the exec's errno
// mapped: ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED ...).
DWORD StartProcess(const ProcessStart& start, ChildProcess* pChild);

// The server process's own account (user, ids, home), for the environment of its children.
BOOL GetServerIdentity(TokenIdentity* pIdentity);

// The server's own environment, NAME=VALUE entries in their order.
std::vector<CString> GetServerEnvironment();

// The program a command's first word names: a word with a '/' as it stands; otherwise the
// first regular, executable file of that name in the directories of pathList (':'-separated,
// as the PATH variable). Empty when no directory holds one.
CString FindProgramOnPath(const CString& word, const CString& pathList);

// A pipe whose two ends are close-on-exec; FALSE with the last error set.
BOOL CreatePipeDescriptors(int* pnRead, int* pnWrite);
// One read or write on a non-blocking pipe end: the bytes moved, 0 at the end of the input
// (read), or -1; *pbWouldBlock TRUE when -1 only means "not now" (an interrupted call is
// repeated). Other failures set the last error (a write to a pipe nobody reads: EPIPE's).
int ReadPipe(int fd, void* pBuffer, int nMax, BOOL* pbWouldBlock);
int WritePipe(int fd, const void* pData, int nLength, BOOL* pbWouldBlock);
// Puts a descriptor into non-blocking mode.
BOOL SetNonBlocking(int fd);

// An owned descriptor, closed by its destructor.
class UniqueDescriptor {
  public:
    UniqueDescriptor() = default;
    explicit UniqueDescriptor(int fd) : m_fd(fd) {}
    ~UniqueDescriptor() { Close(); }
    UniqueDescriptor(UniqueDescriptor&& other) noexcept : m_fd(other.Release()) {}
    UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept;
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;

    int Get() const { return m_fd; }
    BOOL IsOpen() const { return m_fd >= 0; }
    int Release();
    void Close();
    void Reset(int fd);

  private:
    int m_fd = -1;
};

class DescriptorSet {
  public:
    static constexpr DWORD kReadable = 1;
    static constexpr DWORD kWritable = 2;

    DescriptorSet();
    ~DescriptorSet() = default;
    DescriptorSet(const DescriptorSet&) = delete;
    DescriptorSet& operator=(const DescriptorSet&) = delete;

    BOOL IsValid() const { return m_epoll.IsOpen(); }
    // The descriptor to wait on: readable while a member is ready.
    int Descriptor() const { return m_epoll.Get(); }
    // Adds fd, or changes what it is watched for (kReadable | kWritable; 0 watches nothing).
    BOOL Watch(int fd, DWORD dwEvents);
    // Stops watching fd (call before closing it).
    void Remove(int fd);
    // The members ready now, without waiting: for each, its descriptor and what it is ready
    // for (a hang-up or an error counts as both, so the following call reports it).
    int ReadyNow(int* pFds, DWORD* pdwEvents, int nMax);

  private:
    UniqueDescriptor m_epoll;
    std::vector<int> m_Members;
};

}  // namespace platform

// Starts the program as the token's account (ProcessStart::pAccount is ignored). The error of
// the start; ERROR_CALL_NOT_IMPLEMENTED while the server does not run as root (a system without
// the function), ERROR_INVALID_HANDLE for a handle that is not a token.
DWORD CreateProcessAsUserA(HANDLE hToken, const platform::ProcessStart& start,
                           platform::ChildProcess* pChild);
