#include "templates/parsed_template.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "base/thread_heap.h"
#include "platform/ascii.h"
#include "platform/string.h"

namespace templates {

namespace {

// Empty arguments are counted only while fewer than this many arguments were counted.
constexpr int kMaxEmptyArguments = 64;
// Argument forms are made this many levels deep; deeper ones are parsed when expanded.
constexpr int kMaxFormDepth = 48;
// The argument bytes a parse may copy into nested forms: this many times the text, plus a
// little for short texts.
constexpr size_t kFormAllowanceFactor = 4;
constexpr size_t kFormAllowanceBase = 4096;

inline bool IsBlank(char c) {
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

// Bytes that end a run of ordinary argument bytes.
struct ArgumentSpecials {
    bool table[256] = {};
    constexpr ArgumentSpecials() {
        for (unsigned char c : {' ', '\r', '\n', '\t', '"', '(', ')', ',', '\\'}) {
            table[c] = true;
        }
    }
    bool operator()(char c) const { return table[static_cast<unsigned char>(c)]; }
};
constexpr ArgumentSpecials kIsSpecial;

}  // namespace

class ParsedTemplate::Parser {
  public:
    Parser(ParsedTemplate* pOut, int nDepth, size_t* pAllowance)
        : m_out(*pOut),
          m_text(pOut->m_source.data()),
          m_len(static_cast<int>(pOut->m_source.size())),
          m_nDepth(nDepth),
          m_allowance(*pAllowance) {}

    void Run() {
        BlockFor(0);
        while (m_nNextPending < m_pending.size()) {
            const auto [nBlock, pos] = m_pending[m_nNextPending++];
            ParseBlock(nBlock, pos);
        }
        FixPointers();
    }

  private:
    struct PendingSite {
        size_t nameOffset;
        size_t modeOffset;
    };

    // The block that starts at pos, made (and queued for parsing) on first request.
    int BlockFor(int pos) {
        const auto [it, inserted] = m_blockAt.try_emplace(pos, 0);
        if (inserted) {
            it->second = static_cast<int>(m_out.m_blocks.size());
            m_out.m_blocks.push_back(Block{0, 0, -1});
            m_pending.emplace_back(it->second, pos);
        }
        return it->second;
    }

    void AddPlain(int offset, int length) {
        if (length > 0) {
            m_out.m_plains.push_back(Plain{offset, length});
        }
    }

    // The scanner's loop from pos (where the previous tag ended, or 0) to the next tag site.
    void ParseBlock(int nBlock, int pos) {
        const int firstPlain = static_cast<int>(m_out.m_plains.size());
        int site = -1;
        int i = pos;
        int runStart = pos;
        while (i < m_len) {
            const void* pPercent = std::memchr(m_text + i, '%', static_cast<size_t>(m_len - i));
            if (!pPercent) {
                break;
            }
            i = static_cast<int>(static_cast<const char*>(pPercent) - m_text);
            AddPlain(runStart, i - runStart);
            runStart = i;
            if (i == m_len - 1) {
                break;  // a final percent sign is plain text
            }
            if (m_text[i + 1] == '%') {
                AddPlain(i, 1);  // one percent sign for the pair
                i += 2;
                runStart = i;
                continue;
            }
            int j = i + 1;
            while (j < m_len && m_text[j] != '%' && m_text[j] != '(') {
                ++j;
            }
            if (j == m_len) {
                break;  // no terminator: the rest is plain text
            }
            site = SiteFor(i, j);
            break;
        }
        if (site == kUnclosed) {
            site = -1;  // an unclosed argument list: the rest is plain text
        }
        if (site < 0) {
            AddPlain(runStart, m_len - runStart);
        }
        Block& block = m_out.m_blocks[static_cast<size_t>(nBlock)];
        block.firstPlain = firstPlain;
        block.plainCount = static_cast<int>(m_out.m_plains.size()) - firstPlain;
        block.site = site;
    }

