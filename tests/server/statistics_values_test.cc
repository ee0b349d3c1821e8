// The statistics values: status-block fields printed in templates.
#include "server/statistics_values.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text_buffer.h"
#include "config/site_settings.h"
#include "server/server_instance.h"
#include "server/status_block.h"
#include "tags/module_registrars.h"
#include "templates/variable_scope.h"
#include "tests/support/scoped_setting.h"

namespace {

// Passes no scope, since the values tested here take their number or text from a status block. The
// string is built from the buffer's own length, so it holds exactly what Emit appended.
std::string EmitOf(CTemplateValue& value) {
    CTextBuffer out(16);
    value.Emit(nullptr, &out, nullptr, 0);
    return std::string(out.GetString(), out.GetLength());
}

TEST(StatisticsValuesTest, WithoutBlocksNumbersPrintZeroAndTextsNothing) {
    // Drops any block left in the process, so the value below has nothing to read and must fall
    // back to "0".
    core::ReleaseGlobalStatusBlock();
    CGlobalStatisticValue global(16, FALSE);
    EXPECT_EQ("0", EmitOf(global));
    const CSiteSettings settings;
    CServerInstance* pInstance = new CServerInstance(&settings);  // never started: no block
    CServiceStatisticValue number(pInstance, 92, FALSE);
    CServiceStatisticText text(pInstance, 8);
    EXPECT_EQ("0", EmitOf(number));
    EXPECT_EQ("", EmitOf(text));
    DeleteServerInstances();
}

TEST(StatisticsValuesTest, FieldsPrintSignedOrUnsigned) {
    const test_support::ScopedSetting names(
        [] { core::SetStatusBlockNames("PortolanStatisticsTest", "PortolanStatisticsTestMutex"); },
        [] { core::SetStatusBlockNames(nullptr, nullptr); });
    // An ASSERT, because the next lines write straight through g_pStatusBlock.
    ASSERT_NE(nullptr, core::CreateGlobalStatusBlock());
    // As 32 bits, -2 is 4294967296 - 2 = 4294967294, which is what the unsigned reading of offset
    // 8 prints below.
    g_pStatusBlock->m_nActive = -2;
    // Larger than the greatest signed 32-bit number, 2147483647; a signed conversion on the way
    // would print -294967296.
    g_pStatusBlock->m_nConnections = 4000000000u;
    CGlobalStatisticValue activeSigned(8, TRUE);
    CGlobalStatisticValue activeUnsigned(8, FALSE);
    CGlobalStatisticValue connections(16, FALSE);
    CGlobalStatisticValue version(0, FALSE);
    EXPECT_EQ("-2", EmitOf(activeSigned));
    EXPECT_EQ("4294967294", EmitOf(activeUnsigned));
    EXPECT_EQ("4000000000", EmitOf(connections));
    EXPECT_EQ("65536", EmitOf(version));
    core::ReleaseGlobalStatusBlock();
}

TEST(StatisticsValuesTest, TheRegistrarBindsTheTenGlobalNamesOverEarlierOnes) {
    CVariableScope handlers(nullptr, 511);
    // A text value under one of the names: if registration left it in place, the dynamic_cast
    // below would give null for that name.
    handlers.SetText("statconnections", "an earlier binding");
    RegisterStatisticsTags(&handlers);
    for (const core::GlobalStatistic& statistic : core::kGlobalStatistics) {
        CTemplateValue* pValue = handlers.FindValue(statistic.pszName, nullptr);
        ASSERT_NE(nullptr, pValue) << statistic.pszName;
        EXPECT_NE(nullptr, dynamic_cast<CGlobalStatisticValue*>(pValue)) << statistic.pszName;
    }
}

}  // namespace
