/*
 * Sends mail through the %sendmail tag to peers on the loopback address and checks both ends: what
 * the page shows and what the peer received. A Python SMTP server runs as a child process and
 * writes each command and message to a record file, which the tests read back by keyword. A second
 * kind of peer only listens, for the time-out and refused-connection cases. A test starts its peer
 * first, then points the mail code at the peer's port and expands a template. The body formatting
 * is also checked directly, without a connection.
 */
#include "tags/mail_tag.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/text_buffer.h"
#include "templates/text_values.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/temp_directory.h"
#include "tests/support/template_fixture.h"
#include "tests/support/wait_until.h"

// posix_spawn takes the child's environment as an argument, and POSIX leaves it to the program to
// declare this variable.
extern char** environ;

namespace {

using test_support::TemplateFixture;

// Two digits make one byte, so "0D0A" gives CR LF. A single digit left at the end is dropped, and
// a pair that does not start with a hex digit makes stoi throw.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// The aiosmtpd peer (tests/tags/data/smtp_peer.py) on an ephemeral port, with the
// commands and messages it saw.
class SmtpPeer {
  public:
    // Starts the script and blocks until it has printed its port as the first line of its standard
    // output. If the pipe, the start or the script fails, the port stays 0, which the tests check
    // for before they go on.
    explicit SmtpPeer(std::vector<std::string> options = {}) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        std::vector<std::string> args = {
            "/usr/bin/python3", std::string(PORTOLAN_SOURCE_DIR) + "/tests/tags/data/smtp_peer.py",
            m_record};
        args.insert(args.end(), options.begin(), options.end());
        // The pointers refer to the strings in args, so args must not change or go away before the
        // spawn.
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // The pid variable has no defined value after a failed spawn, so it is set back to -1 for
        // the destructor's check.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its copy of the write end: while it is open, the read below would
        // never see the end of the pipe if the child exits without printing a port.
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(fds[0]);
        m_port = line.empty() ? 0 : std::atoi(line.c_str());
    }
    ~SmtpPeer() {
        // The check matters, since kill with a pid of -1 would signal every process this user may
        // signal. Waiting afterwards reaps the child and makes sure that it has stopped writing
        // before its directory is removed.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    int Port() const { return m_port; }
    // The events recorded so far: {word, value}.
    std::vector<std::pair<std::string, std::string>> Events() const {
        std::vector<std::pair<std::string, std::string>> events;
        // Read from the start on each call, so the result has the events of the whole test so far,
        // not just the new ones. A record file that does not exist yet gives an empty list.
        std::ifstream in(m_record);
        for (std::string line; std::getline(in, line);) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos) {
                // The value is stored in hex, so a message with line ends and tabs still fits on
                // one line of the record.
                events.emplace_back(line.substr(0, tab), FromHex(line.substr(tab + 1)));
            }
        }
        return events;
    }
    // Keeps the order in which the peer recorded the events, which lets tests compare several
    // recipients as a list.
    std::vector<std::string> Values(const std::string& word) const {
        std::vector<std::string> values;
        for (const auto& event : Events()) {
            if (event.first == word) {
                values.push_back(event.second);
            }
        }
        return values;
    }

  private:
    const test_support::TempDirectory m_directory;  // outlives the peer, which writes into it
    // Initialised from m_directory, so it has to be declared after it.
    const std::string m_record = m_directory.File("record");
    pid_t m_pid = -1;
    int m_port = 0;
};

