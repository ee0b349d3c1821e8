// Another machine's registry over the tests' own sshd (tests/support/ssh_server.h): the calls,
// transactions that cover the far side, a channel cut in the middle, secrets sealed there, and
// the refusals of ssh itself.
#include "platform/registry/remote_registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/registry_transaction.h"
#include "platform/secret_seal.h"
#include "tests/support/ssh_server.h"
#include "tests/support/temp_registry.h"

namespace {

using test_support::ScopedKey;
using test_support::SshServer;

class RemoteRegistryOverSshTest : public test_support::TempRegistryTest {
  protected:
    // A skip or a failed ASSERT in here keeps the test body from running, so the tests can rely on
    // m_root being connected.
    void SetUp() override {
        if (!m_ssh.Available()) {
            GTEST_SKIP() << "no test sshd: " << m_ssh.Reason();
        }
        ASSERT_EQ(RegConnectRegistryA(SshServer::kAlias, HKEY_LOCAL_MACHINE, m_root.Out()),
                  ERROR_SUCCESS)
            << m_ssh.Log();
    }
    // The far side's export of its test key.
    std::string RemoteExport() { return m_ssh.RunRegistryTool({"export", "HKLM\\Software\\T"}); }
    // The terminating zero is part of the stored data: "far" is written as 4 bytes.
    LONG SetText(HKEY hKey, const char* name, const std::string& text) {
        return RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>(text.size() + 1));
    }
    // The call is offered one byte less than the buffer has, so the last zero stays and ends the
    // text even if the stored data has no terminator. Any failure gives "<missing>", be it an
    // absent value, a deleted key or a broken channel; tests that care which one it was check the
    // code of a direct call.
    std::string GetText(HKEY hKey, const char* name) {
        char buffer[256] = {};
        DWORD cb = sizeof buffer - 1;
        return RegQueryValueExA(hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                                &cb) == ERROR_SUCCESS
                   ? buffer
                   : "<missing>";
    }

    // Declared before m_root: members are destroyed in reverse order, so the root key goes while
    // the server object still exists.
    SshServer m_ssh{std::string(PORTOLAN_BINARY_DIR) + "/portolan-reg"};
    ScopedKey m_root;
};

