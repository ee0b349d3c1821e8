// CGlobalValuesPage: two numbers with steppers.
#include "admin/global_values_page.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

// The last label spells out the limit of 32000 as text, so it has to change along with
// MAXIMUM_VALUE.
const DialogItem kItems[] = {
    {ItemKind::Text, 0, "Completion-port &concurrency:", 0, 0},
    {ItemKind::Edit, IDC_PORT_CONCURRENCY, nullptr, 0, 1},
    {ItemKind::UpDown, IDC_PORT_CONCURRENCY_SPIN, nullptr, 0, 2},
    {ItemKind::Text, 0,
     "How many worker threads the completion port lets run at once; 0 lets it run as many as "
     "there are processors.",
     1, 0, 1, 3},
    {ItemKind::Text, 0, "&Worker threads:", 2, 0},
    {ItemKind::Edit, IDC_WORKER_THREADS, nullptr, 2, 1},
    {ItemKind::UpDown, IDC_WORKER_THREADS_SPIN, nullptr, 2, 2},
    {ItemKind::Text, 0,
     "0 turns the completion-port model off (every connection gets a thread of its own); "
     "1 means three threads per processor.",
     3, 0, 1, 3},
    {ItemKind::Text, 0,
     "Both numbers go from 0 to 32000 and take effect when the server starts again.", 4, 0, 1, 3},
};

const platform::ui::DialogTemplate kTemplate = {IDD_GLOBAL_VALUES, "Global Values", kItems,
                                                static_cast<int>(sizeof kItems / sizeof kItems[0])};

}  // namespace

CGlobalValuesPage::CGlobalValuesPage() : CPropertyPage(kTemplate) {}

// The first failure stops the exchange, and a page keeps what was taken before it: with 8 and
// 40000 typed, the concurrency becomes 8, the second box is refused and m_dwWorkerThreads keeps
// its old value.
void CGlobalValuesPage::DoDataExchange(CDataExchange* pDX) {
    DDX_Number(pDX, IDC_PORT_CONCURRENCY, m_dwConcurrency, 0, MAXIMUM_VALUE);
    DDX_Number(pDX, IDC_WORKER_THREADS, m_dwWorkerThreads, 0, MAXIMUM_VALUE);
}

BOOL CGlobalValuesPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // The one layout is the one with up-downs: this platform is what version 4.0 offered.
    GetWindow()->SetUpDownRange(IDC_PORT_CONCURRENCY_SPIN, 0, SPIN_UPPER);
    // The stepper's range is wider than the accepted one: stepping can reach 32001 to 32767, which
    // the DDX_Number range then refuses on saving. The range here is therefore no substitute for
    // that check.
    GetWindow()->SetUpDownRange(IDC_WORKER_THREADS_SPIN, 0, SPIN_UPPER);
    return TRUE;
}