// A listening socket nobody accepts on: a connect succeeds and nothing is ever answered.
class SilentPeer {
  public:
    SilentPeer() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is still 0 here, which lets the system choose a free one; getsockname then
        // reads back which it was.
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // The system completes connections for the backlog by itself, which is why a client can
        // connect although accept is never called.
        listen(m_fd, 4);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentPeer() { Close(); }
    // Can be called twice: the descriptor is set to -1, so the destructor does not close a number
    // that may belong to another file by then. The port number is kept, so a test can still aim at
    // the port after nobody listens there.
    void Close() {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    int Port() const { return m_port; }

  private:
    int m_fd = -1;
    int m_port = 0;
};

// Builds %sendmail calls and takes received messages apart, so the tests differ only in peer,
// arguments and expected result.
class MailTagTest : public testing::Test {
  protected:
    // Mail goes to 127.0.0.1:nPort for one test, with that time-out.
    static test_support::ScopedSetting Peer(int nPort, DWORD dwTimeoutMs) {
        // Pairs the call that sets port and time-out with one that passes 0 for both to undo it.
        // Tests hold the result in a local variable so that the setting covers the calls that
        // follow.
        return test_support::ScopedSetting(
            [=] { templates::SetMailPeerForTesting(static_cast<UINT>(nPort), dwTimeoutMs); },
            [] { templates::SetMailPeerForTesting(0, 0); });
    }

    // A sendmail call to 127.0.0.1 with the given recipients, subject and body (bound to a
    // variable, so it reaches the tag byte for byte).
    std::string Mail(const std::string& recipients, const std::string& subject,
                     const std::string* pBody) {
        // The recipients are put in quotes so that a comma between two addresses does not split
        // them into two arguments of the tag.
        std::string text =
            "%sendmail(127.0.0.1,client.test,sender@example.test,\"" + recipients + "\"," + subject;
        // A null pointer leaves the body argument out altogether, which is a different call from
        // one with an empty body.
        if (pBody != nullptr) {
            t.SetValue("mailbody", new CTextValue(pBody->c_str()));
            text += ",%mailbody%";
        }
        return text + ")";
    }
    std::string Mail(const std::string& body = "Hello\n") {
        return Mail("rcpt@example.test", "Greetings", &body);
    }
    // The header lines and the body of a received message.
    static std::pair<std::string, std::string> Split(const std::string& message) {
        const size_t end = message.find("\r\n\r\n");
        if (end == std::string::npos) {
            return {message, ""};
        }
        // The header keeps the line end of its last line and the blank line is dropped. For "A:
        // 1\r\n\r\nx" the blank line is found at 4, so the header is the first 6 characters and
        // the body starts at 8.
        return {message.substr(0, end + 2), message.substr(end + 4)};
    }

    TemplateFixture t;
};

TEST_F(MailTagTest, OneMessageWithItsHeaderLinesAndBody) {
    SmtpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    const auto setting = Peer(peer.Port(), 10000);
    // The brackets make it visible that a successful call adds nothing to the page, not even a
    // blank.
    EXPECT_EQ(t.Expand("[" + Mail() + "]"), "[]");
    EXPECT_EQ(peer.Values("HELO"), std::vector<std::string>{"client.test"});
    EXPECT_EQ(peer.Values("MAIL"), std::vector<std::string>{"sender@example.test"});
    EXPECT_EQ(peer.Values("RCPT"), std::vector<std::string>{"rcpt@example.test"});
    const std::vector<std::string> messages = peer.Values("MESSAGE");
    ASSERT_EQ(messages.size(), 1u);
    const auto [header, body] = Split(messages[0]);
    const std::string start =
        "Subject: Greetings\r\nFrom: sender@example.test\r\nTo: rcpt@example.test\r\nDate: ";
    EXPECT_EQ(header.substr(0, start.size()), start) << header;
    const std::string date = header.substr(start.size());
    // A three-letter day name puts the first comma at index 3. The last 8 characters are the
    // blank, the five of the zone and the line end, so the time is always given in UTC.
    EXPECT_EQ(date.find(", "), 3u) << date;
    EXPECT_EQ(date.substr(date.size() - 8), " +0000\r\n");
    // The newline of the body becomes CR LF, and the line end that closes the data adds another
    // one.
    EXPECT_EQ(body, "Hello\r\n\r\n");
}

TEST_F(MailTagTest, BodiesReachThePeerAsWritten) {
    SmtpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    const auto setting = Peer(peer.Port(), 10000);
    // Every LF arrives as CR LF, a CR without LF disappears, and one line end is added whether or
    // not the body had one. Lines that start with a period arrive unchanged, since the receiver
    // takes off the period added for the transfer.
    const struct {
        const char* body;  // nullptr: no body argument
        const char* received;
    } cases[] = {
        {".", ".\r\n"},
        {"..x\n", "..x\r\n\r\n"},
        {".\nafter", ".\r\nafter\r\n"},
        {"one\ntwo", "one\r\ntwo\r\n"},
        {"one\r\ntwo\r\n", "one\r\ntwo\r\n\r\n"},
        {"a\rb", "ab\r\n"},
        {"", "\r\n"},
        {nullptr, "\r\n"},
    };
    size_t nSeen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body != nullptr ? c.body : "(none)");
        // A string must not be made from a null pointer, so the text is empty in that case and the
        // missing argument is passed on separately as a null pointer.
        std::string body = c.body != nullptr ? c.body : "";
        EXPECT_EQ(
            t.Expand(Mail("rcpt@example.test", "Bodies", c.body != nullptr ? &body : nullptr)), "");
        const std::vector<std::string> messages = peer.Values("MESSAGE");
        // One peer serves all rows and its record only grows, so each row must add exactly one
        // message, found at index nSeen.
        ASSERT_EQ(messages.size(), nSeen + 1);
        EXPECT_EQ(Split(messages[nSeen]).second, c.received);
        ++nSeen;
    }
}

