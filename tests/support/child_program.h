// ChildProgram: one of the build's programs (portolan, portolan-reg) run as a child process
// by the app tests, on the test's registry, offscreen.
//
// Standard input is /dev/null; standard output and standard error go to files in the given
// directory, read back when the test asks. The environment is the test's, with
// QT_QPA_PLATFORM=offscreen and without DISPLAY, so the program never looks for a screen.
// A child still running when the object goes is killed and reaped.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/ui_automation.h"

extern char** environ;

namespace app_test {

inline std::string BuiltProgram(const char* pszName) {
#ifdef PORTOLAN_BINARY_DIR
    return std::string(PORTOLAN_BINARY_DIR) + "/" + pszName;
#else
    return pszName;
#endif
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ChildProgram {
  public:
    ChildProgram(const std::string& program, std::vector<std::string> args,
                 const std::string& directory, const std::string& tag = "child")
        : m_outputPath(directory + "/" + tag + "-stdout.txt"),
          m_errorPath(directory + "/" + tag + "-stderr.txt") {
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> envStrings = {"QT_QPA_PLATFORM=offscreen"};
        for (char** p = environ; *p != nullptr; ++p) {
            const std::string entry(*p);
            if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0 &&
                entry.rfind("WAYLAND_DISPLAY=", 0) != 0) {
                envStrings.push_back(entry);
            }
        }
        std::vector<char*> envp;
        for (std::string& entry : envStrings) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, m_errorPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) !=
            0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProgram() {
        if (m_pid > 0 && !m_bEnded) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool Started() const { return m_pid > 0; }
    void Signal(int signal) const {
        if (m_pid > 0 && !m_bEnded) {
            kill(m_pid, signal);
        }
    }
    // Waits for the end (at most nMs), running the test's window loop meanwhile when
    // bServeWindows is set; the exit status, or -1 when it did not end (or did not exit).
    int Wait(int nMs, bool bServeWindows = false) {
        auto ended = [this]() {
            if (!m_bEnded && waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_bEnded = true;
            }
            return m_bEnded;
        };
        if (bServeWindows) {
            platform::ui::automation::ProcessEvents(nMs, ended);
        } else {
            for (int waited = 0; !ended() && waited < nMs; waited += 5) {
                usleep(5000);
            }
        }
        return m_bEnded && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }
    bool Ended() const { return m_bEnded; }
    std::string OutputText() const { return ReadWholeFile(m_outputPath); }
    std::string ErrorText() const { return ReadWholeFile(m_errorPath); }

  private:
    std::string m_outputPath;
    std::string m_errorPath;
    pid_t m_pid = -1;
    bool m_bEnded = false;
    int m_status = 0;
};

}  // namespace app_test
