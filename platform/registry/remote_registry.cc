/*
 * Forwards registry calls on another machine's keys to a child process over two pipes, one request
 * and one answer at a time. A call looks up its handle in a process-wide table, copies out the
 * channel and the far side's key number, and builds a message. The channel first opens on the far
 * side the scope levels the thread holds, then sends the frame and waits for the reply under one
 * deadline. A transport failure breaks the channel for good, and later calls on its handles fail
 * without sending anything.
 */
#include "platform/registry/remote_registry.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/process.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_protocol.h"
#include "platform/registry/registry_scopes.h"
#include "platform/registry/remote_command.h"
#include "platform/secure_zero.h"

namespace platform {
namespace {

using registry_protocol::Kind;
using registry_protocol::Message;
using Clock = std::chrono::steady_clock;

constexpr int kShutdownMs = 5000;

// Write requests still let through before a cut; negative means off. All channels count down this
// one number.
std::atomic<int> g_nCutAfterWrites{-1};

// Only these kinds count towards the cut; reads, scope begins and commits pass without touching
// the counter.
bool IsWriteKind(Kind kind) {
    switch (kind) {
        case Kind::kCreateKey:
        case Kind::kDeleteKey:
        case Kind::kDeleteTree:
        case Kind::kDeleteValue:
        case Kind::kSetValue:
        case Kind::kSetSealed:
            return true;
        default:
            return false;
    }
}

void Wipe(std::string& text) {
    // clear() only resets the length, so the bytes are zeroed first, while size() still covers
    // them.
    SecureZero(text.data(), text.size());
    text.clear();
}

void WipeTexts(Message& message) {
    for (std::string& text : message.texts) {
        Wipe(text);
    }
}

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, since poll takes a negative time as no limit. The conversion truncates, so
    // 0.9 ms left already counts as 0.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until fd is ready for events; FALSE at the deadline or when it failed.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const int nWait = MillisecondsLeft(deadline);
        if (nWait == 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int nReady = poll(&entry, 1, nWait);
        if (nReady < 0 && errno == EINTR) {
            // A signal cut the wait short; the next round polls only for the time still left, so
            // signals can't stretch the deadline.
            continue;
        }
        // poll also counts a hang-up or an error as ready; the read or write that follows then
        // meets it.
        return nReady > 0;
    }
}

}  // namespace

void CutRemoteRegistryAfterWrites(int nWrites) {
    g_nCutAfterWrites.store(nWrites);
}

namespace registry_detail {
namespace {

// One ssh child and the pipes to it.
class Channel : public ScopeParticipant, public std::enable_shared_from_this<Channel> {
  public:
    ~Channel() override { Shutdown(); }

    LONG Start(const std::vector<std::string>& command);

    // Sends request (its scopes first, see the header) and reads the answer; the answer's code.
    LONG Call(Message& request, Message* pAnswer);

    LONG EndScopeLevel(size_t nLevel, bool bCommit) override;

    void Shutdown();

  private:
    // Sends one request and reads its answer; the caller holds m_mutex.
    LONG ExchangeLocked(Message& request, Message* pAnswer);
    // Opens on the far side the levels the thread has open and the channel has not.
    LONG SyncScopesLocked();
    bool WriteAll(const std::string& frame, Clock::time_point deadline);
    bool ReadAll(char* pData, size_t nSize, Clock::time_point deadline);
    void BreakLocked();