TEST_F(MailTagTest, FormatMailBodyEndsTheData) {
    // The data as sent, with the period that ends it but without that period's own line end. A
    // period at the start of a line is doubled, so ".\n.." becomes "..\r\n...\r\n." with the final
    // period on a line of its own.
    const struct {
        const char* body;
        const char* data;
    } cases[] = {
        {"", "\r\n."},           {"x", "x\r\n."},
        {"x\n", "x\r\n\r\n."},   {".\n..", "..\r\n...\r\n."},
        {"\r\r\n", "\r\n\r\n."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        CTextBuffer out;
        FormatMailBody(&out, c.body);
        EXPECT_EQ(std::string(out.GetData(), out.GetLength()), c.data);
    }
}

TEST_F(MailTagTest, TwoRecipientsGiveTwoRcptCommands) {
    SmtpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    const auto setting = Peer(peer.Port(), 10000);
    const std::string body = "x";
    EXPECT_EQ(t.Expand(Mail("a@example.test, b@example.test", "Two", &body)), "");
    // The blank after the comma is not part of the second address, while the To line below keeps
    // the list as it was written.
    EXPECT_EQ(peer.Values("RCPT"), (std::vector<std::string>{"a@example.test", "b@example.test"}));
    const std::vector<std::string> messages = peer.Values("MESSAGE");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("\r\nTo: a@example.test, b@example.test\r\n"), std::string::npos)
        << messages[0];
}

TEST_F(MailTagTest, ServerByNameIsLookedUp) {
    SmtpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    const auto setting = Peer(peer.Port(), 10000);
    std::string text = Mail();
    // 9 is the length of the address text being replaced, which is the tag's first argument.
    text.replace(text.find("127.0.0.1"), 9, "localhost");
    EXPECT_EQ(t.Expand(text), "");
    EXPECT_EQ(peer.Values("MESSAGE").size(), 1u);
}

TEST_F(MailTagTest, RefusedRecipientPutsTheReplyInThePage) {
    SmtpPeer peer({"--refuse-rcpt", "2"});
    ASSERT_NE(peer.Port(), 0);
    const auto setting = Peer(peer.Port(), 10000);
    const std::string body = "x";
    EXPECT_EQ(t.Expand("[" + Mail("a@example.test,b@example.test", "Two", &body) + "]"),
              "[550 No such user here]");
    // Both recipients were offered and only the second was refused, yet no DATA follows: one
    // refusal stops the mail for the accepted recipient as well.
    EXPECT_EQ(peer.Values("RCPT").size(), 2u);
    EXPECT_TRUE(peer.Values("DATA").empty());
    EXPECT_TRUE(peer.Values("MESSAGE").empty());
}

