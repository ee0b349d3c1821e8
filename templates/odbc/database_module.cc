// The database query module: not built yet. The registrar binds nothing until the module lands;
// it stays in the handler scope's order (templates/module_registrars.h) in the meantime.
#include "templates/module_registrars.h"

void RegisterDatabaseModule(CVariableScope* /*pHandlers*/) {}
void ShutdownDatabaseModule() {}
