/*
 * Exercises an ordered list of path and module pairs stored as subkeys numbered from 0, and the
 * ownership of the module handle an entry may carry. A save rewrites the numbering and removes
 * leftovers, a load rebuilds the list in order and completes the paths, and handles pass by move
 * but not by copy.
 */
#include "config/module_entry_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/module.h"
#include "tests/config/table_test_support.h"

namespace {

using config_test::TableTest;

class ModuleEntryListTest : public TableTest {};

TEST_F(ModuleEntryListTest, SaveWritesNumberedSubkeysAndRemovesStaleOnes) {
    // Lies just past the subkeys 0 to 2 that three entries use, so it survives unless the save
    // looks beyond its own last number.
    SetString("Modules\\3", "Path", "/stale/");
    CModuleEntryList list;
    for (const char* path : {"/a/", "/b/", "/c/"}) {
        CModuleEntry entry;
        entry.m_strName = path;
        entry.m_strValue = CString(path) + "module.so";
        list.AddTail(entry);
    }
    ASSERT_TRUE(list.SaveToRegistry(Root(), "Modules"));
    EXPECT_EQ(SubkeyNames("Modules"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(ValueNames("Modules\\1"), (std::vector<std::string>{"Path", "Module"}));
    EXPECT_EQ(GetString("Modules\\2", "Module"), "/c/module.so");

    CModuleEntryList loaded;
    ASSERT_TRUE(loaded.LoadFromRegistry(Root(), "Modules"));
    ASSERT_EQ(loaded.GetCount(), 3);
    EXPECT_EQ(loaded.GetHead().m_strName, "/a/");
    EXPECT_EQ(loaded.GetTail().m_strValue, "/c/module.so");

    // Saving an empty list still leaves the key in place, so a later load finds an empty list
    // rather than a missing one.
    ASSERT_TRUE(CModuleEntryList().SaveToRegistry(Root(), "Modules"));
    EXPECT_TRUE(KeyExists("Modules"));
    EXPECT_TRUE(SubkeyNames("Modules").empty());
}

TEST_F(ModuleEntryListTest, LoadAppendsTheSlash) {
    SetString("Modules\\0", "Path", "/docs");
    SetString("Modules\\1", "Path", "");
    SetString("Modules\\2", "Path", "/done/");
    // A subkey with no Path value at all loads like an empty path: both become "/". A path that
    // already ends in a slash gets no second one.
    test_support::ScopedKey bare(CreateKey("Modules\\3"));
    CModuleEntryList list;
    ASSERT_TRUE(list.LoadFromRegistry(Root(), "Modules"));
    std::vector<std::string> names;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        names.push_back(list.GetNext(pos).m_strName.Str());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"/docs/", "/", "/done/", "/"}));
}

TEST_F(ModuleEntryListTest, MissingKeyLoadsEmptyAndReportsIt) {
    CModuleEntryList list;
    // An entry is put in first to show that a failed load empties the list instead of keeping old
    // contents.
    list.AddTail(CModuleEntry());
    EXPECT_FALSE(list.LoadFromRegistry(Root(), "Missing"));
    EXPECT_TRUE(list.IsEmpty());
    test_support::ScopedKey deleted(DeletedKey());
    EXPECT_FALSE(list.SaveToRegistry(deleted, "Modules"));
}

TEST_F(ModuleEntryListTest, CopiesLeaveTheModuleWithItsEntry) {
    CModuleEntry entry;
    entry.m_strName = "/x/";
    // Any loaded module will do: the C library is always there.
    entry.m_hModule = LoadLibraryA("libc.so.6");
    ASSERT_NE(entry.m_hModule, nullptr);
    // The copy gets the names but a null handle, so the same module is not released twice.
    CModuleEntry copy(entry);
    EXPECT_EQ(copy.m_strName, "/x/");
    EXPECT_EQ(copy.m_hModule, nullptr);
    CModuleEntry moved(std::move(entry));
    EXPECT_NE(moved.m_hModule, nullptr);
    // The move has to clear the source, leaving exactly one entry to release the module.
    EXPECT_EQ(entry.m_hModule, nullptr);
    DestructModuleEntries(&moved, 1);
    EXPECT_EQ(moved.m_hModule, nullptr);
}

}  // namespace