    // The site of the tag whose percent sign is at i and whose name ends at j (kUnclosed for
    // a call whose list is never closed), made on first request: scans that start at
    // different places may reach the same tag.
    int SiteFor(int i, int j) {
        const auto found = m_siteAt.find(i);
        if (found != m_siteAt.end()) {
            return found->second;
        }
        int site = kUnclosed;
        if (m_text[j] == '%') {
            site = AddSite(i, j, false, j + 1, j);
        } else {
            const int firstArgument = static_cast<int>(m_out.m_arguments.size());
            const size_t nTextBytes = m_out.m_argumentTexts.size();
            const size_t nForms = m_out.m_forms.size();
            int end = 0;
            if (ReadArguments(j + 1, &end)) {
                site = AddSite(i, j, true, end, end - 1);
                Site& call = m_out.m_sites[static_cast<size_t>(site)];
                call.firstArgument = firstArgument;
                call.argumentCount = static_cast<int>(m_out.m_arguments.size()) - firstArgument;
            } else {
                // What the arguments of an unclosed list made is dropped again.
                m_out.m_arguments.resize(static_cast<size_t>(firstArgument));
                m_argumentBytes.resize(static_cast<size_t>(firstArgument));
                m_out.m_argumentTexts.resize(nTextBytes);
                m_out.m_forms.resize(nForms);
            }
        }
        m_siteAt.emplace(i, site);
        return site;
    }

    // A site for the tag whose percent sign is at i and whose name ends at j; the tag's last
    // byte is at last, and a found value continues at next.
    int AddSite(int i, int j, bool isCall, int next, int last) {
        Site site{};
        site.isCall = isCall;
        site.asWritten = Plain{i, last - i};
        site.name =
            AddName(m_text + i + 1, j - i - 1, 0, &m_pendingNames.emplace_back().nameOffset);
        site.modeKey = AddName(m_text + i + 1, j - i - 1, '\'', &m_pendingNames.back().modeOffset);
        const int nSite = static_cast<int>(m_out.m_sites.size());
        m_out.m_sites.push_back(site);
        // Blocks may be added (and the site vector not), so look the site up again after.
        const int nextDefined = BlockFor(next);
        const int nextUndefined = BlockFor(last);
        m_out.m_sites[static_cast<size_t>(nSite)].nextDefined = nextDefined;
        m_out.m_sites[static_cast<size_t>(nSite)].nextUndefined = nextUndefined;
        return nSite;
    }

    TagName AddName(LPCSTR name, int length, char prefix, size_t* pOffset) {
        *pOffset = m_out.m_names.size();
        TagName key{nullptr, length + (prefix ? 1 : 0), 0, false, {}};
        if (prefix) {
            m_out.m_names.push_back(prefix);
        }
        for (int k = 0; k < length; ++k) {
            key.hasNul |= name[k] == '\0';
            m_out.m_names.push_back(platform::LowerAscii(name[k]));
        }
        m_out.m_names.push_back('\0');
        key.hash = HashKey(m_out.m_names.c_str() + *pOffset);
        return key;
    }

