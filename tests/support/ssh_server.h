// SshServer: the tests' own sshd on 127.0.0.1, reaching portolan-reg on a registry of its own,
// for the tests of remote registry roots. The system's sshd is never started or touched.
//
// The constructor makes, in a private temporary directory: a host key, a user key whose
// authorized_keys line forces "portolan-reg --registry REMOTE --stdio" (REMOTE: RemotePath(), a
// database of its own beside its seal key), a known_hosts file naming the host key, a second
// (unknown) user key, and an ssh client configuration with three aliases of 127.0.0.1 at the
// port the server listens on: kAlias (everything right), kUnknownHostAlias (an empty known_hosts)
// and kRefusedKeyAlias (the key that is not authorized). It then starts /usr/sbin/sshd in the
// foreground on a port the system picked and waits until it accepts. While the object lives,
// PORTOLAN_SSH_CONFIG names its client configuration. Available() is false, with Reason(), when
// sshd, ssh or ssh-keygen is missing or the server did not come up: tests skip then.
//
// sshd checks modes strictly only below a home directory; these files live in a 0700 directory
// under the temporary directory, so the check is switched off for this server alone. The
// destructor ends sshd's process group and restores the environment. One per test; no locks.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/temp_directory.h"

namespace test_support {

// An "ssh" first on PATH for the life of the object that only leaves a mark and fails (exit
// 255, as ssh does when it cannot connect): tests of what runs ssh and what never does.
class FakeSshOnPath {
  public:
    FakeSshOnPath();
    ~FakeSshOnPath();
    FakeSshOnPath(const FakeSshOnPath&) = delete;
    FakeSshOnPath& operator=(const FakeSshOnPath&) = delete;

    // TRUE once the fake ran; Forget clears the mark.
    bool Ran() const;
    void Forget() const;

  private:
    TempDirectory m_bin;
    std::string m_strOldPath;
};

class SshServer {
  public:
    static constexpr char kAlias[] = "portolan-test-remote";
    static constexpr char kUnknownHostAlias[] = "portolan-test-unknown-host";
    static constexpr char kRefusedKeyAlias[] = "portolan-test-refused-key";

    // registryTool: the path of the built portolan-reg.
    explicit SshServer(std::string registryTool);
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    bool Available() const { return m_bAvailable; }
    const std::string& Reason() const { return m_strReason; }
    // The far side's registry database.
    std::string RemotePath() const { return m_dir.File("remote.db"); }
    // What sshd wrote (for a failing test's message).
    std::string Log() const { return m_dir.Read("sshd.log"); }

    // Runs portolan-reg on the far side's registry directly (no ssh): its standard output, or
    // "<failed>" when it did not exit with 0.
    std::string RunRegistryTool(const std::vector<std::string>& args) const;

  private:
    bool Prepare();

    const std::string m_strRegistryTool;
    TempDirectory m_dir;
    bool m_bAvailable = false;
    std::string m_strReason;
    std::string m_strOldConfig;
    bool m_bHadConfig = false;
    platform::ChildProcess m_sshd;
};

}  // namespace test_support
