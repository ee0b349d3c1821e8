// The dialog data exchange.
#include "admin/data_exchange.h"

#include "platform/messages.h"
#include "platform/prompter.h"

namespace {

// Moves values between controls and fields, in the direction that m_bSaveAndValidate gives.
// Loading writes the field to its control; saving reads the control, checks the value and passes
// it to Take. The first bad value goes to Fail, which runs the collected undo steps, shows the
// message and moves the focus. Finish closes the exchange and tells whether it passed.
constexpr char kTooLong[] = "Enter no more than %1 characters.";
constexpr char kNotInRange[] = "Enter a whole number from %1 to %2.";

// Digits of the largest number looked at: beyond that, any number is out of every range.
constexpr int kMaxDigits = 12;

CString Inserted(LPCSTR pszPattern, const std::vector<CString>& inserts) {
    std::vector<const char*> pointers;
    for (const CString& insert : inserts) {
        // These pointers are into the strings of inserts, which the caller keeps alive until the
        // call returns.
        pointers.push_back(insert);
    }
    std::string text;
    platform::FormatInserts(pszPattern, pointers.data(), static_cast<int>(pointers.size()), &text);
    return CString(text.c_str());
}

CString Decimal(unsigned long long n) {
    CString text;
    text.Format("%llu", n);
    return text;
}

}  // namespace

CDataExchange::CDataExchange(platform::ui::Window* pWnd, BOOL bSaveAndValidate, BOOL bAllOrNothing)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pWnd), m_bAllOrNothing(bAllOrNothing) {}

CDataExchange::~CDataExchange() {
    // Covers an exchange that its user did not finish; a second Finish changes nothing.
    Finish();
}

void CDataExchange::Fail(int nId, LPCSTR pszMessage) {
    if (m_bFailed) {
        return;
    }
    m_bFailed = TRUE;
    // Newest first, so that a field taken twice gets its oldest value back: after 1, 2, 3 the
    // steps restore 2 and then 1, where the other order would end at 2.
    for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it) {
        (*it)();
    }
    m_undo.clear();
    platform::Prompter* pPrompter = platform::GetPrompter();
    if (pszMessage != nullptr && pPrompter != nullptr) {
        const CString caption = m_pDlgWnd != nullptr ? m_pDlgWnd->GetWindowText() : CString();
        pPrompter->MessageBox(m_pDlgWnd, pszMessage, caption, MB_OK | MB_ICONEXCLAMATION);
    }
    if (m_pDlgWnd != nullptr) {
        m_pDlgWnd->SetFocusItem(nId);
    }
}

BOOL CDataExchange::Finish() {
    if (!m_bFinished) {
        m_bFinished = TRUE;
        // Dropping the steps makes the taken values final.
        m_undo.clear();
    }
    return !m_bFailed;
}

BOOL ParseUnsigned(const CString& text, unsigned long long* pnValue) {
    CString trimmed = text;
    trimmed.Trim();
    // Twelve digits give at most 999999999999, so the 64-bit sum below cannot overflow. Leading
    // zeros count too: thirteen digits are refused even when the number is small.
    if (trimmed.IsEmpty() || trimmed.GetLength() > kMaxDigits) {
        return FALSE;
    }
    unsigned long long nValue = 0;
    for (int i = 0; i < trimmed.GetLength(); ++i) {
        const char c = trimmed.GetAt(i);
        // Signs, points and inner spaces are refused as well, so "-1" and "1.5" fail, and the
        // caller's value stays unchanged.
        if (c < '0' || c > '9') {
            return FALSE;
        }
        nValue = nValue * 10 + static_cast<unsigned>(c - '0');
    }
    *pnValue = nValue;
    return TRUE;
}

void DDX_Text(CDataExchange* pDX, int nId, CString& value, int nMaxBytes) {
    if (!pDX->Active() || pDX->m_pDlgWnd == nullptr) {
        return;
    }
    platform::ui::Window* pWnd = pDX->m_pDlgWnd;
    if (!pDX->m_bSaveAndValidate) {
        pWnd->LimitText(nId, nMaxBytes);
        pWnd->SetDlgItemText(nId, value);
        return;
    }
    const CString text = pWnd->GetDlgItemText(nId);
    // Tested again on saving, since a limit on typing does not shorten a text that the program
    // itself put into the box.
    if (nMaxBytes != platform::ui::EDIT_NO_LIMIT && text.GetLength() > nMaxBytes) {
        pDX->Fail(nId, Inserted(kTooLong, {Decimal(static_cast<unsigned>(nMaxBytes))}));
        return;
    }
    pDX->Take(value, text);
}

void DDX_CBString(CDataExchange* pDX, int nId, CString& value, int nMaxBytes) {
    DDX_Text(pDX, nId, value, nMaxBytes);
}

void DDX_Number(CDataExchange* pDX, int nId, DWORD& value, DWORD nMin, DWORD nMax) {
    if (!pDX->Active() || pDX->m_pDlgWnd == nullptr) {
        return;
    }
    platform::ui::Window* pWnd = pDX->m_pDlgWnd;
    if (!pDX->m_bSaveAndValidate) {
        // With no typing limit, a number with too many digits reaches the range test and its
        // message.
        pWnd->LimitText(nId, platform::ui::EDIT_NO_LIMIT);
        pWnd->SetDlgItemText(nId, Decimal(value));
        return;
    }
    unsigned long long nValue = 0;
    // The comparison is made in 64 bits, before narrowing: 4294967297 cast to a DWORD would be 1
    // and could pass as valid.
    if (!ParseUnsigned(pWnd->GetDlgItemText(nId), &nValue) || nValue < nMin || nValue > nMax) {
        pDX->Fail(nId, Inserted(kNotInRange, {Decimal(nMin), Decimal(nMax)}));
        return;
    }
    pDX->Take(value, static_cast<DWORD>(nValue));
}

void DDX_Check(CDataExchange* pDX, int nId, BOOL& value) {
    if (!pDX->Active() || pDX->m_pDlgWnd == nullptr) {
        return;
    }
    if (!pDX->m_bSaveAndValidate) {
        pDX->m_pDlgWnd->CheckDlgButton(nId, value);
        return;
    }
    // Any nonzero state is stored as TRUE, so that fields can be compared by value.
    pDX->Take(value, pDX->m_pDlgWnd->IsDlgButtonChecked(nId) ? TRUE : FALSE);
}