    // Collects one argument's bytes from pos into m_collected; returns where it stopped.
    int CollectArgument(int pos, bool quoted) {
        int depth = 0;
        while (pos < m_len) {
            int runEnd = pos;
            while (runEnd < m_len && !kIsSpecial(m_text[runEnd])) {
                ++runEnd;
            }
            if (runEnd > pos) {
                m_collected.append(m_text + pos, static_cast<size_t>(runEnd - pos));
                pos = runEnd;
                continue;
            }
            const char c = m_text[pos];
            if (IsBlank(c)) {
                if (depth == 0 && !quoted) {
                    int k = pos;
                    while (k < m_len && IsBlank(m_text[k])) {
                        ++k;
                    }
                    if (k < m_len && (m_text[k] == ',' || m_text[k] == ')')) {
                        return k;  // trailing blanks are dropped
                    }
                    m_collected.append(m_text + pos, static_cast<size_t>(k - pos));
                    pos = k;
                } else {
                    m_collected.push_back(c);
                    ++pos;
                }
            } else if (c == '"') {
                if (depth == 0 && quoted) {
                    quoted = false;  // the closing quote is dropped
                } else {
                    m_collected.push_back(c);
                }
                ++pos;
            } else if (c == '(') {
                ++depth;
                m_collected.push_back(c);
                ++pos;
            } else if (c == ')' || c == ',') {
                if (depth == 0 && !quoted) {
                    return pos;
                }
                if (c == ')') {
                    --depth;
                }
                m_collected.push_back(c);
                ++pos;
            } else if (depth == 0) {  // a backslash takes the next byte
                if (pos + 1 < m_len) {
                    m_collected.push_back(m_text[pos + 1]);
                }
                pos += 2;
            } else {
                m_collected.push_back(c);
                ++pos;
            }
        }
        return m_len;
    }

    // Reads the argument list after the opening parenthesis at pos - 1 into m_out.m_arguments;
    // false when the text ends before the list is closed. *pEnd is the position after the
    // closing parenthesis.
    bool ReadArguments(int pos, int* pEnd) {
        if (pos < m_len && m_text[pos] == ')') {
            *pEnd = pos + 1;
            return true;
        }
        int nCounted = 0;
        for (;;) {
            while (pos < m_len && IsBlank(m_text[pos])) {
                ++pos;
            }
            bool literalPrefix = false;
            if (pos < m_len && m_text[pos] == '\'') {
                literalPrefix = true;
                ++pos;
            }
            bool quoted = false;
            if (pos < m_len && m_text[pos] == '"') {
                quoted = true;
                ++pos;
            }
            m_collected.clear();
            pos = CollectArgument(pos, quoted);
            const bool commaFollows = pos < m_len && m_text[pos] == ',';
            if (!m_collected.empty() || (commaFollows && nCounted < kMaxEmptyArguments)) {
                AddArgument(literalPrefix);
                ++nCounted;
            }
            if (commaFollows) {
                ++pos;
            }
            if (pos < m_len && m_text[pos] == ')') {
                *pEnd = pos + 1;
                return true;
            }
            if (pos >= m_len) {
                return false;
            }
        }
    }

    void AddArgument(bool literalPrefix) {
        const ParsedTemplate* pForm = nullptr;
        const bool hasTag = std::memchr(m_collected.data(), '%', m_collected.size()) != nullptr;
        if (hasTag && m_nDepth < kMaxFormDepth && m_collected.size() <= m_allowance) {
            m_allowance -= m_collected.size();
            auto form = std::unique_ptr<ParsedTemplate>(new ParsedTemplate);
            form->m_source = m_collected;
            Parser(form.get(), m_nDepth + 1, &m_allowance).Run();
            pForm = form.get();
            m_out.m_forms.push_back(std::move(form));
        }
        m_argumentBytes.emplace_back(m_out.m_argumentTexts.size(), m_collected.size());
        m_out.m_argumentTexts += m_collected;
        m_out.m_arguments.push_back(Argument{std::string_view(), literalPrefix, pForm});
    }

    // Names and argument texts were appended to growing strings: point into them now.
    void FixPointers() {
        for (size_t n = 0; n < m_out.m_sites.size(); ++n) {
            m_out.m_sites[n].name.text = m_out.m_names.c_str() + m_pendingNames[n].nameOffset;
            m_out.m_sites[n].modeKey.text = m_out.m_names.c_str() + m_pendingNames[n].modeOffset;
        }
        for (size_t n = 0; n < m_out.m_arguments.size(); ++n) {
            m_out.m_arguments[n].text = std::string_view(
                m_out.m_argumentTexts.data() + m_argumentBytes[n].first, m_argumentBytes[n].second);
        }
    }

