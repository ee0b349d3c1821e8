// CListPageRows: the part that every table page of the administration shares: a list of the
// table's entries with Add, Edit and Remove beside it.
//
// A table page (the variables, the redirects, the content types, ...) derives from
// CPropertyPage as every page does and keeps one CListPageRows as a member, to which it hands
// its commands and notifications. The page says how its table becomes rows (ListPageTable::
// FillRows: one row per entry, its fields separated by a tab, and as item data what identifies
// the entry) and what Add, Edit and Remove do to the table; the rows hold the rest:
// - every change rebuilds the rows from the table with redrawing off, then selects the row of
//   the entry asked for, else the first row;
// - Add is always enabled, Edit and Remove only while a row is selected, and a double-click on
//   a row is Edit;
// - Add refills only when its dialog ended with OK; Edit and Remove always refill;
// - after every change the table's OnTableChanged runs (the variable page marks its sheet
//   there; Edit counts as a change also when its dialog was cancelled).
// Edit takes the entry out of the table before its dialog runs, so that the dialog's test for a
// name in use does not find the entry itself, and always puts back what the dialog holds: the
// new values after OK, the values it opened with after Cancel (a refused OK leaves the dialog's
// fields as they were, see admin/dialog.h). EditTakenOut is that order in one place.
//
// Ownership: the rows point to the page's window and table, both the page's. The item data of
// a row is valid until the next change of the table. The window thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"
#include "platform/ui/window.h"

namespace admin {

struct ListRow {
    CString text;
    uintptr_t data = 0;
};

// What a table page tells its rows.
class ListPageTable {
  public:
    // The rows of the table's own entries, in its order.
    virtual void FillRows(std::vector<ListRow>& rows) = 0;
    // Runs the entry dialog for a new entry; TRUE when it ended with OK and the table changed.
    virtual BOOL AddEntry() = 0;
    // Edits the entry of the row's item data (taken out and put back, see EditTakenOut).
    virtual void EditEntry(uintptr_t data) = 0;
    virtual void RemoveEntry(uintptr_t data) = 0;
    // After each change of the table.
    virtual void OnTableChanged() {}

  protected:
    ~ListPageTable() = default;
};

// The ids of a table page's list and buttons.
struct ListPageIds {
    int nList;
    int nAdd;
    int nEdit;
    int nRemove;
};

class CListPageRows {
  public:
    CListPageRows(ListPageTable& table, const ListPageIds& ids, int nTabStop);

    // The page's window was made: the tab stop (none for 0), then the rows.
    void Init(platform::ui::Window* pWnd);
    // Rebuilds the rows; selects the row whose item data is select (when bSelect), else row 0.
    void Fill(BOOL bSelect = FALSE, uintptr_t select = 0);
    // The item data of the selected row; FALSE when no row is selected.
    BOOL GetSelected(uintptr_t* pData) const;
    // A button of the list: Add, Edit or Remove done; FALSE for any other id.
    BOOL OnCommand(int nId);
    // A double-click on a row is Edit; FALSE for any other notification.
    BOOL OnControlNotify(int nId, UINT nCode);

    const ListPageIds& Ids() const { return m_ids; }

  private:
    void Add();
    void Edit();
    void Remove();

    ListPageTable& m_table;
    const ListPageIds m_ids;
    const int m_nTabStop;
    platform::ui::Window* m_pWnd = nullptr;
};

// Edit's order: takeOut() removes the entry, run() shows the dialog (its result does not
// matter), putBack() stores what the dialog holds.
template <class TakeOut, class Run, class PutBack>
void EditTakenOut(TakeOut takeOut, Run run, PutBack putBack) {
    takeOut();
    run();
    putBack();
}

// The key and value of a map's entry at pos (a position from its own walk).
template <class Map, class Key, class Value>
void EntryAt(const Map& map, POSITION pos, Key& key, Value& value) {
    POSITION next = pos;
    map.GetNextAssoc(next, key, value);
}

// Removes the map's entry at the row's position (item data).
template <class Key, class Value, class Map>
void RemoveEntryAt(Map& map, uintptr_t data) {
    Key key{};
    Value value{};
    EntryAt(map, reinterpret_cast<POSITION>(data), key, value);
    map.RemoveKey(key);
}

// Edit on a map: the entry at the row's position is copied into the dialog's key and value,
// taken out, run() shows the dialog, and what the dialog then holds goes back under
// storedKey(key) (the lower-cased name, for the tables that store names so).
template <class Map, class Key, class Value, class Run, class StoredKey>
void EditMapEntry(Map& map, uintptr_t data, Key& key, Value& value, Run run, StoredKey storedKey) {
    EntryAt(map, reinterpret_cast<POSITION>(data), key, value);
    const Key oldKey = key;
    EditTakenOut([&]() { map.RemoveKey(oldKey); }, run,
                 [&]() { map.SetAt(storedKey(key), value); });
}

// The key a name is stored under: lower-cased ('A'..'Z').
inline CString StoredName(const CString& name) {
    return platform::Lowered(name);
}

// The rows of a map: one per entry, made by text(key, value), with the entry's position as
// item data; skip(key) leaves an entry out.
template <class Key, class Value, class Map, class Text, class Skip>
void MapRows(const Map& map, std::vector<ListRow>& rows, Text text, Skip skip) {
    Key key{};
    Value value{};
    for (POSITION pos = map.GetStartPosition(); pos;) {
        const POSITION at = pos;
        map.GetNextAssoc(pos, key, value);
        if (!skip(key, value)) {
            rows.push_back({text(key, value), reinterpret_cast<uintptr_t>(at)});
        }
    }
}

// The two fields of a row: first, a tab, second.
CString RowText(LPCSTR pszFirst, LPCSTR pszSecond);

}  // namespace admin
