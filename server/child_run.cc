/*
 * Runs a child program on pipes, feeding its input while its output is read, so that neither side
 * can stall the other on a full pipe. Start makes the pipes and the child; after that, data moves
 * only inside the reading calls. ReadRaw pushes input through FeedInput, tries the output, then
 * waits on m_Set until a pipe can go on. ReadLine reads ahead into m_Buffer, which ReadOutput
 * empties before it touches the pipe again. Failures while reading or waiting go through EndRun,
 * which keeps the reason in m_End and kills the child.
 */
#include "server/child_run.h"

#include <algorithm>
#include <cstring>

#include "fibers/fiber_overlapped.h"
#include "platform/socket.h"
#include "platform/time.h"

namespace core {
namespace {

constexpr int kInputChunk = 16384;

}  // namespace

CChildRun::~CChildRun() {
    if (m_Child.IsStarted()) {
        Kill();
    }
}

DWORD CChildRun::Start(const platform::ProcessStart& start, const ChildAccount* pAccount,
                       long long nInputBytes, InputSource source, BOOL bOutputPipe) {
    if (!m_Set.IsValid()) {
        // A last error of 0 would read as ERROR_SUCCESS, so another code takes its place.
        return GetLastError() != 0 ? GetLastError() : ERROR_INVALID_HANDLE;
    }
    platform::ProcessStart withPipes = start;
    platform::UniqueDescriptor childInput;
    platform::UniqueDescriptor childOutput;
    int nRead = -1;
    int nWrite = -1;
    // With no input bytes no pipe is made: nStdin stays as the caller set it and source is not
    // kept.
    if (nInputBytes > 0) {
        if (!platform::CreatePipeDescriptors(&nRead, &nWrite)) {
            return GetLastError();
        }
        childInput.Reset(nRead);
        m_Input.Reset(nWrite);
        withPipes.nStdin = nRead;
        m_nInputLeft = nInputBytes;
        m_Source = std::move(source);
    }
    if (bOutputPipe) {
        if (!platform::CreatePipeDescriptors(&nRead, &nWrite)) {
            return GetLastError();
        }
        m_Output.Reset(nRead);
        childOutput.Reset(nWrite);
        withPipes.nStdout = nWrite;
    }
    const DWORD dwError = CreateProcessForUser(withPipes, &m_Child, pAccount);
    if (dwError != ERROR_SUCCESS) {
        m_Input.Close();
        m_Output.Close();
        return dwError;
    }
    // The child's ends close here: the server holds only its own, so the end of the child's
    // output is seen.
    for (const platform::UniqueDescriptor* pEnd : {&m_Input, &m_Output}) {
        // FeedInput and ReadRaw rely on bWouldBlock. A blocking write could hang on a child that
        // is itself stuck writing output nobody reads.
        if (pEnd->IsOpen() && !platform::SetNonBlocking(pEnd->Get())) {
            // Taken before Kill, whose own calls may change the last error.
            const DWORD dwSetError = GetLastError();
            Kill();
            return dwSetError;
        }
    }
    // The output is watched from the start, the input only once a write would block; an empty
    // input pipe is nearly always writable and would end each wait at once.
    if (m_Output.IsOpen()) {
        m_Set.Watch(m_Output.Get(), platform::DescriptorSet::kReadable);
    }
    MoveDeadline();
    return ERROR_SUCCESS;
}

void CChildRun::MoveDeadline() {
    m_nDeadline = GetTickCount64() + m_dwPeriod;
}

void CChildRun::EndRun(End end) {
    // Set apart from Kill because Kill alone leaves no reason behind: ReadRaw needs m_End to tell
    // a broken run from a normal end of output.
    m_End = end;
    Kill();
}

void CChildRun::CloseInput() {
    if (m_Input.IsOpen()) {
        m_Set.Remove(m_Input.Get());
        m_Input.Close();
    }
    m_Pending.Empty();
    m_nPendingPos = 0;
}

// Writes until the pipe is full or the input is closed; FALSE means the run has ended. A body of
// 40000 bytes is fetched as 16384, 16384 and 7232 when the source fills each request; shorter
// pieces are fine too.
BOOL CChildRun::FeedInput() {
    while (m_Input.IsOpen()) {
        if (m_nPendingPos >= m_Pending.GetLength()) {
            m_Pending.Empty();
            m_nPendingPos = 0;
            if (m_nInputLeft <= 0) {
                CloseInput();
                return TRUE;
            }
            const int nWant = static_cast<int>(std::min<long long>(m_nInputLeft, kInputChunk));
            char* pBuffer = m_Pending.GetBuffer(nWant);
            const int nGot = m_Source ? m_Source(pBuffer, nWant) : -1;
            // Runs before the check below, since EndRun empties m_Pending. A negative count is
            // raised to 0 because ReleaseBuffer(-1) would look for a terminator in bytes never
            // filled.
            m_Pending.ReleaseBuffer(std::max(nGot, 0));
            if (nGot <= 0) {
                // The body's sender is gone: the run ends with it.
                EndRun(End::kStopped);
                return FALSE;
            }
            m_nInputLeft -= nGot;
        }
        BOOL bWouldBlock = FALSE;
        const int nWritten =
            platform::WritePipe(m_Input.Get(), static_cast<LPCSTR>(m_Pending) + m_nPendingPos,
                                m_Pending.GetLength() - m_nPendingPos, &bWouldBlock);
        if (nWritten > 0) {
            m_nPendingPos += nWritten;
            continue;
        }
        if (bWouldBlock) {
            m_Set.Watch(m_Input.Get(), platform::DescriptorSet::kWritable);
            return TRUE;
        }
        CloseInput();  // the program closed its input: the rest is not for it
    }
    return TRUE;
}

// Waits for the descriptor set: 0 ready (or the slice passed), -1 the run ended.
int CChildRun::WaitStep(DWORD dwTimeout) {
    const int nResult =
        core::WaitForSocketIo(m_Set.Descriptor(), core::SocketIoKind::kRead, dwTimeout, nullptr);
    // A timeout is no failure here: ReadRaw looks at the clock again and ends the run as kTimedOut
    // itself.
    if (nResult == 0 || nResult == WSAETIMEDOUT) {
        return 0;
    }
    EndRun(End::kStopped);
    return -1;
}

int CChildRun::ReadBuffered(char* pBuffer, int nMax) {
    const int n = std::min(nMax, m_nBufferLength - m_nBufferPos);
    std::memcpy(pBuffer, m_Buffer + m_nBufferPos, static_cast<size_t>(n));
    m_nBufferPos += n;
    return n;
}

int CChildRun::ReadOutput(char* pBuffer, int nMax) {
    // May return fewer than nMax bytes: with 4 left over from ReadLine and nMax 100 it gives 4 and
    // leaves the pipe for the next call.
    if (m_nBufferPos < m_nBufferLength) {
        return ReadBuffered(pBuffer, nMax);
    }
    return ReadRaw(pBuffer, nMax);
}

int CChildRun::ReadRaw(char* pBuffer, int nMax) {
    // Must come before the test of m_Output: Kill closes the output, and a failed run would
    // otherwise return 0 like a normal end.
    if (m_End != End::kNone) {
        return -1;
    }
    if (m_bOutputEnded || !m_Output.IsOpen()) {
        return 0;
    }
    // Without a fixed deadline the period limits each call; with one, the time set in Start covers
    // all reads together.
    if (!m_bFixedDeadline) {
        MoveDeadline();
    }
    for (;;) {
        if (!FeedInput()) {
            return -1;
        }
        BOOL bWouldBlock = FALSE;
        const int n = platform::ReadPipe(m_Output.Get(), pBuffer, nMax, &bWouldBlock);
        if (n > 0) {
            return n;
        }
        if (n == 0) {
            // Input not yet written is dropped once the output ends.
            m_bOutputEnded = TRUE;
            CloseInput();
            return 0;
        }
        if (!bWouldBlock) {
            EndRun(End::kFailed);
            return -1;
        }
        DWORD dwTimeout = INFINITE;
        if (m_dwPeriod != 0) {
            const ULONGLONG nNow = GetTickCount64();
            if (nNow >= m_nDeadline) {
                EndRun(End::kTimedOut);
                return -1;
            }
            // With a period of 5000 and a deadline set at tick 1000, a wake at 4000 without data
            // leaves 2000 to wait.
            dwTimeout = static_cast<DWORD>(m_nDeadline - nNow);
        }
        if (WaitStep(dwTimeout) < 0) {
            return -1;
        }
    }
}

int CChildRun::ReadLine(char* pBuffer, int nSize, BOOL* pbComplete) {
    *pbComplete = FALSE;
    // Leaves room for the terminator and never asks for more than m_Buffer can hold. With nSize 8
    // a line feed at index 6 still completes the line; seven bytes without one are returned as a
    // piece, with *pbComplete FALSE.
    const int nLimit = std::min<int>(nSize - 1, sizeof m_Buffer);
    for (;;) {
        const char* pStart = m_Buffer + m_nBufferPos;
        const int nHave = m_nBufferLength - m_nBufferPos;
        const char* pLf = static_cast<const char*>(std::memchr(pStart, '\n', nHave));
        int nTake = -1;
        if (pLf != nullptr && pLf - pStart < nLimit) {
            nTake = static_cast<int>(pLf - pStart) + 1;
            *pbComplete = TRUE;
        } else if (nHave >= nLimit) {
            nTake = nLimit;
        }
        if (nTake < 0) {
            // Room for more: keep what is there at the front and read behind it.
            std::memmove(m_Buffer, pStart, static_cast<size_t>(nHave));
            m_nBufferPos = 0;
            m_nBufferLength = nHave;
            // There is room for at least one byte, as nHave is below nLimit here.
            const int nRead = ReadRaw(m_Buffer + nHave, static_cast<int>(sizeof m_Buffer) - nHave);
            if (nRead < 0) {
                return -1;
            }
            if (nRead > 0) {
                m_nBufferLength += nRead;
                continue;
            }
            if (nHave == 0) {
                // An empty line also returns 0, but with *pbComplete TRUE.
                return 0;  // the end of the output
            }
            nTake = nHave;  // a last line without its end
            *pbComplete = TRUE;
        }
        std::memcpy(pBuffer, pStart, static_cast<size_t>(nTake));
        m_nBufferPos += nTake;
        int nLength = nTake;
        while (nLength > 0 && (pBuffer[nLength - 1] == '\n' || pBuffer[nLength - 1] == '\r')) {
            --nLength;
        }
        pBuffer[nLength] = '\0';
        return nLength;
    }
}

BOOL CChildRun::WaitForExit(DWORD dwWaitMs) {
    const ULONGLONG nEnd = dwWaitMs == INFINITE ? 0 : GetTickCount64() + dwWaitMs;
    while (m_Child.IsStarted()) {
        // Tried before the clock, so a wait of 0 still notices a child that has already exited.
        if (m_Child.TryReap()) {
            return TRUE;
        }
        DWORD dwTimeout = INFINITE;
        if (dwWaitMs != INFINITE) {
            const ULONGLONG nNow = GetTickCount64();
            if (nNow >= nEnd) {
                EndRun(End::kTimedOut);
                return FALSE;
            }
            dwTimeout = static_cast<DWORD>(nEnd - nNow);
        }
        const int nResult = core::WaitForSocketIo(m_Child.WaitDescriptor(),
                                                  core::SocketIoKind::kRead, dwTimeout, nullptr);
        if (nResult != 0 && nResult != WSAETIMEDOUT) {
            EndRun(End::kStopped);
            return FALSE;
        }
    }
    return TRUE;
}

// Unlike WaitForExit, a child that outlasts dwWaitMs is not killed here but left to ReapLater;
// only a failed wait kills it.
void CChildRun::Finish(DWORD dwWaitMs) {
    CloseInput();
    m_Output.Close();
    if (!m_Child.IsStarted() || m_Child.TryReap()) {
        return;
    }
    if (dwWaitMs != 0) {
        const ULONGLONG nEnd = GetTickCount64() + dwWaitMs;
        while (!m_Child.TryReap()) {
            const ULONGLONG nNow = GetTickCount64();
            if (nNow >= nEnd) {
                break;
            }
            const int nResult =
                core::WaitForSocketIo(m_Child.WaitDescriptor(), core::SocketIoKind::kRead,
                                      static_cast<DWORD>(nEnd - nNow), nullptr);
            if (nResult != 0 && nResult != WSAETIMEDOUT) {
                Kill();  // the server is stopping: nothing of the run stays behind
                return;
            }
        }
    }
    m_Child.ReapLater();
}

// Closes both pipes before ending the child's group. The exit status is collected through
// ReapLater, so this does not wait for the child.
void CChildRun::Kill() {
    CloseInput();
    if (m_Output.IsOpen()) {
        m_Set.Remove(m_Output.Get());
        m_Output.Close();
    }
    m_Child.KillGroup();
    m_Child.ReapLater();
}

}  // namespace core
