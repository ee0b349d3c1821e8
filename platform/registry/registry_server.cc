/*
 * Runs one connection of a remote registry: it reads a framed request, checks it, runs it as local
 * registry calls and writes one answer before it reads the next. ServeRegistryRequests drives the
 * loop, and a Session holds what lasts between requests: the key handles given out by number and
 * the stack of open transactions and snapshots. Session::Answer indexes the request's numbers and
 * texts directly, so a request must pass RequestShapeIsValid first. Leaving the loop destroys the
 * Session, which ends the open scopes before it closes the handles.
 */
#include "platform/registry/registry_server.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/registry_protocol.h"
#include "platform/secret_seal.h"
#include "platform/secure_zero.h"

namespace platform {
namespace {

using registry_protocol::ErrorAnswer;
using registry_protocol::Kind;
using registry_protocol::Message;

// Bounds what one connection can hold open. With 4096 handles in the map, NewHandle refuses the
// next one.
constexpr size_t kMaxOpenHandles = 4096;
constexpr DWORD kNameBuffer = 256;  // a name of at most 255 characters and its NUL

using Clock = std::chrono::steady_clock;

// Reads exactly nSize bytes; the wait for the first one is unbounded when bFirst (the peer may
// think between requests) and its arrival sets the deadline, every other wait ends at the
// deadline. FALSE at the end of the input, on an error or at the deadline.
bool ReadFull(int fd, char* pData, size_t nSize, bool bFirst, int nTimeoutMs,
              Clock::time_point& deadline) {
    size_t nDone = 0;
    while (nDone < nSize) {
        // A timeout of -1 lets poll wait without limit, which applies just until the first byte of
        // a header arrives.
        int nWait = -1;
        if (!bFirst || nDone > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The cast drops fractions, so less than one millisecond left counts as expired. With
            // a limit of 30000 ms and 29400 ms gone, poll waits at most 600 ms.
            if (left.count() <= 0) {
                return false;
            }
            nWait = static_cast<int>(left.count());
        }
        pollfd entry{fd, POLLIN, 0};
        const int nReady = poll(&entry, 1, nWait);
        // Going round again works the wait out afresh from the deadline, so repeated signals do
        // not lengthen it.
        if (nReady < 0 && errno == EINTR) {
            continue;
        }
        if (nReady <= 0) {
            return false;
        }
        const ssize_t n = read(fd, pData + nDone, nSize - nDone);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // Zero is the end of the input, here possibly in the middle of a frame.
        if (n <= 0) {
            return false;
        }
        // Only the first bytes of a header set the deadline. The caller passes the same variable
        // on for the payload, so both parts share one time limit.
        if (bFirst && nDone == 0) {
            deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

// A write may take only part of the data, as a pipe does when it is nearly full, so the loop goes
// on from nDone until the whole frame is out.
bool WriteFull(int fd, const std::string& data) {
    size_t nDone = 0;
    while (nDone < data.size()) {
        const ssize_t n = write(fd, data.data() + nDone, data.size() - nDone);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

// The bytes are overwritten before clear, which by itself only sets the length to 0 and leaves
// them in the buffer.
void Wipe(std::string& text) {
    SecureZero(text.data(), text.size());
    text.clear();
}

class Session {
  public:
    // The scopes are popped one by one because a vector does not promise the order in which it
    // destroys its elements. They end before the handles are closed.
    ~Session() {
        while (!m_scopes.empty()) {
            m_scopes.pop_back();  // innermost first: everything still open rolls back
        }
        for (const auto& [id, hKey] : m_handles) {
            RegCloseKey(hKey);
        }
    }

    Message Answer(Message& request);

  private:
    using Scope =
        std::variant<std::unique_ptr<RegistryTransaction>, std::unique_ptr<RegistrySnapshot>>;

    // Maps the peer's number to a key. Null stands for a number that is not in the map, which
    // Answer turns into ERROR_INVALID_HANDLE.
    HKEY Handle(uint32_t id) const {
        if (id == 0) {
            return HKEY_LOCAL_MACHINE;
        }
        const auto found = m_handles.find(id);
        return found == m_handles.end() ? nullptr : found->second;
    }

    // Takes over hKey when rc is success: the key goes into the map, or is closed here when the
    // map is full. The answer is the code, the new number and then extra, so a create that gets
    // number 5 answers {0, 5, disposition}. On failure extra is left out.
    Message NewHandle(LONG rc, HKEY hKey, std::vector<uint32_t> extra = {}) {
        if (rc != ERROR_SUCCESS) {
            return ErrorAnswer(static_cast<uint32_t>(rc));
        }
        if (m_handles.size() >= kMaxOpenHandles) {
            RegCloseKey(hKey);
            return ErrorAnswer(ERROR_TOO_MANY_OPEN_FILES);
        }
        const uint32_t id = m_nextId++;
        m_handles[id] = hKey;
        Message answer = ErrorAnswer(ERROR_SUCCESS);
        answer.numbers.push_back(id);
        answer.numbers.insert(answer.numbers.end(), extra.begin(), extra.end());
        return answer;
    }

    // The data of a value read by fnRead(buffer, &size), which reports ERROR_MORE_DATA while
    // the buffer is short (the value may grow between two reads).
    template <class Fn>
    static LONG ReadData(Fn&& fnRead, std::string& data) {
        // The first call, without a buffer, just asks for the size. Up to four reads follow, each
        // with a buffer of the size last reported: if a value of 10 bytes has grown to 20, the
        // first read gives ERROR_MORE_DATA and the second has room for 20.
        DWORD cbData = 0;
        LONG rc = fnRead(nullptr, &cbData);
        for (int nTry = 0; rc == ERROR_SUCCESS && nTry < 4; ++nTry) {
            // Tested on each pass, before the allocation, since the size may have changed since
            // the last one.
            if (cbData > registry_protocol::kMaxTextBytes) {
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            data.assign(cbData, '\0');
            rc = fnRead(reinterpret_cast<LPBYTE>(data.data()), &cbData);
            if (rc == ERROR_SUCCESS) {
                // The value may have shrunk since its size was asked for, so the buffer is cut to
                // what was read.
                data.resize(cbData);
                return rc;
            }
            if (rc == ERROR_MORE_DATA) {
                rc = ERROR_SUCCESS;
            }
        }
        // Success here means that the fourth read still found the buffer short, so the caller gets
        // ERROR_MORE_DATA instead of partial data.
        return rc == ERROR_SUCCESS ? ERROR_MORE_DATA : rc;
    }

    // A scope that did not begin is not kept: the peer does not count it as open either.
    template <class Scope>
    Message Begin() {
        auto scope = std::make_unique<Scope>();
        const LONG rc = scope->Status();
        if (rc == ERROR_SUCCESS) {
            m_scopes.emplace_back(std::move(scope));
        }
        return ErrorAnswer(static_cast<uint32_t>(rc));
    }

    // Ends the innermost scope. A commit aimed at a snapshot is refused and leaves that snapshot
    // open, while a transaction is popped whether or not its commit worked.
    LONG EndScope(bool bCommit) {
        if (m_scopes.empty()) {
            return ERROR_INVALID_PARAMETER;
        }
        LONG rc = ERROR_SUCCESS;
        if (bCommit) {
            auto* pTransaction =
                std::get_if<std::unique_ptr<RegistryTransaction>>(&m_scopes.back());
            if (pTransaction == nullptr) {
                return ERROR_INVALID_PARAMETER;
            }
            rc = (*pTransaction)->Commit();
        }
        m_scopes.pop_back();
        return rc;
    }

    std::map<uint32_t, HKEY> m_handles;
    // Starts at 1 because Handle reads 0 as the hive itself.
    uint32_t m_nextId = 1;
    // Innermost scope last. EndScope works on the back, and the destructor unwinds from there.
    std::vector<Scope> m_scopes;
};

// Runs one request that has already passed the shape check. The request is not const because the
// plain text of kSetSealed is wiped in place. Failed calls answer with their code alone, except
// that a refused hello still carries this side's version.
Message Session::Answer(Message& request) {
    const auto& n = request.numbers;
    auto& t = request.texts;
    if (request.kind == Kind::kHello) {
        Message answer =
            ErrorAnswer(n[0] == registry_protocol::kVersion ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED);
        answer.numbers.push_back(registry_protocol::kVersion);
        return answer;
    }
    if (request.kind == Kind::kBeginTransaction) {
        return Begin<RegistryTransaction>();
    }
    if (request.kind == Kind::kBeginSnapshot) {
        return Begin<RegistrySnapshot>();
    }
    if (request.kind == Kind::kCommit || request.kind == Kind::kEndScope) {
        return ErrorAnswer(static_cast<uint32_t>(EndScope(request.kind == Kind::kCommit)));
    }
    // The kinds handled above must return before this line: those that begin or end a scope carry
    // no numbers, and the number of a hello is a version, not a handle.
    const HKEY hKey = Handle(n[0]);
    if (hKey == nullptr) {
        return ErrorAnswer(ERROR_INVALID_HANDLE);
    }
    switch (request.kind) {
        case Kind::kOpenKey: {
            HKEY hResult = nullptr;
            const LONG rc = RegOpenKeyExA(hKey, t[0].c_str(), 0, n[1], &hResult);
            return NewHandle(rc, hResult);
        }
        case Kind::kCreateKey: {
            HKEY hResult = nullptr;
            DWORD dwDisposition = 0;
            const LONG rc = RegCreateKeyExA(hKey, t[0].c_str(), 0, nullptr, 0, n[1], nullptr,
                                            &hResult, &dwDisposition);
            return NewHandle(rc, hResult, {dwDisposition});
        }
        case Kind::kCloseKey:
            // Closing handle 0 succeeds without doing anything, so the hive stays reachable for
            // the rest of the connection.
            if (n[0] != 0) {
                m_handles.erase(n[0]);
                return ErrorAnswer(static_cast<uint32_t>(RegCloseKey(hKey)));
            }
            return ErrorAnswer(ERROR_SUCCESS);
        case Kind::kDeleteKey:
            return ErrorAnswer(static_cast<uint32_t>(RegDeleteKeyA(hKey, t[0].c_str())));
        case Kind::kDeleteTree:
            return ErrorAnswer(static_cast<uint32_t>(DeleteRegistryTree(hKey, t[0].c_str())));
        case Kind::kDeleteValue:
            return ErrorAnswer(static_cast<uint32_t>(RegDeleteValueA(hKey, t[0].c_str())));
        case Kind::kQueryValue: {
            DWORD dwType = 0;
            std::string data;
            const LONG rc = ReadData(
                [&](LPBYTE pData, LPDWORD pcb) {
                    return RegQueryValueExA(hKey, t[0].c_str(), nullptr, &dwType, pData, pcb);
                },
                data);
            Message answer = ErrorAnswer(static_cast<uint32_t>(rc));
            if (rc == ERROR_SUCCESS) {
                answer.numbers.push_back(dwType);
                answer.texts.push_back(std::move(data));
            }
            return answer;
        }
        case Kind::kSetValue:
            return ErrorAnswer(static_cast<uint32_t>(RegSetValueExA(
                hKey, t[0].c_str(), 0, n[1], reinterpret_cast<const BYTE*>(t[1].data()),
                static_cast<DWORD>(t[1].size()))));
        case Kind::kEnumKey: {
            char szName[kNameBuffer] = {};
            DWORD cchName = kNameBuffer;
            FILETIME time{};
            const LONG rc =
                RegEnumKeyExA(hKey, n[1], szName, &cchName, nullptr, nullptr, nullptr, &time);
            Message answer = ErrorAnswer(static_cast<uint32_t>(rc));
            if (rc == ERROR_SUCCESS) {
                answer.numbers.insert(answer.numbers.end(),
                                      {time.dwLowDateTime, time.dwHighDateTime});
                // After the call cchName holds the length without the NUL, so the text carries
                // just the name.
                answer.texts.emplace_back(szName, cchName);
            }
            return answer;
        }
        case Kind::kEnumValue: {
            char szName[kNameBuffer] = {};
            DWORD dwType = 0;
            std::string data;
            DWORD cchName = kNameBuffer;
            const LONG rc = ReadData(
                [&](LPBYTE pData, LPDWORD pcb) {
                    // The call overwrites cchName with the name's length. Without the reset,
                    // ReadData's next call would present that length as the size of the buffer.
                    cchName = kNameBuffer;
                    return RegEnumValueA(hKey, n[1], szName, &cchName, nullptr, &dwType, pData,
                                         pcb);
                },
                data);
            Message answer = ErrorAnswer(static_cast<uint32_t>(rc));
            if (rc == ERROR_SUCCESS) {
                answer.numbers.push_back(dwType);
                answer.texts.emplace_back(szName, cchName);
                answer.texts.push_back(std::move(data));
            }
            return answer;
        }
        case Kind::kQueryInfo: {
            // Filled in the order the answer sends them: subkeys, longest subkey name, values,
            // longest value name, largest data. The two halves of the time follow.
            DWORD counts[5] = {};
            FILETIME time{};
            const LONG rc =
                RegQueryInfoKeyA(hKey, nullptr, nullptr, nullptr, &counts[0], &counts[1], nullptr,
                                 &counts[2], &counts[3], &counts[4], nullptr, &time);
            Message answer = ErrorAnswer(static_cast<uint32_t>(rc));
            if (rc == ERROR_SUCCESS) {
                answer.numbers.insert(answer.numbers.end(), std::begin(counts), std::end(counts));
                answer.numbers.insert(answer.numbers.end(),
                                      {time.dwLowDateTime, time.dwHighDateTime});
            }
            return answer;
        }
        case Kind::kKeyPath: {
            std::string path;
            const LONG rc = GetRegistryKeyPath(hKey, path);
            Message answer = ErrorAnswer(static_cast<uint32_t>(rc));
            if (rc == ERROR_SUCCESS) {
                answer.texts.push_back(std::move(path));
            }
            return answer;
        }
        case Kind::kFlush:
            return ErrorAnswer(static_cast<uint32_t>(RegFlushKey(hKey)));
        case Kind::kSetSealed: {
            const LONG rc = RegSetSealedString(hKey, t[0].c_str(), t[1]);
            // Wiped whether or not the call worked, as soon as the text is no longer needed.
            Wipe(t[1]);
            return ErrorAnswer(static_cast<uint32_t>(rc));
        }
        case Kind::kQuerySealed: {
            std::string plain;
            const LONG rc = RegQuerySealedString(hKey, t[0].c_str(), &plain);
            Message answer = ErrorAnswer(static_cast<uint32_t>(rc));
            if (rc == ERROR_SUCCESS) {
                answer.texts.push_back(std::move(plain));
            }
            return answer;
        }
        // The kinds in the shape table all have a branch above, so this is reached only if a kind
        // is added there without one here.
        default:
            return ErrorAnswer(ERROR_INVALID_FUNCTION);
    }
}

}  // namespace

int ServeRegistryRequests(int fdIn, int fdOut, int nRequestTimeoutMs) {
    Session session;
    for (;;) {
        unsigned char header[registry_protocol::kFrameHeader] = {};
        Clock::time_point deadline;
        if (!ReadFull(fdIn, reinterpret_cast<char*>(header), sizeof header, true, nRequestTimeoutMs,
                      deadline)) {
            return 0;  // the input ended (or broke) between requests
        }
        uint32_t nLength = 0;
        // Without a usable length the start of the next frame cannot be found, so the connection
        // ends instead of answering with an error.
        if (!registry_protocol::DecodeFrameLength(header, &nLength)) {
            return 1;
        }
        std::string payload(nLength, '\0');
        Message request;
        // The order of the tests matters: the payload is decoded only once it is whole, and the
        // shape check needs the decoded message.
        if (!ReadFull(fdIn, payload.data(), payload.size(), false, nRequestTimeoutMs, deadline) ||
            !registry_protocol::DecodePayload(payload, &request) ||
            !registry_protocol::RequestShapeIsValid(request)) {
            Wipe(payload);
            return 1;
        }
        // The request now has its own copies of the texts. The raw payload is wiped before the
        // call runs, the copies after it.
        Wipe(payload);
        Message answer = session.Answer(request);
        for (std::string& text : request.texts) {
            Wipe(text);
        }
        answer.kind = Kind::kAnswer;
        std::string frame = registry_protocol::EncodeFrame(answer);
        for (std::string& text : answer.texts) {
            Wipe(text);
        }
        // An empty frame means the answer broke a size limit. A bare error code takes its place,
        // so the peer still gets one answer to its request.
        if (frame.empty()) {
            frame = registry_protocol::EncodeFrame(ErrorAnswer(ERROR_NOT_ENOUGH_MEMORY));
        }
        const bool bWritten = WriteFull(fdOut, frame);
        Wipe(frame);
        if (!bWritten) {
            return 1;
        }
    }
}

}  // namespace platform
