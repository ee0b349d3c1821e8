/*
 * Gives tests either a fake ssh placed first on PATH or a real sshd on a loopback port. For the
 * real one, Prepare makes keys, writes the server and client files, starts sshd, waits until it
 * accepts and only then publishes the client configuration in the environment. The first step that
 * fails records its reason and leaves the object unavailable. Both classes change process-wide
 * environment variables and put the old values back in their destructors, so objects that overlap
 * must end in reverse order.
 */
#include "tests/support/ssh_server.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/run_child.h"
#include "platform/socket.h"
#include "tests/support/loopback_client.h"
#include "tests/support/loopback_pair.h"
#include "tests/support/wait_until.h"

namespace test_support {
namespace {

constexpr char kSshd[] = "/usr/sbin/sshd";

// The empty -N passphrase keeps ssh-keygen from asking for one, and lets ssh use the key later
// without a prompt.
bool MakeKey(const std::string& path) {
    const platform::ChildResult result = platform::RunChild(
        "ssh-keygen",
        {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "portolan-test", "-f", path}, 30000);
    return result.nExitStatus == 0;
}

std::string UserName() {
    const passwd* pEntry = getpwuid(getuid());
    return pEntry != nullptr ? pEntry->pw_name : "root";
}

}  // namespace

// The script carries the full path of its mark, so it works from any working directory. Its
// directory goes before the old PATH, which stays in place for all other programs.
FakeSshOnPath::FakeSshOnPath() {
    m_bin.Write("ssh", "#!/bin/sh\ntouch " + m_bin.File("ssh-ran") + "\nexit 255\n");
    chmod(m_bin.File("ssh").c_str(), 0755);
    const char* pszPath = std::getenv("PATH");
    m_strOldPath = pszPath != nullptr ? pszPath : "";
    setenv("PATH", (m_bin.Path() + ":" + m_strOldPath).c_str(), 1);
}

FakeSshOnPath::~FakeSshOnPath() {
    setenv("PATH", m_strOldPath.c_str(), 1);
}

bool FakeSshOnPath::Ran() const {
    return m_bin.Exists("ssh-ran");
}

// Removing the mark lets one object check several steps in turn. With no mark there, unlink fails
// and nothing changes.
void FakeSshOnPath::Forget() const {
    unlink(m_bin.File("ssh-ran").c_str());
}

// The flag tells an unset variable from an empty one, so the destructor knows whether to set it or
// remove it. Both are saved before Prepare, which may overwrite the variable.
SshServer::SshServer(std::string registryTool) : m_strRegistryTool(std::move(registryTool)) {
    const char* pszOld = std::getenv("PORTOLAN_SSH_CONFIG");
    m_bHadConfig = pszOld != nullptr;
    m_strOldConfig = pszOld != nullptr ? pszOld : "";
    m_bAvailable = Prepare();
}

SshServer::~SshServer() {
    if (m_sshd.IsStarted()) {
        m_sshd.KillGroup();
        m_sshd.ReapLater();
    }
    if (m_bHadConfig) {
        setenv("PORTOLAN_SSH_CONFIG", m_strOldConfig.c_str(), 1);
    } else {
        unsetenv("PORTOLAN_SSH_CONFIG");
    }
}

// The order is fixed: the keys must exist before the files that quote them, and the port must be
// known before both configurations are written.
bool SshServer::Prepare() {
    if (access(kSshd, X_OK) != 0) {
        m_strReason = "no /usr/sbin/sshd (package openssh-server)";
        return false;
    }
    for (const char* pszTool : {"ssh", "ssh-keygen"}) {
        if (platform::FindProgramOnPath(pszTool, std::getenv("PATH") ? std::getenv("PATH") : "")
                .IsEmpty()) {
            m_strReason = std::string("no ") + pszTool + " (package openssh-client)";
            return false;
        }
    }
    // sshd run by root wants its privilege separation directory, which only the system's own
    // start would otherwise make.
    if (geteuid() == 0 && access("/run/sshd", F_OK) != 0 && mkdir("/run/sshd", 0755) != 0) {
        m_strReason = "cannot make /run/sshd";
        return false;
    }
    chmod(m_dir.Path().c_str(), 0700);
    const std::string dir = m_dir.Path();
    if (!MakeKey(dir + "/host_key") || !MakeKey(dir + "/user_key") ||
        !MakeKey(dir + "/stranger_key")) {
        m_strReason = "ssh-keygen failed";
        return false;
    }
    const std::string userKey = m_dir.Read("user_key.pub");
    const std::string hostKey = m_dir.Read("host_key.pub");
    // The forced command runs whatever the client asks for, so a login with this key reaches only
    // the registry tool on RemotePath(). The no- options also refuse a terminal and forwarding.
    m_dir.Write("authorized_keys",
                "command=\"" + m_strRegistryTool + " --registry " + RemotePath() +
                    " --stdio\",no-pty,no-port-forwarding,no-agent-forwarding,no-X11-forwarding " +
                    userKey);
    // The host key is known under the alias (HostKeyAlias), whatever port the server got.
    m_dir.Write("known_hosts", std::string(kAlias) + " " + hostKey);
    m_dir.Write("empty_known_hosts", "");
    chmod(m_dir.File("authorized_keys").c_str(), 0600);

    // The port is free when picked but not held, so sshd binds it only later. The wait below shows
    // whether something accepts there.
    const UINT nPort = FreeLoopbackPort();
    if (nPort == 0) {
        m_strReason = "no free loopback port";
        return false;
    }
    const std::string port = std::to_string(nPort);
    const std::string user = UserName();
    m_dir.Write("sshd_config", "ListenAddress 127.0.0.1:" + port + "\nHostKey " + dir +
                                   "/host_key\nPidFile none\nAuthorizedKeysFile " + dir +
                                   "/authorized_keys\nAllowUsers " + user +
                                   "\nPubkeyAuthentication yes\nPasswordAuthentication no\n"
                                   "KbdInteractiveAuthentication no\nPermitRootLogin "
                                   "prohibit-password\nUsePAM no\nStrictModes no\n"
                                   "PermitUserEnvironment no\nLogLevel VERBOSE\n");
    std::string client;
    // Each alias after the first differs from it in one column, so a test that uses it meets just
    // one cause of refusal.
    const struct {
        const char* alias;
        const char* key;
        const char* knownHosts;
    } kAliases[] = {
        {kAlias, "user_key", "known_hosts"},
        {kUnknownHostAlias, "user_key", "empty_known_hosts"},
        {kRefusedKeyAlias, "stranger_key", "known_hosts"},
    };
    // HostKeyAlias is kAlias in all three blocks, so the refused-key alias passes the host check
    // and fails on its key alone. IdentitiesOnly and "IdentityAgent none" keep the user's other
    // keys from being offered instead, and the /dev/null global file keeps a system-wide entry
    // from vouching for the host.
    for (const auto& alias : kAliases) {
        client += std::string("Host ") + alias.alias + "\n  HostName 127.0.0.1\n  Port " + port +
                  "\n  User " + user + "\n  HostKeyAlias " + kAlias + "\n  IdentityFile " + dir +
                  "/" + alias.key +
                  "\n  IdentitiesOnly yes\n  IdentityAgent none\n"
                  "  UserKnownHostsFile " +
                  dir + "/" + alias.knownHosts +
                  "\n  GlobalKnownHostsFile /dev/null\n  PasswordAuthentication no\n"
                  "  KbdInteractiveAuthentication no\n  LogLevel ERROR\n";
    }
    m_dir.Write("ssh_config", client);
    chmod(m_dir.File("ssh_config").c_str(), 0600);

    const int fdLog =
        open(m_dir.File("sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::ProcessStart start;
    // -D keeps sshd in the foreground, so m_sshd stays the handle of the real server and the
    // destructor can end it. -e sends its messages to stderr, which is sshd.log, the file Log()
    // reads. sshd needs an absolute path to start itself again for connections.
    start.arguments = {kSshd, "-D", "-e", "-f", m_dir.File("sshd_config").c_str()};
    start.environment = platform::GetServerEnvironment();
    start.nStderr = fdLog;
    const DWORD dwStarted = platform::StartProcess(start, &m_sshd);
    // Closed whether or not the start worked: this process does not write to the log itself.
    close(fdLog);
    if (dwStarted != 0) {
        m_strReason = "sshd did not start";
        return false;
    }
    // A started process may not be listening yet, so connections are tried until one succeeds or
    // WaitUntil gives up.
    const bool bListening = WaitUntil([&] {
        LoopbackClient probe;
        return probe.Connect(nPort);
    });
    if (!bListening) {
        m_strReason = "sshd did not listen: " + Log();
        return false;
    }
    // Set last, so a failed Prepare leaves the caller's value untouched.
    setenv("PORTOLAN_SSH_CONFIG", m_dir.File("ssh_config").c_str(), 1);
    return true;
}

// The fixed first three arguments aim the tool at the same database as the forced command, so a
// test can prepare or check what the remote side sees. The caller's arguments follow them.
std::string SshServer::RunRegistryTool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"portolan-reg", "--registry", RemotePath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const platform::ChildResult result = platform::RunChild(m_strRegistryTool, argv, 30000);
    return result.nExitStatus == 0 ? result.output : "<failed>";
}

}  // namespace test_support
