// CGlobalValuesPage: the tab of the server-properties sheet with the two server-wide numbers
// the server reads when it starts: the completion-port concurrency and the worker-thread count.
//
// The owner puts both numbers into the members before the sheet opens and reads them after
// OK; the page never touches the registry and never marks the sheet (the numbers take effect
// at the next start anyway, which the labels say). Each box takes 0 to 32000; its stepper steps
// from 0 to 32767, and what is typed is checked only by the exchange, so a number above 32000
// can be typed and is refused at OK or when the tab is left.
//
// Ownership: plain members. The window thread only.
#pragma once

#include "admin/property_page.h"

constexpr int IDD_GLOBAL_VALUES = 3200;
constexpr int IDC_PORT_CONCURRENCY = 3201;
constexpr int IDC_PORT_CONCURRENCY_SPIN = 3202;
constexpr int IDC_WORKER_THREADS = 3203;
constexpr int IDC_WORKER_THREADS_SPIN = 3204;

class CGlobalValuesPage : public CPropertyPage {
  public:
    // The largest number each box takes, and the stepper's range.
    static constexpr DWORD MAXIMUM_VALUE = 32000;
    static constexpr int SPIN_UPPER = 32767;

    CGlobalValuesPage();

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    DWORD m_dwConcurrency = 0;
    DWORD m_dwWorkerThreads = 0;
};