    ParsedTemplate& m_out;
    const LPCSTR m_text;
    const int m_len;
    const int m_nDepth;
    size_t& m_allowance;

    static constexpr int kUnclosed = -2;

    std::unordered_map<int, int> m_blockAt;      // position -> block
    std::unordered_map<int, int> m_siteAt;       // percent sign -> site, or kUnclosed
    std::vector<std::pair<int, int>> m_pending;  // (block, position) to parse
    size_t m_nNextPending = 0;
    std::vector<PendingSite> m_pendingNames;                 // per site
    std::vector<std::pair<size_t, size_t>> m_argumentBytes;  // per argument: offset, size
    std::string m_collected;
};

ParsedTemplate::~ParsedTemplate() = default;

std::unique_ptr<ParsedTemplate> ParsedTemplate::Parse(LPCSTR text, int len) {
    auto parsed = std::unique_ptr<ParsedTemplate>(new ParsedTemplate);
    if (text && len > 0) {
        parsed->m_source.assign(text, static_cast<size_t>(len));
    }
    size_t allowance = kFormAllowanceBase + kFormAllowanceFactor * parsed->m_source.size();
    Parser(parsed.get(), 0, &allowance).Run();
    return parsed;
}

// ---- the run-time cache ---------------------------------------------------------------------

namespace {

// Texts above this size are parsed for each use and not kept.
constexpr int kMaxCachedText = 16384;
constexpr size_t kCacheSlots = 64;

struct CacheSlot {
    size_t hash = 0;
    std::shared_ptr<const ParsedTemplate> form;
};

// Where a text was last seen: most texts made at run time are expanded again from the same
// place (a value's text, a tag's argument), so a slot found by the address and checked by the
// bytes spares hashing the text.
struct AddressSlot {
    LPCSTR text = nullptr;
    const CacheSlot* pSlot = nullptr;
};

// One per thread: a direct-mapped table by the text's hash (a collision replaces the slot),
// and in front of it one by the text's address.
class ParsedTemplateCache {
  public:
    ParsedTemplateCache() = default;
    ParsedTemplateCache(const ParsedTemplateCache&) = delete;
    ParsedTemplateCache& operator=(const ParsedTemplateCache&) = delete;
    ~ParsedTemplateCache() {
        CThreadHeapScope heap(0);
        for (CacheSlot& slot : m_slots) {
            slot.form.reset();
        }
    }

    std::shared_ptr<const ParsedTemplate> Get(LPCSTR text, int len) {
        const std::string_view key(text, static_cast<size_t>(len));
        AddressSlot& seen = m_seen[(reinterpret_cast<uintptr_t>(text) >> 3) % kCacheSlots];
        if (seen.text == text && seen.pSlot->form && seen.pSlot->form->Source() == key) {
            return seen.pSlot->form;
        }
        const size_t hash = std::hash<std::string_view>()(key);
        CacheSlot& slot = m_slots[hash % kCacheSlots];
        seen = AddressSlot{text, &slot};
        if (slot.form && slot.hash == hash && slot.form->Source() == key) {
            return slot.form;
        }
        CThreadHeapScope heap(0);
        std::shared_ptr<const ParsedTemplate> form = ParsedTemplate::Parse(text, len);
        slot.hash = hash;
        slot.form = form;
        return form;
    }

  private:
    std::array<CacheSlot, kCacheSlots> m_slots;
    std::array<AddressSlot, kCacheSlots> m_seen;
};

thread_local ParsedTemplateCache t_cache;

}  // namespace

std::shared_ptr<const ParsedTemplate> ParsedTemplateFor(LPCSTR text, int len) {
    if (len > kMaxCachedText) {
        CThreadHeapScope heap(0);
        return ParsedTemplate::Parse(text, len);
    }
    return t_cache.Get(text, len);
}

}  // namespace templates
