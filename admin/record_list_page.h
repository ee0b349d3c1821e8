// CRecordListPage: what the site list (HTTP sheet) and the chat list (chat sheet) share: the
// records of a service configuration, one row each in list order, with Add, Edit and Remove,
// each record edited in a nested sheet on a working copy (the derived page's EditSettings).
//
// - Add: ProposeNew fills a new record, EditSettings runs its sheet; after OK the record is
//   appended, selected, and the page's sheet marked.
// - Edit (and a double-click): the record is copied and taken out of the list, so that the
//   sheet's checks for a name, port or address in use see only the other records; the copy
//   goes back at the end, confirmed or not (the server makes its instances in list order), and
//   is selected. EditSettings alone passes on the record sheet's flag.
// - Remove: deleted without a question, the first row selected, the sheet marked.
// A row's item data is the record's position in the list.
//
// Ownership: m_pConfig is the nested sheet's working configuration, not owned. The window
// thread only.
#pragma once

#include <vector>

#include "admin/config_sheet.h"
#include "admin/list_page.h"
#include "admin/property_page.h"
#include "platform/string.h"

template <class TConfig, class TRecord>
class CRecordListPage : public CPropertyPage, private admin::ListPageTable {
  public:
    CRecordListPage(const platform::ui::DialogTemplate& dialogTemplate,
                    const admin::ListPageIds& ids, std::vector<int> tabStops)
        : CPropertyPage(dialogTemplate), m_rows(*this, ids, 0), m_tabStops(std::move(tabStops)) {}

    BOOL OnInitDialog() override {
        CPropertyPage::OnInitDialog();
        if (!m_tabStops.empty()) {
            GetWindow()->SetTabStops(m_rows.Ids().nList, m_tabStops.data(),
                                     static_cast<int>(m_tabStops.size()));
        }
        m_rows.Init(GetWindow());
        return TRUE;
    }
    void OnCommand(int nId) override {
        if (!m_rows.OnCommand(nId)) {
            CPropertyPage::OnCommand(nId);
        }
    }
    void OnControlNotify(int nId, UINT nCode) override { m_rows.OnControlNotify(nId, nCode); }

    // Runs the record sheet on a copy of record; after OK the copy is assigned to it. The
    // sheet's result.
    virtual int EditSettings(TRecord& record) = 0;

    TConfig* m_pConfig = nullptr;

  protected:
    // The row of a record: its fields separated by tabs.
    virtual CString RowText(const TRecord& record) const = 0;
    // The values a new record is proposed with.
    virtual void ProposeNew(TRecord& record) const = 0;

  private:
    void FillRows(std::vector<admin::ListRow>& rows) override {
        for (POSITION pos = m_pConfig->GetHeadPosition(); pos;) {
            const POSITION at = pos;
            rows.push_back({RowText(m_pConfig->GetNext(pos)), reinterpret_cast<uintptr_t>(at)});
        }
    }
    BOOL AddEntry() override {
        TRecord record;
        ProposeNew(record);
        if (EditSettings(record) != IDOK) {
            return FALSE;
        }
        m_pConfig->AddTail(record);
        m_bSelectLast = TRUE;
        MarkModified();
        return TRUE;
    }
    void EditEntry(uintptr_t data) override {
        const POSITION pos = reinterpret_cast<POSITION>(data);
        TRecord record(m_pConfig->GetAt(pos));
        admin::EditTakenOut([&]() { m_pConfig->RemoveAt(pos); }, [&]() { EditSettings(record); },
                            [&]() { m_pConfig->AddTail(record); });
        m_bSelectLast = TRUE;
    }
    void RemoveEntry(uintptr_t data) override {
        m_pConfig->RemoveAt(reinterpret_cast<POSITION>(data));
        MarkModified();
    }
    void OnTableChanged() override {
        // The rows were filled with the first one selected; Add and Edit select the record at
        // the end, where they put it.
        if (m_bSelectLast && m_pConfig->GetTailPosition() != nullptr) {
            m_rows.Fill(TRUE, reinterpret_cast<uintptr_t>(m_pConfig->GetTailPosition()));
        }
        m_bSelectLast = FALSE;
    }
    void MarkModified() {
        if (GetSheet() != nullptr) {
            GetSheet()->m_bModified = TRUE;
        }
    }

    admin::CListPageRows m_rows;
    const std::vector<int> m_tabStops;
    BOOL m_bSelectLast = FALSE;
};
