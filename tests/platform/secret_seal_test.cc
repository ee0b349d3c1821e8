/*
 * Seals texts with a key file that belongs to the test's temporary registry, opens them again and
 * checks what is refused. The first seal of a non-empty text creates the key file; later seals and
 * opens use it, so the order of calls and the state of that file decide the results. Some tests
 * therefore look at the file, change its mode or remove it between calls. The last test goes
 * through registry values, where the sealed form is stored as ordinary text.
 */
#include "platform/secret_seal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/temp_registry.h"

namespace {

class SecretSealTest : public test_support::TempRegistryTest {
  protected:
    std::string KeyPath() const { return platform::SealKeyPath(RegistryPath()); }
};

TEST_F(SecretSealTest, SealedTextsOpenAgainAndHideTheSecret) {
    // The third secret is given its length of 8, as the constructor would otherwise stop at the
    // zero after "with". It shows that sealing goes by length and not by terminator.
    const std::string secrets[] = {"s3cret", "a much longer secret with blanks and = signs",
                                   std::string("with\0nul", 8)};
    for (const std::string& secret : secrets) {
        std::string sealed;
        ASSERT_EQ(platform::SealRegistryText(secret, &sealed), ERROR_SUCCESS);
        EXPECT_TRUE(platform::IsSealedText(sealed));
        EXPECT_EQ(sealed.find(secret), std::string::npos);
        std::string again;
        ASSERT_EQ(platform::SealRegistryText(secret, &again), ERROR_SUCCESS);
        EXPECT_NE(sealed, again) << "every seal has its own nonce";
        std::string plain;
        ASSERT_EQ(platform::UnsealRegistryText(sealed, &plain), ERROR_SUCCESS);
        EXPECT_EQ(plain, secret);
    }
}

TEST_F(SecretSealTest, TheKeyFileIsPrivateAndMadeOnce) {
    std::string sealed;
    // Neither the fixture nor asking for the path creates the file, so the seal below is what
    // makes it.
    ASSERT_FALSE(std::filesystem::exists(KeyPath()));
    ASSERT_EQ(platform::SealRegistryText("x", &sealed), ERROR_SUCCESS);
    struct stat info {};
    ASSERT_EQ(stat(KeyPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    // A second seal must leave the file alone: a new key would make the texts sealed before it
    // unreadable.
    const auto written = std::filesystem::last_write_time(KeyPath());
    ASSERT_EQ(platform::SealRegistryText("y", &sealed), ERROR_SUCCESS);
    EXPECT_EQ(std::filesystem::last_write_time(KeyPath()), written);
    // Nothing but the key file is left beside the database.
    for (const auto& entry : std::filesystem::directory_iterator(RegistryDirectory())) {
        EXPECT_EQ(entry.path().string().find(".key."), std::string::npos) << entry.path();
    }
}

TEST_F(SecretSealTest, ConcurrentFirstSealsAgreeOnOneKey) {
    // Sized up front, so the references the threads hold stay valid and each thread writes to its
    // own element.
    std::vector<std::string> sealed(8);
    std::vector<std::thread> threads;
    for (std::string& text : sealed) {
        threads.emplace_back([&text] { platform::SealRegistryText("same", &text); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Had two threads each kept a key of their own, only one could be in the file now, and the
    // texts sealed with the other would not open.
    for (const std::string& text : sealed) {
        std::string plain;
        ASSERT_EQ(platform::UnsealRegistryText(text, &plain), ERROR_SUCCESS);
        EXPECT_EQ(plain, "same");
    }
}

TEST_F(SecretSealTest, PlainAndEmptyTextsPassAsTheyStand) {
    // Starts with a text in it, so the empty result is shown to have been written.
    std::string sealed = "unchanged";
    ASSERT_EQ(platform::SealRegistryText("", &sealed), ERROR_SUCCESS);
    EXPECT_EQ(sealed, "");
    std::string plain;
    ASSERT_EQ(platform::UnsealRegistryText("typed by hand", &plain), ERROR_SUCCESS);
    EXPECT_EQ(plain, "typed by hand");
}

TEST_F(SecretSealTest, ForeignOrAlteredTextsAndUnsafeKeysAreRefused) {
    std::string sealed;
    ASSERT_EQ(platform::SealRegistryText("s3cret", &sealed), ERROR_SUCCESS);
    // Five refused opens follow, and the last line checks that none of them wrote to it.
    std::string plain = "untouched";

    std::string altered = sealed;
    // Switches between A and B so that the character differs whatever it was.
    altered[altered.size() - 3] = altered[altered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(platform::UnsealRegistryText(altered, &plain), ERROR_INVALID_DATA);
    // With the prefix the text counts as sealed, so a bad remainder is an error and is not passed
    // through like a plain text.
    EXPECT_EQ(platform::UnsealRegistryText(std::string(platform::kSealedTextPrefix) + "!!", &plain),
              ERROR_INVALID_DATA);

    // Group and others may now read the key, and both opening and sealing refuse to use it.
    ASSERT_EQ(chmod(KeyPath().c_str(), 0644), 0);
    EXPECT_EQ(platform::UnsealRegistryText(sealed, &plain), ERROR_ACCESS_DENIED);
    std::string refused = "untouched";
    EXPECT_EQ(platform::SealRegistryText("new", &refused), ERROR_ACCESS_DENIED);
    EXPECT_EQ(refused, "untouched");

    // Another registry's key: the text does not open.
    std::filesystem::remove(KeyPath());
    // Opening does not create a missing key; only the seal below does. The old text then meets the
    // wrong key and gives the same code as an altered one.
    EXPECT_EQ(platform::UnsealRegistryText(sealed, &plain), ERROR_FILE_NOT_FOUND);
    std::string other;
    ASSERT_EQ(platform::SealRegistryText("other", &other), ERROR_SUCCESS);
    EXPECT_EQ(platform::UnsealRegistryText(sealed, &plain), ERROR_INVALID_DATA);
    EXPECT_EQ(plain, "untouched");
}

TEST_F(SecretSealTest, RegistryValuesHoldOnlyTheSealedForm) {
    test_support::ScopedKey key;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\SealTest", key.Out()), ERROR_SUCCESS);
    ASSERT_EQ(platform::RegSetSealedString(key, "Password", "s3cret"), ERROR_SUCCESS);
    char data[512];
    DWORD cbData = sizeof data;
    DWORD dwType = 0;
    ASSERT_EQ(
        RegQueryValueExA(key, "Password", nullptr, &dwType, reinterpret_cast<BYTE*>(data), &cbData),
        ERROR_SUCCESS);
    // Read by the ordinary call, the value is a normal string, so code that does not unseal gets
    // the sealed text and not an error.
    EXPECT_EQ(dwType, REG_SZ);
    EXPECT_TRUE(platform::IsSealedText(data));
    EXPECT_EQ(std::string(data).find("s3cret"), std::string::npos);
    std::string plain;
    ASSERT_EQ(platform::RegQuerySealedString(key, "Password", &plain), ERROR_SUCCESS);
    EXPECT_EQ(plain, "s3cret");
    EXPECT_EQ(platform::RegQuerySealedString(key, "Missing", &plain), ERROR_FILE_NOT_FOUND);
}

}  // namespace
