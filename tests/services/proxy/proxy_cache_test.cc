// CProxyCache: the index file, the sweep and the size limit, on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "services/proxy/cache_names.h"
#include "services/proxy/proxy_cache.h"
#include "tests/support/temp_directory.h"

namespace {

// Each test works on real files under its own temporary directory. Tests that pass a clock lambda
// read m_now through it, so adding to m_now is how time passes for the cache.
class ProxyCacheTest : public ::testing::Test {
  protected:
    std::string Write(const std::string& relative, size_t nBytes) {
        // The relative name must not start with a slash: path's operator/ would then drop m_dir
        // and use the name as an absolute path.
        const std::filesystem::path path = m_dir / relative;
        std::filesystem::create_directories(path.parent_path());
        // The unnamed stream is closed at the end of this statement, so the full size is on disk
        // before the returned name reaches Add.
        std::ofstream(path, std::ios::binary) << std::string(nBytes, 'x');
        return m_root + relative;
    }

    // Members are initialised in declaration order, so m_temp has to stay ahead of the two members
    // built from its path.
    const test_support::TempDirectory m_temp;
    const std::filesystem::path m_dir = m_temp.Path();
    const std::string m_root = m_temp.Path() + "/";
    time_t m_now = 1000000;
};

TEST_F(ProxyCacheTest, SaveAndLoadKeepOrderAndDropMissingFiles) {
    CProxyCache cache;
    cache.Init(m_root, 30, 15, 60);
    EXPECT_EQ(cache.Add(Write("h/a", 10), 100), 1);
    EXPECT_EQ(cache.Add(Write("h/b", 20), 200), 1);
    EXPECT_EQ(cache.Add(Write("h/c", 30), 300), 1);
    EXPECT_EQ(cache.Add(m_root + "h/missing", 400), 0);
    EXPECT_EQ(cache.Add("/etc/passwd", 400), 0);
    EXPECT_EQ(cache.TotalBytes(), 60);
    ASSERT_EQ(cache.SaveIndex(), 1);
    EXPECT_FALSE(std::filesystem::exists(
        m_dir / (std::string(proxy::kIndexFileName) + proxy::kTemporarySuffix)));
    // Removed after SaveIndex, so the index still lists it and LoadIndex has to notice the loss:
    // 10 + 30 = 40 bytes remain of the 60.
    std::filesystem::remove(m_dir / "h/b");
    {
        std::ofstream index(m_dir / proxy::kIndexFileName, std::ios::app | std::ios::binary);
        // The second name begins with the root, yet its two parent steps lead above it. The
        // enclosing block closes the stream, so both lines are written before LoadIndex reads the
        // file.
        index << "/etc/passwd,5\r\n" << m_root << "h/../../x,5\r\n";
    }
    CProxyCache loaded;
    loaded.Init(m_root, 30, 15, 60);
    ASSERT_EQ(loaded.LoadIndex(), 1);
    const auto entries = loaded.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.front().first, m_root + "h/a");
    EXPECT_EQ(entries.front().second, 100);
    EXPECT_EQ(entries.back().first, m_root + "h/c");
    EXPECT_EQ(loaded.TotalBytes(), 40);
}

TEST_F(ProxyCacheTest, SweepRunsOncePerIntervalAndKeepsTheLimit) {
    CProxyCache cache;
    cache.SetClock([this] { return m_now; });
    cache.Init(m_root, 1, 15, 60);
    const std::string expired = Write("h/expired", 100);
    cache.Add(expired, m_now - 1);
    const std::string oldest = Write("h/old", 700000);
    cache.Add(oldest, m_now + 86400);
    const std::string newest = Write("h/new", 700000);
    cache.Add(newest, m_now + 86400);
    m_now += 30 * 60;
    cache.Sweep();  // within the interval: nothing
    EXPECT_TRUE(std::filesystem::exists(expired));
    // The clock now stands 1800 + 1920 = 3720 seconds past Init. Both 700000-byte files are valid
    // for 86400 seconds, so the oldest goes for size and not for age.
    m_now += 31 * 60 + 60;
    cache.Sweep();
    EXPECT_FALSE(std::filesystem::exists(expired));
    EXPECT_FALSE(std::filesystem::exists(oldest));
    EXPECT_TRUE(std::filesystem::exists(newest));
    EXPECT_EQ(cache.TotalBytes(), 700000);
    EXPECT_TRUE(std::filesystem::exists(m_dir / proxy::kIndexFileName));  // saved on the way
}

TEST_F(ProxyCacheTest, AnUndeletableFileIsSkipped) {
    CProxyCache cache;
    cache.SetClock([this] { return m_now; });
    cache.Init(m_root, 1, 15, 60);
    const std::string stuck = Write("h/old", 700000);
    cache.Add(stuck, m_now + 86400);
    const std::string free = Write("h/newer", 700000);
    cache.Add(free, m_now + 86400);
    // What stands at the oldest entry's name now cannot be removed as a file (even by root).
    std::filesystem::remove(stuck);
    // A directory with something in it cannot be removed by a plain remove, so the sweep fails on
    // this entry and must move on to the next oldest.
    std::filesystem::create_directories(stuck + "/inside");
    m_now += 62 * 60;
    cache.Sweep();
    EXPECT_TRUE(std::filesystem::exists(stuck));
    EXPECT_FALSE(std::filesystem::exists(free));
    EXPECT_EQ(cache.Entries().size(), 1u);
    EXPECT_EQ(cache.TotalBytes(), 700000);  // the size it had when it was added
}

TEST_F(ProxyCacheTest, ANameInUseIsRefusedToASecondRequest) {
    CProxyCache cache;
    EXPECT_TRUE(cache.BeginUse("h/a"));
    EXPECT_FALSE(cache.BeginUse("h/a"));
    cache.EndUse("h/a");
    EXPECT_TRUE(cache.BeginUse("h/a"));
}

TEST_F(ProxyCacheTest, LeftoversGoAtStart) {
    // The suffix sits in the middle of this name, with a 7 behind it, so a match on the end of the
    // name alone would miss it.
    Write(std::string("h/a") + proxy::kTemporarySuffix + "7", 5);
    const std::string kept = Write("h/a", 5);
    CProxyCache cache;
    cache.Init(m_root, 1, 15, 60);
    // Neither file was given to Add, so the name alone decides which one goes.
    cache.RemoveLeftovers();
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_FALSE(
        std::filesystem::exists(m_dir / (std::string("h/a") + proxy::kTemporarySuffix + "7")));
}

}  // namespace
