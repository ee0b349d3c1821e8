// templates::ParsedTemplate: a template text scanned once, in the form the expander runs from.
//
// Scanning a template depends only on its bytes, except at one point: a tag whose name no scope
// defines goes out as written, and scanning resumes at the tag's last byte. So the parsed form
// is a small graph of blocks. A block is what the scanner does from one position on: the plain
// runs it appends (each run as one append, exactly where the scanner appends it, and the single
// percent sign of a "%%" pair as an append of its own), then either the end of the text or one
// tag site. A site holds the tag's name lowered and hashed, the mode-text key (a single quote
// and the name) likewise, for a call its arguments (the bytes each argument collects, with
// quotes, blanks and backslashes already resolved, the single-quote prefix, and for argument
// texts with a tag in them their own parsed form), the tag's text as written, and the block that
// follows when a value was found and the one that follows when none was. Only counted arguments
// are kept: which arguments count depends on the bytes alone. An argument list that is never
// closed makes no call: from its percent sign the rest of the text is plain.
//
// Argument forms nest as deep as the text's parentheses, up to a bound; deeper arguments (and
// those past a size allowance, so a text of many nested calls cannot make a parsed form many
// times its size) keep only their bytes, which the expander parses when it reaches them.
//
// A parsed form is immutable once made (but for its names' lookup memos, atomic words) and owns
// a copy of its text, so any number of threads may run it while it is shared (std::shared_ptr).
// No locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace templates {

// What a site's name was last found as in a frozen last scope of a chain (variable_scope.h):
// the scope's memo epoch in the high half, in the low half 0 when the scope does not hold the
// name, else one more than the value's place in the scope's list of values. 0: nothing yet.
// Threads running the same parsed form overwrite one another's answers; each word is whole.
struct LookupMemo {
    LookupMemo() = default;
    LookupMemo(const LookupMemo& other) : word(other.word.load(std::memory_order_relaxed)) {}
    LookupMemo& operator=(const LookupMemo& other) {
        word.store(other.word.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
    mutable std::atomic<uint64_t> word{0};
};

// A name as lookups take it: lower case (A to Z folded), NUL-terminated, with the hash the
// scope tables use for it. A name holding a NUL matches no stored key.
struct TagName {
    LPCSTR text;
    int length;
    UINT hash;
    bool hasNul;
    LookupMemo memo;
};

class ParsedTemplate {
  public:
    // An append of plain text: length bytes of the source at offset.
    struct Plain {
        int offset;
        int length;
    };
    struct Argument {
        std::string_view text;        // the collected bytes
        bool literalPrefix;           // started with a single quote
        const ParsedTemplate* pForm;  // the text's parsed form; NULL: parse when expanded
    };
    struct Site {
        TagName name;
        TagName modeKey;  // a single quote and the name
        bool isCall;
        int firstArgument;
        int argumentCount;
        Plain asWritten;  // the tag's text up to its last byte, appended when undefined
        int nextDefined;  // blocks
        int nextUndefined;
    };
    struct Block {
        int firstPlain;
        int plainCount;
        int site;  // -1: the text ends after the plain runs
    };

    // Parses the len bytes at text (a copy is kept).
    static std::unique_ptr<ParsedTemplate> Parse(LPCSTR text, int len);

    ParsedTemplate(const ParsedTemplate&) = delete;
    ParsedTemplate& operator=(const ParsedTemplate&) = delete;
    ~ParsedTemplate();

    std::string_view Source() const { return m_source; }
    const Block& BlockAt(int n) const { return m_blocks[static_cast<size_t>(n)]; }
    const Plain& PlainAt(int n) const { return m_plains[static_cast<size_t>(n)]; }
    const Site& SiteAt(int n) const { return m_sites[static_cast<size_t>(n)]; }
    const Argument& ArgumentAt(int n) const { return m_arguments[static_cast<size_t>(n)]; }
    // The first block: where the scan of the whole text starts.
    static constexpr int kStart = 0;

  private:
    class Parser;
    ParsedTemplate() = default;

    std::string m_source;
    std::string m_names;          // lowered names and mode keys, each NUL-terminated
    std::string m_argumentTexts;  // collected argument bytes
    std::vector<Block> m_blocks;
    std::vector<Plain> m_plains;
    std::vector<Site> m_sites;
    std::vector<Argument> m_arguments;
    std::vector<std::unique_ptr<ParsedTemplate>> m_forms;  // the arguments' own forms
};

// The parsed form of a text made at run time (a macro body, a row template, an argument past
// the nesting bound), from a small per-thread cache keyed by the text itself; texts above a
// size bound are parsed each time. Allocated on the process heap.
std::shared_ptr<const ParsedTemplate> ParsedTemplateFor(LPCSTR text, int len);

}  // namespace templates
