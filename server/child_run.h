// One run of a child program with pipes, waited for without blocking a port thread.
//
// CChildRun starts a program (CreateProcessForUser, base/process_for_user.h) with a pipe
// for its standard input (optional) and one for its standard output, both non-blocking on the
// server's side. Every wait goes through core::WaitForSocketIo on one descriptor set (the
// output pipe, the input pipe while input is due), so a connection fiber parks and the same
// code blocks a pooled worker in the thread model. Output is read and input written in one
// loop: a program that writes before it reads cannot deadlock against the server. The input
// comes from a source function (the request body from the connection) and is closed after its
// last byte, so a program reading to end of file ends.
//
// The deadline: with a period (ms, 0: none) every output read must come before now + period,
// and MoveDeadline moves it forward (SetLimit instead fixes one deadline for the whole output,
// counted from the start); a read that passes the deadline, a stopping server or a
// failed wait ends the run: the child's whole process group is killed and reaped. Finish waits
// (at most a given time) for the end of a child whose output ended and hands a child still
// running to the reaper. The destructor kills the group of a child that is still running.
//
// One object per run, used by one thread or fiber; no locks.
#pragma once

#include <functional>

#include "base/process_for_user.h"
#include "platform/process.h"
#include "platform/string.h"
#include "platform/types.h"

namespace core {

class CChildRun {
  public:
    // Fills pBuffer with up to nMax bytes of input; returns the count, 0 at the end, -1 on error.
    typedef std::function<int(char* pBuffer, int nMax)> InputSource;

    enum class End { kNone, kTimedOut, kStopped, kFailed };

    CChildRun() = default;
    ~CChildRun();
    CChildRun(const CChildRun&) = delete;
    CChildRun& operator=(const CChildRun&) = delete;

    // Starts the program with start's arguments, environment and directory; standard error
    // stays as given in start (usually -1: /dev/null). nInputBytes > 0: that many bytes of
    // input are fed from source; otherwise the input is /dev/null. 0 or the start's error.
    DWORD Start(const platform::ProcessStart& start, const ChildAccount* pAccount,
                long long nInputBytes, InputSource source, BOOL bOutputPipe = TRUE);

    void SetPeriod(DWORD dwPeriodMs) {
        m_dwPeriod = dwPeriodMs;
        m_bFixedDeadline = FALSE;
    }
    // The whole output must end within dwLimitMs of the start (0: no limit); reads do not
    // move the deadline.
    void SetLimit(DWORD dwLimitMs) {
        m_dwPeriod = dwLimitMs;
        m_bFixedDeadline = TRUE;
    }
    void MoveDeadline();

    // Up to nMax bytes of output: the count, 0 at the end of the output, -1 when the run ended
    // (End() says why; the child has been killed).
    int ReadOutput(char* pBuffer, int nMax);
    // One line of output of at most nSize - 1 bytes, without its line end (trailing CR and LF
    // removed); *pbComplete FALSE when no LF came within them. -1 as ReadOutput; 0 with
    // *pbComplete TRUE for an empty line, FALSE at the end of output.
    int ReadLine(char* pBuffer, int nSize, BOOL* pbComplete);

    // Waits until the child ends or dwWaitMs passed (INFINITE allowed) without reading output,
    // as the Windows-CGI runner does; FALSE when it did not end (End() says why; killed).
    BOOL WaitForExit(DWORD dwWaitMs);
    // The output ended: waits up to dwWaitMs for the child's end, then hands it to the reaper.
    void Finish(DWORD dwWaitMs);
    // Kills the group and reaps.
    void Kill();

    End Ended() const { return m_End; }
    const platform::ChildProcess& Child() const { return m_Child; }

  private:
    int WaitStep(DWORD dwTimeout);
    BOOL FeedInput();
    void CloseInput();
    int ReadBuffered(char* pBuffer, int nMax);
    int ReadRaw(char* pBuffer, int nMax);
    void EndRun(End end);

    platform::ChildProcess m_Child;
    platform::UniqueDescriptor m_Input;
    platform::UniqueDescriptor m_Output;
    platform::DescriptorSet m_Set;
    InputSource m_Source;
    long long m_nInputLeft = 0;
    CString m_Pending;  // input read from the source, not yet written
    int m_nPendingPos = 0;
    char m_Buffer[4096];  // output read ahead by ReadLine
    int m_nBufferPos = 0;
    int m_nBufferLength = 0;
    BOOL m_bOutputEnded = FALSE;
    DWORD m_dwPeriod = 0;
    BOOL m_bFixedDeadline = FALSE;
    ULONGLONG m_nDeadline = 0;
    End m_End = End::kNone;
};

}  // namespace core
