// The statistics registrar: binds the global statistics (server/statistics_values.h)
// into the handler scope. It is the last registrar, so these names win over any earlier
// binding of the same name.
#include <cstring>

#include "server/statistics_values.h"
#include "tags/module_registrars.h"
#include "templates/variable_scope.h"

void RegisterStatisticsTags(CVariableScope* pHandlers) {
    int nIndex = 0;
    for (const core::GlobalStatistic& statistic : core::kGlobalStatistics) {
        CTemplateValue* pValue = new CGlobalStatisticValue(statistic.nOffset, FALSE);
        if (nIndex++ < 3) {
            pHandlers->AddValue(statistic.pszName, static_cast<int>(std::strlen(statistic.pszName)),
                                pValue);
        } else {
            CString strName(statistic.pszName);
            strName.MakeLower();
            pHandlers->SetValue(strName, pValue);
        }
    }
}
