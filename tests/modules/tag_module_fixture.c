/* Tag modules for the tests of the tag-module loader, one source built as several modules
 * (TAG_MODULE_VARIANT picks the descriptor and entries):
 *   1 basic      tags pathjoin (a string tag's name), modshared "first", modlength, modcall,
 *                modset, modthrow, modversion, modkeep
 *   2 second     modshared "second", ModUpper (registered lower-cased)
 *   3 small      a descriptor one byte too small
 *   4 short      shorta, shortb, then an entry of size 8 before shortc
 *   5 none       the first entry has no function
 *   6 unnamed    an entry with no name and one with an empty name, then unnamedok
 * and for the tag-module page (each with one working tag, configtag):
 *   7 long       a description of 300 bytes
 *   8 empty      an empty description
 *   9 crashes    when it is loaded
 *  10 crashy     its configuration function crashes
 *  11 hangs      when it is loaded
 * Variant 1's configuration function reports a change; 2's reports none.
 */
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "templates/tag_module.h"

#ifndef TAG_MODULE_VARIANT
#define TAG_MODULE_VARIANT 1
#endif

extern CTagDllDescriptor TagModuleDescriptor;

static void Say(CTagDllBuffer* pOut, const char* text) {
    pOut->m_pTable->AppendText(pOut, text);
}

#if TAG_MODULE_VARIANT <= 2
/* The tag both of the first two variants bind, each answering with its own word. */
static void Shared(CTagDllScope* s, CTagDllBuffer* pOut, const char** argv, int argc) {
    (void)s, (void)argv, (void)argc;
    Say(pOut, TAG_MODULE_VARIANT == 1 ? "first" : "second");
}
#endif

static void Named(CTagDllScope* s, CTagDllBuffer* pOut, const char** argv, int argc) {
    (void)s, (void)argv, (void)argc;
    Say(pOut, "module-tag");
}

#if TAG_MODULE_VARIANT == 1
/* SetLength beyond the capacity and below 0. */
static void Length(CTagDllScope* s, CTagDllBuffer* pOut, const char** argv, int argc) {
    (void)s, (void)argv, (void)argc;
    CTagDllBuffer* b = pOut->m_pTable->CreateBuffer(pOut, 16, -1);
    char text[64];
    b->m_pTable->AppendText(b, "abc");
    b->m_pTable->SetLength(b, 1000);
    const int nHigh = b->m_pTable->GetLength(b);
    b->m_pTable->SetLength(b, -5);
    const int nLow = b->m_pTable->GetLength(b);
    b->m_pTable->Append(b, "xyz", 2);
    snprintf(text, sizeof text, "%d,%d,%s", nHigh, nLow, b->m_pTable->GetData(b));
    b->m_pTable->Release(b);
    Say(pOut, text);
}

/* Call with a NULL vector (nothing), then with an empty one and with arguments. */
static void Call(CTagDllScope* s, CTagDllBuffer* pOut, const char** argv, int argc) {
    (void)argv, (void)argc;
    const char* none[] = {NULL};
    const char* two[] = {"a", "b", NULL};
    s->m_pTable->Call(s, pOut, "MODSHARED", NULL, 0);
    Say(pOut, "[");
    s->m_pTable->Call(s, pOut, "ModShared", none, 0);
    Say(pOut, "|");
    s->m_pTable->Call(s, pOut, "pathjoin", two, 2);
    Say(pOut, "]");
}

static void Bound(void* pUserData, CTagDllScope* s, CTagDllBuffer* pOut, const char** argv,
                  int argc) {
    (void)s;
    char text[64];
    snprintf(text, sizeof text, "<%s:%d:%s>", (const char*)pUserData, argc,
             argc > 0 ? argv[0] : "");
    Say(pOut, text);
}

/* In a scope of its own below the caller's: removing a name only the parent holds changes
 * nothing; binding and removing its own works. In the caller's scope: binds modbound. */
static void Set(CTagDllScope* s, CTagDllBuffer* pOut, const char** argv, int argc) {
    (void)argv, (void)argc;
    CTagDllScope* child = s->m_pTable->CreateScope(s, s);
    char text[64];
    child->m_pTable->Set(child, "PageVar", NULL, NULL);
    const int nStill = child->m_pTable->IsDefined(child, "pagevar");
    child->m_pTable->Set(child, "Local", Bound, "local");
    const int nLocal = child->m_pTable->IsDefined(child, "LOCAL");
    child->m_pTable->Set(child, "local", NULL, NULL);
    const int nGone = child->m_pTable->IsDefined(child, "local");
    child->m_pTable->Set(child, NULL, Bound, NULL);
    child->m_pTable->Release(child);
    s->m_pTable->Set(s, "ModBound", Bound, "bound");
    snprintf(text, sizeof text, "%d%d%d%d", nStill, nLocal, nGone, s->m_pTable->IsDefined(s, NULL));
    Say(pOut, text);
}

/* Expands a throw: the rest of the call's expansions do nothing, the try gets the error. */
static void Throw(CTagDllScope* s, CTagDllBuffer* pOut, const char** argv, int argc) {
    (void)argv, (void)argc;
    Say(pOut, "before");
    s->m_pTable->ExpandText(s, pOut, "%throw(oops,7,detail)");
    s->m_pTable->ExpandText(s, pOut, "never");
    s->m_pTable->Expand(s, pOut, "never", 5);
}