    std::mutex m_mutex;
    ChildProcess m_child;
    UniqueDescriptor m_toChild;
    UniqueDescriptor m_fromChild;
    // True until Start has a running child, and again after a break or Shutdown. ExchangeLocked
    // sends nothing while it is set.
    bool m_bBroken = true;
    // Levels 0 to m_nOpenLevels - 1 of m_scopeThread's scopes are open on the far side.
    // m_scopeThread has a meaning only while this is above 0.
    size_t m_nOpenLevels = 0;
    std::thread::id m_scopeThread;
};

LONG Channel::Start(const std::vector<std::string>& command) {
    const std::vector<CString> environment = GetServerEnvironment();
    CString strPath;
    // There is no break, so the last PATH entry wins; the + 5 skips "PATH=".
    for (const CString& entry : environment) {
        if (std::string_view(entry).rfind("PATH=", 0) == 0) {
            strPath = static_cast<LPCSTR>(entry) + 5;
        }
    }
    const CString strProgram = FindProgramOnPath(CString(command[0].c_str()), strPath);
    if (strProgram.IsEmpty()) {
        return ERROR_BAD_NETPATH;
    }
    int fdChildIn = -1;
    int fdToChild = -1;
    int fdFromChild = -1;
    int fdChildOut = -1;
    if (!CreatePipeDescriptors(&fdChildIn, &fdToChild)) {
        return ERROR_BAD_NETPATH;
    }
    UniqueDescriptor childIn(fdChildIn);
    m_toChild.Reset(fdToChild);
    if (!CreatePipeDescriptors(&fdFromChild, &fdChildOut)) {
        return ERROR_BAD_NETPATH;
    }
    UniqueDescriptor childOut(fdChildOut);
    m_fromChild.Reset(fdFromChild);
    ProcessStart start;
    start.arguments.emplace_back(strProgram);
    for (size_t i = 1; i < command.size(); ++i) {
        start.arguments.emplace_back(command[i].c_str());
    }
    start.environment = environment;
    start.nStdin = childIn.Get();
    start.nStdout = childOut.Get();
    start.nStderr = 2;  // ssh's own complaints (host key, refused key) go where ours go
    const DWORD dwStarted = StartProcess(start, &m_child);
    // Only the child holds its ends now: its end is the end of the answers.
    childIn.Close();
    childOut.Close();
    // With non-blocking ends, WriteAll and ReadAll wait in poll, where the deadline applies, and
    // not inside a read or write.
    if (dwStarted != 0 || !SetNonBlocking(m_toChild.Get()) || !SetNonBlocking(m_fromChild.Get())) {
        return ERROR_BAD_NETPATH;
    }
    // ExchangeLocked refuses a broken channel, so the flag has to be cleared before the hello.
    m_bBroken = false;
    Message hello;
    hello.kind = Kind::kHello;
    hello.numbers = {registry_protocol::kVersion};
    Message answer;
    std::lock_guard<std::mutex> lock(m_mutex);
    const LONG rc = ExchangeLocked(hello, &answer);
    // A broken pipe and a hello the far side refuses both reach the caller as ERROR_BAD_NETPATH.
    return rc == ERROR_SUCCESS ? rc : ERROR_BAD_NETPATH;
}

bool Channel::WriteAll(const std::string& frame, Clock::time_point deadline) {
    size_t nDone = 0;
    while (nDone < frame.size()) {
        BOOL bWouldBlock = FALSE;
        // A frame of 150000 bytes is offered as 65536, 65536 and 18928 when each write takes its
        // whole chunk; a short write just moves nDone less far.
        const int nChunk = static_cast<int>(std::min<size_t>(frame.size() - nDone, 1 << 16));
        const int n = WritePipe(m_toChild.Get(), frame.data() + nDone, nChunk, &bWouldBlock);
        if (n > 0) {
            nDone += static_cast<size_t>(n);
        } else if (!bWouldBlock || !WaitReady(m_toChild.Get(), POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

// Succeeds only with all nSize bytes: an end of file part-way is a failure. For nSize 0 it returns
// true without touching the pipe.
bool Channel::ReadAll(char* pData, size_t nSize, Clock::time_point deadline) {
    size_t nDone = 0;
    while (nDone < nSize) {
        BOOL bWouldBlock = FALSE;
        const int nChunk = static_cast<int>(std::min<size_t>(nSize - nDone, 1 << 16));
        const int n = ReadPipe(m_fromChild.Get(), pData + nDone, nChunk, &bWouldBlock);
        if (n > 0) {
            nDone += static_cast<size_t>(n);
        } else if (n == 0 || !bWouldBlock || !WaitReady(m_fromChild.Get(), POLLIN, deadline)) {
            return false;
        }
    }
    return true;
}

// The caller holds m_mutex. The child's group is killed on the first break only and is not reaped
// here; Shutdown sees to that. With m_nOpenLevels at 0, a later commit of those levels takes the
// ERROR_BROKEN_PIPE return in EndScopeLevel.
void Channel::BreakLocked() {
    if (!m_bBroken && m_child.IsStarted()) {
        m_child.KillGroup();
    }
    m_bBroken = true;
    m_nOpenLevels = 0;
}

LONG Channel::ExchangeLocked(Message& request, Message* pAnswer) {
    if (m_bBroken) {
        return ERROR_BROKEN_PIPE;
    }
    if (IsWriteKind(request.kind)) {
        // A failed compare_exchange_weak reloads nLeft, which ends as the count before the
        // decrement. Starting from 2, two writes pass with nLeft 2 and 1; the third sees 0 and
        // breaks its channel. The count is then -1, so the switch is off again.
        int nLeft = g_nCutAfterWrites.load();
        while (nLeft >= 0 && !g_nCutAfterWrites.compare_exchange_weak(nLeft, nLeft - 1)) {
        }
        if (nLeft == 0) {
            BreakLocked();
            return ERROR_BROKEN_PIPE;
        }
    }
    std::string frame = registry_protocol::EncodeFrame(request);
    // The texts may hold secrets and the frame now has its own copy. The caller can't send the
    // same request a second time.
    WipeTexts(request);
    if (frame.empty()) {
        // Nothing has gone out yet, so the channel stays usable.
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // One deadline covers the write, the header and the payload; a slow header leaves less time
    // for the rest.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(registry_protocol::kRequestTimeoutMs);
    const bool bSent = WriteAll(frame, deadline);
    Wipe(frame);
    unsigned char header[registry_protocol::kFrameHeader] = {};
    uint32_t nLength = 0;
    if (!bSent || !ReadAll(reinterpret_cast<char*>(header), sizeof header, deadline) ||
        !registry_protocol::DecodeFrameLength(header, &nLength)) {
        // Part of a frame may have been sent, or the answer may still arrive late and be read as
        // the reply to the next request, so the stream can't be used again.
        BreakLocked();
        return ERROR_BROKEN_PIPE;
    }
    std::string payload(nLength, '\0');
    const bool bAnswered = ReadAll(payload.data(), payload.size(), deadline) &&
                           registry_protocol::DecodePayload(payload, pAnswer) &&
                           pAnswer->kind == Kind::kAnswer && !pAnswer->numbers.empty();
    Wipe(payload);
    if (!bAnswered) {
        BreakLocked();
        return ERROR_BROKEN_PIPE;
    }
    // The first number of an answer is the far side's result code, so callers find their data from
    // numbers[1] on.
    return static_cast<LONG>(pAnswer->numbers[0]);
}

LONG Channel::SyncScopesLocked() {
    const std::vector<ScopeKind>& levels = ThreadScopes();
    // A request from another thread would run inside levels that aren't its own, so it is refused
    // even when that thread has no scopes open.
    if (m_nOpenLevels > 0 && m_scopeThread != std::this_thread::get_id()) {
        return ERROR_BUSY;
    }
    // Opens the missing levels outermost first. With a transaction and a snapshot open here and
    // none there, it sends both begins and ends at 2. If the second fails, the first stays open
    // and counted.
    while (m_nOpenLevels < levels.size()) {
        Message begin;
        begin.kind = levels[m_nOpenLevels] == ScopeKind::kTransaction ? Kind::kBeginTransaction
                                                                      : Kind::kBeginSnapshot;
        Message answer;
        const LONG rc = ExchangeLocked(begin, &answer);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        // Joins once, with the first level, so that the end of each level reaches EndScopeLevel.
        // shared_from_this needs the channel to be owned by a shared_ptr, as ConnectRemoteRegistry
        // makes it.
        if (m_nOpenLevels++ == 0) {
            m_scopeThread = std::this_thread::get_id();
            JoinThreadScopes(shared_from_this());
        }
    }
    return ERROR_SUCCESS;
}

LONG Channel::Call(Message& request, Message* pAnswer) {
    // Held over both steps, so no other request can slip in between opening the levels and the
    // request meant to run inside them.
    std::lock_guard<std::mutex> lock(m_mutex);
    const LONG rc = SyncScopesLocked();
    if (rc != ERROR_SUCCESS) {
        // The request stops short of ExchangeLocked, which would have wiped the texts after
        // encoding.
        WipeTexts(request);
        return rc;
    }
    return ExchangeLocked(request, pAnswer);
}

LONG Channel::EndScopeLevel(size_t nLevel, bool bCommit) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // nLevel counts from 0: with one level open on the far side, ending level 1 has nothing to end
    // there.
    if (m_nOpenLevels <= nLevel || m_scopeThread != std::this_thread::get_id()) {
        // Never opened there; or the channel broke, and the far side rolled everything back:
        // a commit of that fails.
        return bCommit && m_bBroken ? ERROR_BROKEN_PIPE : ERROR_SUCCESS;
    }
    Message end;
    end.kind = bCommit ? Kind::kCommit : Kind::kEndScope;
    Message answer;
    const LONG rc = ExchangeLocked(end, &answer);
    // Set whatever the exchange returned. If it broke the channel while ending level 1, the count
    // goes from 0 back to 1; the outer commit then reaches ExchangeLocked and fails there on
    // m_bBroken.
    m_nOpenLevels = nLevel;
    return bCommit ? rc : ERROR_SUCCESS;
}

// Waits for m_mutex, and so for a request in progress. It may run more than once: on the root's
// close or a failed connect, and again from the destructor.
void Channel::Shutdown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_toChild.Close();  // the far side reads the end of its input, rolls back and ends
    m_bBroken = true;
    m_nOpenLevels = 0;
    if (!m_child.IsStarted()) {
        return;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kShutdownMs);
    // Each wake-up tries the reap again. A child still there after kShutdownMs is killed with its
    // group and left to ReapLater.
    while (!m_child.TryReap() && WaitReady(m_child.WaitDescriptor(), POLLIN, deadline)) {
    }
    if (m_child.IsStarted()) {
        m_child.KillGroup();
        m_child.ReapLater();
    }
    m_fromChild.Close();
}

// ---- the handle table -----------------------------------------------------------------------

struct RemoteHandle {
    std::shared_ptr<Channel> channel;
    uint32_t id = 0;  // the far side's number; 0 is its HKEY_LOCAL_MACHINE
};

// Far above the local table's numbers (platform/registry/registry_handles.cc).
constexpr uintptr_t kFirstRemoteHandle = uintptr_t{0x7F0000000000};

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, RemoteHandle> entries;
    uintptr_t next = kFirstRemoteHandle;
};

HandleTable& Table() {
    static HandleTable table;
    return table;
}

HKEY AddHandle(RemoteHandle handle) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    const uintptr_t value = table.next;
    // Values only grow and entries are never reused, so a closed handle can't come to mean a newer
    // key. The first is 0x7F0000000000, the next 0x7F0000000004.
    table.next += 4;
    table.entries[value] = std::move(handle);
    return reinterpret_cast<HKEY>(value);
}

bool FindHandle(HKEY hKey, RemoteHandle* pHandle) {
    HandleTable& table = Table();
    // The entry is copied out under the lock. The copy's shared_ptr keeps the channel alive after
    // the lock is released, even if another thread closes the handle meanwhile.
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.entries.find(reinterpret_cast<uintptr_t>(hKey));
    if (found == table.entries.end()) {
        return false;
    }
    *pHandle = found->second;
    return true;
}

std::string Text(LPCSTR psz) {
    return psz == nullptr ? std::string() : std::string(psz);
}

// Sends kind on hKey's channel with hKey's far number first among the numbers.
LONG Send(HKEY hKey, Kind kind, std::vector<uint32_t> numbers, std::vector<std::string> texts,
          Message* pAnswer, RemoteHandle* pHandle = nullptr) {
    RemoteHandle handle;
    if (!FindHandle(hKey, &handle)) {
        return ERROR_INVALID_HANDLE;
    }
    // Checked before the channel is involved, so an oversized text opens no levels and breaks
    // nothing.
    for (const std::string& text : texts) {
        if (text.size() > registry_protocol::kMaxTextBytes) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    Message request;
    request.kind = kind;
    request.numbers = std::move(numbers);
    // For far key 7, RemoteOpenKey's {samDesired} becomes {7, samDesired}.
    request.numbers.insert(request.numbers.begin(), handle.id);
    request.texts = std::move(texts);
    if (pHandle != nullptr) {
        *pHandle = handle;
    }
    return handle.channel->Call(request, pAnswer);
}

// The answer has at least nNumbers numbers and nTexts texts (a far side that answers otherwise
// is broken).
LONG Checked(LONG rc, const Message& answer, size_t nNumbers, size_t nTexts) {
    // Send has filled answer by the time this body runs, since its result is an argument here. The
    // counts include the result code: RemoteOpenKey asks for 2 numbers, the code and the new key's
    // number.
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    return answer.numbers.size() >= nNumbers && answer.texts.size() >= nTexts ? rc
                                                                              : ERROR_INVALID_DATA;
}

}  // namespace

// Tests the range only: a closed remote handle still passes and gets ERROR_INVALID_HANDLE from the
// table lookup.
bool IsRemoteHandle(HKEY hKey) {
    return reinterpret_cast<uintptr_t>(hKey) >= kFirstRemoteHandle;
}

LONG ConnectRemoteRegistry(LPCSTR pszMachine, PHKEY phkResult) {
    std::vector<std::string> command;
    if (!BuildRemoteRegistryCommand(pszMachine, &command)) {
        return ERROR_INVALID_NAME;
    }
    auto channel = std::make_shared<Channel>();
    const LONG rc = channel->Start(command);
    if (rc != ERROR_SUCCESS) {
        channel->Shutdown();
        return rc;
    }
    *phkResult = AddHandle(RemoteHandle{std::move(channel), 0});
    return ERROR_SUCCESS;
}

LONG RemoteOpenKey(HKEY hKey, LPCSTR pszSubKey, DWORD samDesired, PHKEY phkResult) {
    Message answer;
    // Filled by Send, so the new key joins the parent's channel even if hKey is closed during the
    // call.
    RemoteHandle handle;
    const LONG rc =
        Checked(Send(hKey, Kind::kOpenKey, {samDesired}, {Text(pszSubKey)}, &answer, &handle),
                answer, 2, 0);
    if (rc == ERROR_SUCCESS) {
        *phkResult = AddHandle(RemoteHandle{handle.channel, answer.numbers[1]});
    }
    return rc;
}

LONG RemoteCreateKey(HKEY hKey, LPCSTR pszSubKey, DWORD samDesired, PHKEY phkResult,
                     LPDWORD pdwDisposition) {
    Message answer;
    RemoteHandle handle;
    const LONG rc =
        Checked(Send(hKey, Kind::kCreateKey, {samDesired}, {Text(pszSubKey)}, &answer, &handle),
                answer, 3, 0);
    if (rc == ERROR_SUCCESS) {
        *phkResult = AddHandle(RemoteHandle{handle.channel, answer.numbers[1]});
        if (pdwDisposition != nullptr) {
            *pdwDisposition = answer.numbers[2];
        }
    }
    return rc;
}

LONG RemoteCloseKey(HKEY hKey) {
    RemoteHandle handle;
    {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> lock(table.mutex);
        const auto found = table.entries.find(reinterpret_cast<uintptr_t>(hKey));
        if (found == table.entries.end()) {
            return ERROR_INVALID_HANDLE;
        }
        // Taken out under the table's lock, so a second close finds nothing. The block ends before
        // the channel is used, because a channel's lock must not be taken under the table's.
        handle = std::move(found->second);
        table.entries.erase(found);
    }
    // The root closes the whole channel. Handles below it stay in the table until each is closed.
    if (handle.id == 0) {
        handle.channel->Shutdown();
        return ERROR_SUCCESS;
    }
    Message request;
    request.kind = Kind::kCloseKey;
    request.numbers = {handle.id};
    Message answer;
    const LONG rc = handle.channel->Call(request, &answer);
    return rc == ERROR_BROKEN_PIPE ? ERROR_SUCCESS : rc;  // closed here either way
}

LONG RemoteDeleteKey(HKEY hKey, LPCSTR pszSubKey, bool bTree) {
    Message answer;
    return Send(hKey, bTree ? Kind::kDeleteTree : Kind::kDeleteKey, {}, {Text(pszSubKey)}, &answer);
}

LONG RemoteDeleteValue(HKEY hKey, LPCSTR pszName) {
    Message answer;
    return Send(hKey, Kind::kDeleteValue, {}, {Text(pszName)}, &answer);
}

LONG RemoteQueryValue(HKEY hKey, LPCSTR pszName, DWORD* pType, std::string* pData) {
    Message answer;
    const LONG rc =
        Checked(Send(hKey, Kind::kQueryValue, {}, {Text(pszName)}, &answer), answer, 2, 1);
    if (rc == ERROR_SUCCESS) {
        *pType = answer.numbers[1];
        *pData = std::move(answer.texts[0]);
    }
    return rc;
}

LONG RemoteSetValue(HKEY hKey, LPCSTR pszName, DWORD dwType, std::string_view data) {
    Message answer;
    // The data keeps embedded zero bytes, as its length comes from the view; the name ends at its
    // first one.
    return Send(hKey, Kind::kSetValue, {dwType}, {Text(pszName), std::string(data)}, &answer);
}

LONG RemoteEnumKey(HKEY hKey, DWORD dwIndex, std::string* pName, uint64_t* pLastWrite) {
    Message answer;
    // Wants the code, the low and high halves of the time, and the name. Halves 5 and 1 give
    // 4294967301.
    const LONG rc = Checked(Send(hKey, Kind::kEnumKey, {dwIndex}, {}, &answer), answer, 3, 1);
    if (rc == ERROR_SUCCESS) {
        *pName = std::move(answer.texts[0]);
        *pLastWrite = (uint64_t{answer.numbers[2]} << 32) | answer.numbers[1];
    }
    return rc;
}

LONG RemoteEnumValue(HKEY hKey, DWORD dwIndex, ValueRecord* pValue) {
    Message answer;
    const LONG rc = Checked(Send(hKey, Kind::kEnumValue, {dwIndex}, {}, &answer), answer, 2, 2);
    if (rc == ERROR_SUCCESS) {
        pValue->type = answer.numbers[1];
        pValue->name = std::move(answer.texts[0]);
        pValue->data = std::move(answer.texts[1]);
    }
    return rc;
}

LONG RemoteQueryInfo(HKEY hKey, KeyInfo* pInfo) {
    Message answer;
    // Eight numbers: the code, five fields of KeyInfo in order, then the low and high halves of
    // its last one.
    const LONG rc = Checked(Send(hKey, Kind::kQueryInfo, {}, {}, &answer), answer, 8, 0);
    if (rc == ERROR_SUCCESS) {
        const auto& n = answer.numbers;
        *pInfo = KeyInfo{n[1], n[2], n[3], n[4], n[5], (uint64_t{n[7]} << 32) | n[6]};
    }
    return rc;
}

LONG RemoteKeyPath(HKEY hKey, std::string* pPath) {
    Message answer;
    const LONG rc = Checked(Send(hKey, Kind::kKeyPath, {}, {}, &answer), answer, 1, 1);
    if (rc == ERROR_SUCCESS) {
        *pPath = std::move(answer.texts[0]);
    }
    return rc;
}

LONG RemoteFlush(HKEY hKey) {
    Message answer;
    return Send(hKey, Kind::kFlush, {}, {}, &answer);
}

LONG RemoteSetSealed(HKEY hKey, LPCSTR pszName, std::string_view plain) {
    Message answer;
    return Send(hKey, Kind::kSetSealed, {}, {Text(pszName), std::string(plain)}, &answer);
}

LONG RemoteQuerySealed(HKEY hKey, LPCSTR pszName, std::string* pPlain) {
    Message answer;
    const LONG rc =
        Checked(Send(hKey, Kind::kQuerySealed, {}, {Text(pszName)}, &answer), answer, 1, 1);
    if (rc == ERROR_SUCCESS) {
        // Copied, not moved, so that the answer still holds the bytes for WipeTexts to zero.
        pPlain->assign(answer.texts[0]);
    }
    WipeTexts(answer);
    return rc;
}

}  // namespace registry_detail
}  // namespace platform
