// NginxServer: Debian's nginx as a real peer for the tests, on ephemeral loopback ports.
//
// It writes a configuration into a directory of the test's own (documents in <dir>/www), with
// one plain listener and, when asked, one TLS listener whose self-signed certificate for
// 127.0.0.1 openssl makes on the spot (CertificatePath() is the file to trust). nginx runs in
// the foreground as a child process (one worker) and is stopped and reaped by the destructor.
// Available() is false when nginx or openssl is missing, so a test can skip. The ports are
// found by binding port 0 and closing it just before nginx starts.
//
// One object per test; no locks.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

class NginxServer {
  public:
    // Starts nginx serving directory/www; bTls adds the TLS listener.
    NginxServer(const std::string& directory, bool bTls);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool Available() const { return m_bRunning; }
    unsigned Port() const { return m_nPort; }
    unsigned TlsPort() const { return m_nTlsPort; }
    const std::string& DocumentRoot() const { return m_strRoot; }
    const std::string& CertificatePath() const { return m_strCertificate; }
    // Writes a document below the root.
    void WriteDocument(const std::string& relativePath, const std::string& content) const;

  private:
    std::string m_strRoot;
    std::string m_strCertificate;
    unsigned m_nPort = 0;
    unsigned m_nTlsPort = 0;
    pid_t m_pid = -1;
    bool m_bRunning = false;
};

// Runs a program with arguments, standard output into *pOutput (when given); its exit status
// (-1 when it could not run). Bounded by nTimeoutSeconds (the child is killed after it).
int RunProgram(const std::vector<std::string>& args, std::string* pOutput = nullptr,
               int nTimeoutSeconds = 60);

}  // namespace test_support