static void Version(CTagDllScope* s, CTagDllBuffer* pOut, const char** argv, int argc) {
    (void)argv, (void)argc;
    CTagDllServer* server = TagModuleDescriptor.m_ppServerCallbacks;
    char text[96];
    char* block = (char*)server->m_pTable->Allocate(server, 32);
    strcpy(block, "block");
    CTagDllBuffer* b = server->m_pTable->CreateBuffer(server, 0, 0);
    b->m_pTable->AppendText(b, block);
    CTagDllScope* child = server->m_pTable->CreateScope(server, s);
    child->m_pTable->ExpandText(child, b, "-%modshared%");
    snprintf(text, sizeof text, "%x,%x,%x,%s", server->m_pTable->Version(server),
             s->m_pTable->Version(s), pOut->m_pTable->Version(pOut), b->m_pTable->GetData(b));
    child->m_pTable->Release(child);
    b->m_pTable->Release(b);
    server->m_pTable->Free(server, block);
    Say(pOut, text);
}

static const CTagDllEntry kEntries[] = {
    {sizeof(CTagDllEntry), "pathjoin", Named},     {sizeof(CTagDllEntry), "modshared", Shared},
    {sizeof(CTagDllEntry), "modlength", Length},   {sizeof(CTagDllEntry), "modcall", Call},
    {sizeof(CTagDllEntry), "modset", Set},         {sizeof(CTagDllEntry), "modthrow", Throw},
    {sizeof(CTagDllEntry), "modversion", Version}, {0, NULL, NULL},
};
#define DESCRIPTOR_SIZE sizeof(CTagDllDescriptor)
#elif TAG_MODULE_VARIANT == 2
static const CTagDllEntry kEntries[] = {
    {sizeof(CTagDllEntry), "modshared", Shared},
    {sizeof(CTagDllEntry), "ModUpper", Named},
    {0, NULL, NULL},
};
#define DESCRIPTOR_SIZE sizeof(CTagDllDescriptor)
#elif TAG_MODULE_VARIANT == 3
static const CTagDllEntry kEntries[] = {
    {sizeof(CTagDllEntry), "smalltag", Named},
    {0, NULL, NULL},
};
#define DESCRIPTOR_SIZE (sizeof(CTagDllDescriptor) - 1)
#elif TAG_MODULE_VARIANT == 4
static const CTagDllEntry kEntries[] = {
    {sizeof(CTagDllEntry), "shorta", Named},
    {sizeof(CTagDllEntry), "shortb", Named},
    {8, "shortc", Named},
    {sizeof(CTagDllEntry), "shortd", Named},
    {0, NULL, NULL},
};
#define DESCRIPTOR_SIZE sizeof(CTagDllDescriptor)
#elif TAG_MODULE_VARIANT == 5
static const CTagDllEntry kEntries[] = {
    {sizeof(CTagDllEntry), "nonetag", NULL},
    {sizeof(CTagDllEntry), "nonetag2", Named},
    {0, NULL, NULL},
};
#define DESCRIPTOR_SIZE sizeof(CTagDllDescriptor)
#elif TAG_MODULE_VARIANT >= 7
static const CTagDllEntry kEntries[] = {
    {sizeof(CTagDllEntry), "configtag", Named},
    {0, NULL, NULL},
};
#define DESCRIPTOR_SIZE sizeof(CTagDllDescriptor)
#else
static const CTagDllEntry kEntries[] = {
    {sizeof(CTagDllEntry), NULL, Named},
    {sizeof(CTagDllEntry), "", Named},
    {sizeof(CTagDllEntry), "unnamedok", Named},
    {0, NULL, NULL},
};
#define DESCRIPTOR_SIZE sizeof(CTagDllDescriptor)
#endif

#if TAG_MODULE_VARIANT == 7
#define TEN "0123456789"
#define DESCRIPTION                                                                             \
    TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN \
        TEN TEN TEN TEN TEN TEN TEN
#elif TAG_MODULE_VARIANT == 8
#define DESCRIPTION ""
#else
#define DESCRIPTION "test tag module"
#endif

#if TAG_MODULE_VARIANT == 9 || TAG_MODULE_VARIANT == 11
__attribute__((constructor)) static void OnLoad(void) {
#if TAG_MODULE_VARIANT == 9
    raise(SIGSEGV);
#else
    for (;;) {
        pause();
    }
#endif
}
#endif

static int Configure(unsigned long window) {
    // Tests learn which window the module was handed through this file.
    const char* pszWindowFile = getenv("TAG_MODULE_WINDOW_FILE");
    if (pszWindowFile != NULL) {
        FILE* pFile = fopen(pszWindowFile, "w");
        if (pFile != NULL) {
            fprintf(pFile, "%lu", window);
            fclose(pFile);
        }
    }
#if TAG_MODULE_VARIANT == 10
    raise(SIGSEGV);
#endif
    return TAG_MODULE_VARIANT == 1;
}

CTagDllDescriptor TagModuleDescriptor = {
    DESCRIPTOR_SIZE, DESCRIPTION, kEntries, NULL, Configure,
};
