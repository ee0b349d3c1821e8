// The nginx peer and the program runner of the tests.
#include "tests/support/nginx_server.h"

#include "tests/support/loopback_pair.h"
#include "tests/support/temp_directory.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

// Starts child programs with posix_spawn and uses that to run short tools and a private nginx.
// RunProgram polls its child until it exits or the deadline passes, then reads the output file.
// The NginxServer constructor makes the directories, the optional certificate and the
// configuration in that order, spawns nginx and waits until its ports accept connections. Every
// early return leaves m_bRunning false, and m_pid tells the destructor whether a child is left to
// stop.
extern char** environ;

namespace test_support {
namespace {

// A completed connection is the whole probe: nothing is sent, and the socket is closed at once.
bool Answers(unsigned nPort) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    const bool bOk = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return bOk;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& outputPath) {
    // The argv array needs writable char pointers, so they point into this copy, which must stay
    // unchanged until the spawn call returns.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& arg : copy) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as input the child cannot wait on the test's terminal. Output goes to a file
    // rather than a pipe, so a child that prints a lot never blocks on a reader; error output is
    // dropped.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Looks the program up in PATH when its name has no slash. Failure comes back as a nonzero
    // result, and pid is then set to -1 for the callers to test.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

int RunProgram(const std::vector<std::string>& args, std::string* pOutput, int nTimeoutSeconds) {
    const TempDirectory directory;
    const std::string output = directory.File("output");
    const pid_t pid = Spawn(args, output);
    int nStatus = -1;
    if (pid > 0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(nTimeoutSeconds);
        for (;;) {
            const pid_t done = ::waitpid(pid, &nStatus, WNOHANG);
            if (done == pid) {
                // Turns the raw wait status into the exit code: exit(3) gives 3, death by a signal
                // gives -1.
                nStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
                break;
            }
            // The second waitpid blocks until the killed child is reaped, so no zombie is left.
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                nStatus = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Must happen before the temporary directory goes at the end of the function. After a time-out
    // it holds whatever the child had written.
    if (pOutput != nullptr) {
        std::ifstream in(output, std::ios::binary);
        pOutput->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return nStatus;
}

NginxServer::NginxServer(const std::string& directory, bool bTls) {
    // /usr/sbin is often not in an ordinary user's PATH, so that place is tried before the plain
    // name.
    const std::string nginx =
        std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    const std::string base = directory + "/nginx";
    m_strRoot = directory + "/www";
    std::filesystem::create_directories(base);
    std::filesystem::create_directories(m_strRoot);
    std::error_code error;
    // Sets mode 0711, so an nginx worker running as another user can pass through to the documents
    // without listing the directories. The error_code form does not throw on failure.
    for (const std::string& path : {directory, m_strRoot}) {
        std::filesystem::permissions(path,
                                     std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec,
                                     error);
    }
    std::string tlsBlock;
    if (bTls) {
        m_strCertificate = base + "/cert.pem";
        const std::string key = base + "/key.pem";
        // The address is put in subjectAltName because TLS clients match an IP address against
        // that field.
        if (RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", m_strCertificate}) != 0) {
            return;
        }
        m_nTlsPort = FreeLoopbackPort();
        tlsBlock = "    server {\n        listen 127.0.0.1:" + std::to_string(m_nTlsPort) +
                   " ssl;\n        ssl_certificate " + m_strCertificate +
                   ";\n        ssl_certificate_key " + key + ";\n        root " + m_strRoot +
                   ";\n    }\n";
    }
    m_nPort = FreeLoopbackPort();
    {
        // The inner scope closes the stream, so the configuration is fully written before nginx
        // reads it.
        std::ofstream conf(base + "/nginx.conf");
        // Started as root, nginx would otherwise switch its workers to an unprivileged user.
        if (::geteuid() == 0) {
            conf << "user root root;\n";
        }
        // The pid file, logs and temporary paths all lie under base, so nginx needs no write
        // access to the system's directories.
        conf << "worker_processes 1;\npid " << base << "/nginx.pid;\nerror_log " << base
             << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n"
             << "    access_log off;\n    client_body_temp_path " << base << "/body;\n"
             << "    proxy_temp_path " << base << "/proxy;\n    fastcgi_temp_path " << base
             << "/fastcgi;\n    uwsgi_temp_path " << base << "/uwsgi;\n    scgi_temp_path " << base
             << "/scgi;\n    server {\n        listen 127.0.0.1:" << m_nPort << ";\n        root "
             << m_strRoot << ";\n    }\n"
             << tlsBlock << "}\n";
    }
    // Without "daemon off;" nginx would detach, and m_pid would name a process that has already
    // exited.
    m_pid = Spawn({nginx, "-p", base, "-c", base + "/nginx.conf", "-g", "daemon off;"},
                  base + "/stdout.txt");
    if (m_pid <= 0) {
        return;
    }
    // Allows about 5 seconds (200 passes of 25 ms). If they run out, m_pid stays set and the
    // destructor still stops the child.
    for (int i = 0; i < 200; ++i) {
        if (Answers(m_nPort) && (!bTls || Answers(m_nTlsPort))) {
            m_bRunning = true;
            return;
        }
        // nginx has exited early and is reaped here; m_pid is reset so that the destructor does
        // not signal a number the system may have given to another process.
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

NginxServer::~NginxServer() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

void NginxServer::WriteDocument(const std::string& relativePath, const std::string& content) const {
    // relativePath must not begin with a slash: joining an absolute path would discard m_strRoot.
    const std::filesystem::path path = std::filesystem::path(m_strRoot) / relativePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    // Sets mode 0644 whatever the umask is, so that workers under another user can read the file.
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

}  // namespace test_support
