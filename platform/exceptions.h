// The class library's exception objects.
//
// Failures that are not a connection's WinSock code or an HTTP status travel as pointers to
// CException objects, as the class library throws them: `throw pNew` and `catch (CException* e)
// { ...; e->Delete(); }`. The memory exception is one static object per process that Delete()
// leaves alone, so it can be thrown when no memory is left to make a new one.
#pragma once

#include "platform/types.h"

class CException {
  public:
    explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}
    virtual ~CException() = default;
    CException(const CException&) = delete;
    CException& operator=(const CException&) = delete;

    // Frees the object when it was made on the heap for this throw; static ones stay.
    void Delete() {
        if (m_bAutoDelete) {
            delete this;
        }
    }
    // A short description for logs. The default is the class's kind.
    virtual const char* GetErrorText() const { return "exception"; }

  protected:
    BOOL m_bAutoDelete;
};

class CMemoryException : public CException {
  public:
    CMemoryException() : CException(FALSE) {}
    const char* GetErrorText() const override { return "out of memory"; }
};

class CFileException : public CException {
  public:
    enum Cause {
        none,
        generic,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };
    explicit CFileException(int cause = generic, LONG lOsError = -1)
        : m_cause(cause), m_lOsError(lOsError) {}
    const char* GetErrorText() const override { return "file error"; }

    int m_cause;
    LONG m_lOsError;
};

class CUserException : public CException {
  public:
    const char* GetErrorText() const override { return "user exception"; }
};

// Throws the process's one CMemoryException by pointer.
[[noreturn]] void AfxThrowMemoryException();
// Throws a new CFileException by pointer.
[[noreturn]] void AfxThrowFileException(int cause, LONG lOsError = -1);
