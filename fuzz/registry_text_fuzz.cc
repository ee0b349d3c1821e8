// Fuzz target of the REGEDIT4 import text: the input is parsed as portolan-reg's import reads a
// file. Parsing never touches the registry; it must end with operations or an error that names
// a line, and every operation must name a hive and a line of the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<platform::RegistryTextOperation> operations;
    std::string error;
    if (!platform::ParseRegistryText(text, operations, error)) {
        if (error.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    for (const platform::RegistryTextOperation& operation : operations) {
        if (operation.hive == nullptr || operation.line < 1 ||
            static_cast<size_t>(operation.line) > size + 1) {
            __builtin_trap();
        }
    }
    return 0;
}
