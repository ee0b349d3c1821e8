// The installed tables of default variables.
#include "config/default_variables.h"

#include <atomic>

namespace config {
namespace {

// Holds just the end mark, so a loop over it stops at once.
constexpr CTemplateVariableDefault kNoDefaults[] = {{nullptr, 0, 0, 0}};

// Indexed by the value of VariableLevel, kServer 0 to kProxy 3; a fifth level needs a longer
// array.
std::atomic<const CTemplateVariableDefault*> g_apTables[4] = {};

std::atomic<const CTemplateVariableDefault*>& Slot(VariableLevel level) {
    return g_apTables[static_cast<int>(level)];
}

}  // namespace

const CTemplateVariableDefault* DefaultVariables(VariableLevel level) {
    const CTemplateVariableDefault* pTable = Slot(level).load();
    return pTable != nullptr ? pTable : kNoDefaults;
}

void SetDefaultVariables(VariableLevel level, const CTemplateVariableDefault* pTable) {
    Slot(level).store(pTable);
}

}  // namespace config
