// A registry database in a temporary directory for the length of a test.
#include "tests/support/temp_registry.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/registry/registry_path.h"

namespace test_support {

namespace {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's run-time starts a thread of its own together with the process's first
// thread. Every test that uses a temporary registry links this file: starting one thread here,
// before any test runs, lets the tests that count the process's threads count that one before
// as well as after.
const bool g_bSanitizerThreadStarted = [] {
    std::thread([] {}).join();
    return true;
}();
#endif

void DescribeKey(HKEY key, const std::string& relative, std::string& out) {
    out += "[" + relative + "]\n";
    for (DWORD index = 0;; ++index) {
        char name[300];
        DWORD nameLength = sizeof name;
        DWORD type = 0;
        DWORD size = 0;
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS) {
            break;
        }
        std::vector<BYTE> data(size + 1);
        nameLength = sizeof name;
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data.data(), &size) !=
            ERROR_SUCCESS) {
            out += "<changed while read>\n";
            break;
        }
        char head[340];
        std::snprintf(head, sizeof head, "\"%s\" = %u:", name, static_cast<unsigned>(type));
        out += head;
        for (DWORD i = 0; i < size; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02x", data[i]);
            out += byte;
        }
        out += "\n";
    }
    for (DWORD index = 0;; ++index) {
        char name[300];
        if (RegEnumKeyA(key, index, name, sizeof name) != ERROR_SUCCESS) {
            break;
        }
        HKEY child = nullptr;
        if (RegOpenKeyA(key, name, &child) == ERROR_SUCCESS) {
            ScopedKey owned(child);
            DescribeKey(child, relative.empty() ? name : relative + "\\" + name, out);
        }
    }
}

}  // namespace

std::string DescribeRegistryTree(HKEY parent, const char* subkey) {
    ScopedKey key;
    if (RegOpenKeyA(parent, subkey, key.Out()) != ERROR_SUCCESS) {
        return "<missing>";
    }
    std::string out;
    DescribeKey(key, "", out);
    return out;
}

TempRegistry::TempRegistry()
    : m_databasePath(m_temp.File("registry.db")),
      m_previousPath(platform::GetExplicitRegistryPath()) {
    platform::SetRegistryPath(m_databasePath);
}

TempRegistry::~TempRegistry() {
    platform::SetRegistryPath(m_previousPath);
    platform::RemoveRegistryFiles(m_databasePath);
    // m_temp removes the directory.
}

}  // namespace test_support
