// TempDirectory: a fresh directory under $TMPDIR (or /tmp) for the life of the object, removed
// with everything in it at the end. Path() has no trailing slash; File(name) joins a name.
#pragma once

#include <string>

namespace test_support {

class TempDirectory {
  public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& Path() const { return m_strPath; }
    std::string File(const std::string& name) const { return m_strPath + "/" + name; }

    // Writes (replacing) and reads whole files below the directory; Read gives "" when the
    // file is missing.
    void Write(const std::string& name, const std::string& content) const;
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;

  private:
    std::string m_strPath;
};

}  // namespace test_support