TEST_F(RemoteRegistryOverSshTest, TheCallsReachTheFarRegistryAndNotThisOne) {
    ScopedKey key;
    DWORD dwDisposition = 0;
    ASSERT_EQ(RegCreateKeyExA(m_root, "Software\\T\\Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.Out(), &dwDisposition),
              ERROR_SUCCESS);
    EXPECT_EQ(dwDisposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(SetText(key, "Text", "far"), ERROR_SUCCESS);
    const DWORD dwNumber = 42;
    ASSERT_EQ(RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwNumber),
                             sizeof dwNumber),
              ERROR_SUCCESS);

    // Buffers as locally: a short one gives the size needed.
    BYTE small[2];
    // Two bytes are too few for "far" and its terminator, so cb comes back as 4. The query asks
    // for "text" although the value was set as "Text": names match without regard to case across
    // the channel too.
    DWORD cb = sizeof small;
    DWORD dwType = 0;
    EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, &dwType, small, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 4u);
    EXPECT_EQ(GetText(key, "Text"), "far");
    EXPECT_EQ(RegQueryValueExA(key, "None", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);

    char name[64];
    DWORD cch = sizeof name;
    // Indexes start at 0, so 1 is the second of the two values and 2 is past the end. cch goes in
    // as the room in the buffer and comes back as the length of the name.
    EXPECT_EQ(RegEnumValueA(key, 1, name, &cch, nullptr, &dwType, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Number");
    EXPECT_EQ(dwType, REG_DWORD);
    EXPECT_EQ(RegEnumValueA(key, 2, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // Opened with KEY_READ only, which the refused write further down depends on.
    ScopedKey parent;
    ASSERT_EQ(RegOpenKeyExA(m_root, "Software\\T", 0, KEY_READ, parent.Out()), ERROR_SUCCESS);
    EXPECT_EQ(RegEnumKeyA(parent, 0, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Sub");
    DWORD dwValues = 0;
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &dwValues,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(dwValues, 2u);
    // The path names the root key but not the machine, so it reads the same as that of a local
    // key.
    std::string path;
    EXPECT_EQ(platform::GetRegistryKeyPath(key, path), ERROR_SUCCESS);
    EXPECT_EQ(path, "HKEY_LOCAL_MACHINE\\Software\\T\\Sub");
    // The far side checks access as it would here.
    EXPECT_EQ(SetText(parent, "x", "y"), ERROR_ACCESS_DENIED);

    EXPECT_NE(RemoteExport().find("\"Text\"=\"far\""), std::string::npos);
    // The same path is absent in this machine's registry, which shows that the writes above did
    // not land here.
    ScopedKey local;
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\T", local.Out()), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(RegDeleteValueA(key, "Number"), ERROR_SUCCESS);
    // The tree goes while key is still open on its subkey. The handle then finds no value, and the
    // export fails because there is no key left to write out.
    EXPECT_EQ(platform::DeleteRegistryTree(m_root, "Software\\T"), ERROR_SUCCESS);
    EXPECT_EQ(GetText(key, "Text"), "<missing>");
    EXPECT_EQ(RemoteExport(), "<failed>");
}

TEST_F(RemoteRegistryOverSshTest, SecretsAreSealedAndOpenedOnTheFarSide) {
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyA(m_root, "Software\\T", key.Out()), ERROR_SUCCESS);
    ASSERT_EQ(platform::RegSetSealedString(key, "Password", "open sesame"), ERROR_SUCCESS);
    std::string plain;
    ASSERT_EQ(platform::RegQuerySealedString(key, "Password", &plain), ERROR_SUCCESS);
    EXPECT_EQ(plain, "open sesame");
    // The export shows what is stored, while the query above returned the opened text. It must
    // hold the seal's prefix and no part of the password that was searched for.
    const std::string exported = RemoteExport();
    EXPECT_NE(exported.find(platform::kSealedTextPrefix), std::string::npos);
    EXPECT_EQ(exported.find("sesame"), std::string::npos);
    // Sealed with the far registry's key, none made here.
    EXPECT_EQ(access(platform::SealKeyPath(m_ssh.RemotePath()).c_str(), F_OK), 0);
    EXPECT_NE(access(platform::SealKeyPath(RegistryPath()).c_str(), F_OK), 0);
}

TEST_F(RemoteRegistryOverSshTest, ATransactionCoversTheFarSide) {
    {
        // Begun before the key is created, so the key itself belongs to the transaction and not
        // just its values.
        platform::RegistryTransaction outer;
        ScopedKey key;
        ASSERT_EQ(RegCreateKeyA(m_root, "Software\\T", key.Out()), ERROR_SUCCESS);
        ASSERT_EQ(SetText(key, "Kept", "1"), ERROR_SUCCESS);
        {
            // Has no Commit, so leaving the block undoes "Dropped" alone. "Kept", written by the
            // outer transaction before it, survives.
            platform::RegistryTransaction inner;
            ASSERT_EQ(SetText(key, "Dropped", "1"), ERROR_SUCCESS);
        }  // rolled back there too
        EXPECT_EQ(GetText(key, "Dropped"), "<missing>");
        EXPECT_EQ(RemoteExport(), "<failed>") << "nothing is seen there before the commit";
        EXPECT_EQ(outer.Commit(), ERROR_SUCCESS);
    }
    const std::string committed = RemoteExport();
    EXPECT_NE(committed.find("\"Kept\""), std::string::npos);
    EXPECT_EQ(committed.find("\"Dropped\""), std::string::npos);
    {
        // Ends without a commit as well, this time as the outermost one. Comparing the whole
        // export with the earlier one would also show a change other than "Later".
        platform::RegistryTransaction abandoned;
        ScopedKey key;
        ASSERT_EQ(RegOpenKeyA(m_root, "Software\\T", key.Out()), ERROR_SUCCESS);
        ASSERT_EQ(SetText(key, "Later", "1"), ERROR_SUCCESS);
    }
    EXPECT_EQ(RemoteExport(), committed);
}

TEST_F(RemoteRegistryOverSshTest, AChannelCutInATransactionLeavesTheFarSideUnchanged) {
    {
        ScopedKey key;
        ASSERT_EQ(RegCreateKeyA(m_root, "Software\\T", key.Out()), ERROR_SUCCESS);
        ASSERT_EQ(SetText(key, "Before", "1"), ERROR_SUCCESS);
    }
    const std::string before = RemoteExport();
    // Counted from here, so the key and the value written above do not use up any of the three. Of
    // the five writes below, A, B and C succeed and D and E fail, which gives nFailed 2.
    platform::CutRemoteRegistryAfterWrites(3);
    LONG rcCommit = ERROR_SUCCESS;
    int nFailed = 0;
    {
        platform::RegistryTransaction transaction;
        ScopedKey key;
        ASSERT_EQ(RegOpenKeyA(m_root, "Software\\T", key.Out()), ERROR_SUCCESS);
        for (const char* name : {"A", "B", "C", "D", "E"}) {
            nFailed += SetText(key, name, "x") != ERROR_SUCCESS;
        }
        // The commit has to report the loss: three writes were accepted before the cut, and a
        // success here would claim they were kept.
        rcCommit = transaction.Commit();
    }
    // Takes the cut back so that it does not reach into later tests.
    platform::CutRemoteRegistryAfterWrites(-1);
    EXPECT_EQ(nFailed, 2);
    EXPECT_NE(rcCommit, ERROR_SUCCESS);
    EXPECT_EQ(RemoteExport(), before);
    // The channel behind m_root stays broken after the transaction has ended and the cut was taken
    // back; it is not reopened silently.
    ScopedKey key;
    EXPECT_EQ(RegOpenKeyA(m_root, "Software\\T", key.Out()), ERROR_BROKEN_PIPE);
}

TEST_F(RemoteRegistryOverSshTest, ClosingTheRootEndsTheChannel) {
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyA(m_root, "Software\\T", key.Out()), ERROR_SUCCESS);
    // key was opened through this root and shares its channel, so it can no longer write, though
    // its own handle is still open and can be closed once.
    m_root.Reset();
    EXPECT_EQ(SetText(key, "v", "x"), ERROR_BROKEN_PIPE);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The wrapper still holds the closed handle, so this passes the same value a second time.
    // Clearing it afterwards leaves the wrapper no stale handle at the end of the scope.
    EXPECT_EQ(RegCloseKey(key.Get()), ERROR_INVALID_HANDLE);
    *key.Out() = nullptr;
}

TEST_F(RemoteRegistryOverSshTest, AnUnknownHostKeyOrARefusedKeyGivesNoRoot) {
    // Either side can refuse: ssh does not know the host's key, or the server does not take the
    // user's. Both give the same code, and SetUp has already connected to the server under its
    // regular alias, so a server that is down is not the cause.
    for (const char* pszAlias : {SshServer::kUnknownHostAlias, SshServer::kRefusedKeyAlias}) {
        ScopedKey root;
        EXPECT_EQ(RegConnectRegistryA(pszAlias, HKEY_LOCAL_MACHINE, root.Out()), ERROR_BAD_NETPATH)
            << pszAlias;
        EXPECT_EQ(root.Get(), nullptr);
    }
}

}  // namespace
