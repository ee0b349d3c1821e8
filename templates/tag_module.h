/* The interface between the server and a tag module: a shared library, built apart from the
 * server, that adds template tags.
 *
 * This header is self-contained C (it includes only <stddef.h>) and is the whole contract:
 * a module includes it, exports one descriptor under the name TAG_MODULE_DESCRIPTOR_EXPORT and
 * lists its tags in an array of entries. The server loads every module named in the
 * configuration's tag-module list at each start (an absolute path of a regular file owned by
 * root or the server's account that neither group nor others may write), binds each entry's
 * name (lower-cased) to its function, and writes the address of its server interface into
 * m_ppServerCallbacks (so the descriptor must not be const). Modules are unloaded at each stop.
 *
 * Layout: every field is pointer-sized (size_t or a pointer), in the order written here; all
 * functions use the platform's C calling convention. m_cbSize of the descriptor must be at
 * least sizeof(CTagDllDescriptor) and of an entry at least sizeof(CTagDllEntry); entries follow
 * each other with a stride of sizeof(CTagDllEntry). The array ends at the first entry whose
 * m_cbSize is too small or whose m_pfnHandler is NULL, and after at most
 * TAG_MODULE_MAX_ENTRIES entries; an entry with a NULL or empty name is skipped.
 *
 * The interfaces: an interface object's first field points to its table of functions; every
 * function takes the object first. The order of the functions in each table is fixed below
 * and never changes within TAG_MODULE_VERSION; new functions are only ever added at the end.
 * The buffer and scope interfaces a tag function receives belong to the server and are valid
 * only during the call; those a module creates (CreateBuffer, CreateScope) are the module's to
 * Release. Every function does nothing (or returns 0 / NULL) when a pointer it needs is NULL.
 *
 * Threads: tag functions run on the server's request threads, several at once; each call has
 * its own interface objects. The server's tables and its server object hold no state. A name a
 * module binds with Set in a scope that running services share goes to the request's own scope
 * instead, as the template language's own definitions do.
 *
 * Failures inside the server's operations (a tag error inside a try tag, the expansion budget
 * running out, an HTTP answer a tag asks for) never unwind through the module: the operation
 * returns, later ExpandText, Expand and Call operations of the same call do nothing, and the
 * server carries the failure on once the tag function has returned.
 */
#ifndef PORTOLAN_TEMPLATES_TAG_MODULE_H
#define PORTOLAN_TEMPLATES_TAG_MODULE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAG_MODULE_VERSION 0x0100
#define TAG_MODULE_DESCRIPTOR_EXPORT "TagModuleDescriptor"
#define TAG_MODULE_MAX_ENTRIES 1024

typedef struct CTagDllBuffer CTagDllBuffer;
typedef struct CTagDllScope CTagDllScope;
typedef struct CTagDllServer CTagDllServer;

/* A tag: argv holds argc argument texts and a NULL entry. */
typedef void (*CTagDllFunction)(CTagDllScope* pScope, CTagDllBuffer* pOut, const char** argv,
                                int argc);
/* A name bound with Set: called as a tag with the user data given there. */
typedef void (*CTagDllCallback)(void* pUserData, CTagDllScope* pScope, CTagDllBuffer* pOut,
                                const char** argv, int argc);

/* The buffer interface: text the module reads or appends to. */
typedef struct CTagDllBufferTable {
    unsigned short (*Version)(CTagDllBuffer* self); /* TAG_MODULE_VERSION */
    /* A new buffer of nInitial bytes (0 or less: none yet) growing by nGrowBy (-1: nInitial). */
    CTagDllBuffer* (*CreateBuffer)(CTagDllBuffer* self, int nInitial, int nGrowBy);
    void (*Release)(CTagDllBuffer* self); /* only for buffers the module created */
    int (*GetLength)(CTagDllBuffer* self);
    void (*SetLength)(CTagDllBuffer* self, int n); /* clamped to 0 .. the capacity */
    void (*AppendText)(CTagDllBuffer* self, const char* text);
    void (*Append)(CTagDllBuffer* self, const void* data, int len);
    void (*Empty)(CTagDllBuffer* self);
    const char* (*GetData)(CTagDllBuffer* self); /* NUL-terminated; valid until a change */
} CTagDllBufferTable;

/* The scope interface: where names are looked up and bound. */
typedef struct CTagDllScopeTable {
    unsigned short (*Version)(CTagDllScope* self); /* TAG_MODULE_VERSION */
    /* A new scope below pParent (which must not be NULL); self is not used. */
    CTagDllScope* (*CreateScope)(CTagDllScope* self, CTagDllScope* pParent);
    void (*Release)(CTagDllScope* self); /* only for scopes the module created */
    void (*ExpandText)(CTagDllScope* self, CTagDllBuffer* pOut, const char* text);
    void (*Expand)(CTagDllScope* self, CTagDllBuffer* pOut, const char* data, int len);
    /* Calls the value of name (found here or in a parent) with argv (NULL: nothing). */
    void (*Call)(CTagDllScope* self, CTagDllBuffer* pOut, const char* name, const char** argv,
                 int argc);
    /* Binds name here to callback; a NULL callback removes name from this scope's own table. */
    void (*Set)(CTagDllScope* self, const char* name, CTagDllCallback callback, void* pUserData);
    int (*IsDefined)(CTagDllScope* self, const char* name); /* here or in a parent: 1 */
} CTagDllScopeTable;

/* The server interface, reached through the descriptor's m_ppServerCallbacks. */
typedef struct CTagDllServerTable {
    unsigned short (*Version)(CTagDllServer* self); /* TAG_MODULE_VERSION */
    CTagDllBuffer* (*CreateBuffer)(CTagDllServer* self, int nInitial, int nGrowBy);
    CTagDllScope* (*CreateScope)(CTagDllServer* self, CTagDllScope* pParent);
    /* A block from the server's allocator (NULL when there is no room), and its release. */
    void* (*Allocate)(CTagDllServer* self, size_t nBytes);
    void (*Free)(CTagDllServer* self, void* pBlock);
} CTagDllServerTable;

struct CTagDllBuffer {
    const CTagDllBufferTable* m_pTable;
    void* m_pBuffer; /* the server's */
    size_t m_bOwned;
};

struct CTagDllScope {
    const CTagDllScopeTable* m_pTable;
    void* m_pScope; /* the server's */
    size_t m_bOwned;
};

struct CTagDllServer {
    const CTagDllServerTable* m_pTable;
};

typedef struct CTagDllEntry {
    size_t m_cbSize; /* sizeof(CTagDllEntry) */
    const char* m_pszName;
    CTagDllFunction m_pfnHandler;
} CTagDllEntry;

typedef struct CTagDllDescriptor {
    size_t m_cbSize;              /* sizeof(CTagDllDescriptor) */
    const char* m_pszDescription; /* for people; not read by the server */
    const CTagDllEntry* m_pEntries;
    CTagDllServer* m_ppServerCallbacks; /* written by the server when it loads the module */
    /* The module's own settings dialog, for the administration (NULL: none); never called by
     * the server. window is the native id of the page it opens over (0: none). Nonzero when
     * the module changed its configuration. Called in a helper process of its own. */
    int (*m_pfnConfigure)(unsigned long window);
} CTagDllDescriptor;

#ifdef __cplusplus
}
#endif

#endif /* PORTOLAN_TEMPLATES_TAG_MODULE_H */
