/*
 * Creates a uniquely named directory, reads and writes files below it, and deletes the tree on
 * destruction.
 */
#include "tests/support/temp_directory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace test_support {

TempDirectory::TempDirectory() {
    const char* pszBase = std::getenv("TMPDIR");
    std::string pattern = std::string(pszBase && *pszBase ? pszBase : "/tmp") + "/portolan-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_strPath = buffer.data();
}

TempDirectory::~TempDirectory() {
    // With an error_code remove_all reports a failed removal here instead of throwing from the
    // destructor.
    std::error_code error;
    std::filesystem::remove_all(m_strPath, error);
}

void TempDirectory::Write(const std::string& name, const std::string& content) const {
    const std::filesystem::path path = File(name);
    // A name such as a/b.txt needs its directory first, because ofstream creates only the file.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

std::string TempDirectory::Read(const std::string& name) const {
    std::ifstream file(File(name), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

bool TempDirectory::Exists(const std::string& name) const {
    return std::filesystem::exists(File(name));
}

}  // namespace test_support