TEST_F(MailTagTest, RefusedDataSendsNothing) {
    SmtpPeer peer({"--refuse-data"});
    ASSERT_NE(peer.Port(), 0);
    const auto setting = Peer(peer.Port(), 10000);
    const std::string output = t.Expand("[" + Mail() + "]");
    // Only the reply code is compared, so the wording of the peer's reply may change.
    EXPECT_EQ(output.substr(0, 5), "[451 ") << output;
    EXPECT_EQ(peer.Values("DATA").size(), 1u);
    EXPECT_TRUE(peer.Values("MESSAGE").empty());
}

TEST_F(MailTagTest, UnreachablePeersAreConnectionFailures) {
    SilentPeer silent;
    SilentPeer closed;
    closed.Close();
    // The two ports fail in different ways, the first by running into the time-out without a
    // greeting and the second by a refused connection, but the page must show the same text for
    // both.
    for (int port : {silent.Port(), closed.Port()}) {
        SCOPED_TRACE(port);
        // A short time-out, because the silent peer uses it up in full on both calls.
        const auto setting = Peer(port, 300);
        EXPECT_EQ(t.Expand("[" + Mail() + "]"),
                  std::string("[") + templates::kMailFailureText + "]");
        // Inside %try the failure is an error that the second argument handles: the page runs to
        // its end and %errortext% gives MAIL instead of the failure text.
        const TemplateFixture::Result result = t.Run("%try(" + Mail() + ",[%errortext%])");
        EXPECT_EQ(result.outcome, TemplateFixture::Outcome::kCompleted);
        EXPECT_EQ(result.output, "[MAIL]");
    }
}

TEST_F(MailTagTest, LineEndsAndAngleBracketsAreRefused) {
    SmtpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    const auto setting = Peer(peer.Port(), 10000);
    const std::string body = "x";
    // One bad value per row, each in another argument: line end in the subject, line feed in the
    // client name, angle bracket in the sender, angle brackets in the recipient list.
    const std::string cases[] = {
        "%sendmail(127.0.0.1,client.test,s@example.test,r@example.test,Sub%crlf%RCPT TO:<x@y>,'x)",
        "%sendmail(127.0.0.1,client%lf%.test,s@example.test,r@example.test,Sub,'x)",
        "%sendmail(127.0.0.1,client.test,s@example.test>,r@example.test,Sub,'x)",
        "%sendmail(127.0.0.1,client.test,s@example.test,\"r@example.test>, x<y\",Sub,'x)",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        // Outside %try the error is reported in the page itself, with MAIL and the code 87; inside
        // %try the same code is available as %errorcode%.
        const std::string line = t.Expand(text);
        EXPECT_NE(line.find("MAIL"), std::string::npos) << line;
        EXPECT_NE(line.find("87"), std::string::npos) << line;
        EXPECT_EQ(t.Expand("%try(" + text + ",%errorcode%)"), "87");
    }
    // A clean call after them shows that the peer was never reached before.
    EXPECT_EQ(t.Expand(Mail()), "");
    // The refused calls ran twice for each of the four rows, so a single HELO can only come from
    // the clean call.
    EXPECT_EQ(peer.Values("HELO").size(), 1u);
}

TEST_F(MailTagTest, MissingArgumentsDoNothing) {
    // Four arguments leave the subject out. The call then expands to nothing and puts no error
    // text in the page, unlike a refused argument.
    EXPECT_EQ(t.Expand("[%sendmail(127.0.0.1,client.test,s@example.test,r@example.test)]"), "[]");
    EXPECT_EQ(t.Expand("[%sendmail()]"), "[]");
}

}  // namespace
