// Validation, folding and splitting of registry names and paths.
#include "platform/registry/registry_names.h"

#include "platform/ascii.h"

namespace platform::registry_detail {

// Folds, compares, checks and splits names, keeping no state between calls. FoldName returns a
// copy, but SplitKeyPath hands out views into the caller's path, which must outlive them.
std::string FoldName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        c = UpperAscii(c);
    }
    return folded;
}

bool NamesEqual(std::string_view a, std::string_view b) {
    return EqualsNoCaseAscii(a, b);
}

bool IsValidValueName(std::string_view name) {
    return name.size() <= kMaxRegistryNameLength && name.find('\\') == std::string_view::npos;
}

bool IsValidKeyName(std::string_view name) {
    return !name.empty() && IsValidValueName(name);
}

LONG SplitKeyPath(LPCSTR path, std::vector<std::string_view>& names) {
    names.clear();
    if (path == nullptr || *path == '\0') {
        return ERROR_SUCCESS;
    }
    std::string_view rest(path);
    // Only one trailing backslash is dropped: "A\B\" gives A and B, while "\" alone becomes empty
    // and fails below with ERROR_BAD_PATHNAME. The check above guarantees that back() has a
    // character to read.
    if (rest.back() == '\\') {
        rest.remove_suffix(1);
    }
    while (true) {
        const size_t cut = rest.find('\\');
        const std::string_view name = rest.substr(0, cut);
        if (name.empty()) {
            // Names already collected are dropped, so a failed split leaves the list empty.
            names.clear();
            return ERROR_BAD_PATHNAME;
        }
        if (name.size() > kMaxRegistryNameLength) {
            names.clear();
            return ERROR_INVALID_PARAMETER;
        }
        names.push_back(name);
        if (cut == std::string_view::npos) {
            return ERROR_SUCCESS;
        }
        rest.remove_prefix(cut + 1);
    }
}

}  // namespace platform::registry_detail
