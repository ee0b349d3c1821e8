// File mappings: named shared memory and read-only views of files.
//
// CreateFileMappingA with INVALID_HANDLE_VALUE makes memory backed by no file: with a name it is
// this user's named shared memory (platform/shm.h, kind "map"), which other processes of the
// user open by the same name and which lives until its last handle anywhere is closed; without
// a name it is private to this process. Views of it are shared mappings (MAP_SHARED): every
// view, in every process, sees the same bytes.
//
// CreateFileMappingA on a file handle (platform/file.h) maps the file. The mapping keeps the
// file object alive. An empty file cannot be mapped (ERROR_FILE_INVALID), as on the original
// platform. A read-only view of a file (PAGE_READONLY, or FILE_MAP_COPY) is the file's bytes
// read into private memory when the view is made: another process that truncates or rewrites
// the file later can never fault the server, and the view does not follow such changes. It
// costs memory as large as the view, so map only the files whose bytes are read from memory.
// PAGE_READWRITE mappings of a file are shared mappings of it.
//
// Views are owned by their caller until UnmapViewOfFile (base/holders.h has the scoped owner);
// a view stays valid after its mapping handle is closed. A process-wide table of views, under
// its own mutex, lets UnmapViewOfFile find the size of a view.
#pragma once

#include "platform/handles.h"
#include "platform/types.h"

#ifndef PAGE_READONLY
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#endif
#ifndef SEC_COMMIT
#define SEC_COMMIT 0x08000000u
#endif
#ifndef FILE_MAP_COPY
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu
#endif
#ifndef ERROR_INVALID_ADDRESS
#define ERROR_INVALID_ADDRESS 487u
#endif
#ifndef ERROR_FILE_INVALID
#define ERROR_FILE_INVALID 1006u
#endif
#ifndef ERROR_MAPPED_ALIGNMENT
#define ERROR_MAPPED_ALIGNMENT 1132u
#endif

// flProtect: PAGE_READONLY, PAGE_READWRITE or PAGE_WRITECOPY, optionally with SEC_COMMIT. The
// size (dwMaximumSizeHigh:Low) is required without a file; with a file, 0 means the file's
// size. A named mapping that exists already is opened (its own size) and the last error is
// ERROR_ALREADY_EXISTS; otherwise ERROR_SUCCESS. NULL with the last error on failure.
HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName);

// Opens this user's named shared memory of that name; NULL (ERROR_FILE_NOT_FOUND) when no
// process holds it.
HANDLE OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);

// dwDesiredAccess: FILE_MAP_READ, FILE_MAP_WRITE (or FILE_MAP_ALL_ACCESS) or FILE_MAP_COPY.
// dwNumberOfBytesToMap 0 maps to the end. The offset of a shared view must be a multiple of
// the page size (ERROR_MAPPED_ALIGNMENT). NULL with the last error on failure.
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);

// lpBaseAddress must be what MapViewOfFile returned (else ERROR_INVALID_ADDRESS).
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);

// Writes the dirty pages of a shared view of a file back to it.
BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush);
