// The owner-data list of the shown channel's events.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct MainWindowState;

// Makes the list control, its image list and columns; stores it in state.eventList.
void CreateEventList(MainWindowState& state, HWND parent, HINSTANCE instance);
void CreateEventListColumns(MainWindowState& state);
// Lists `rows` rows where the list shows the first of them already, as
// SetVisibleCount does, but repaints only the rows added: the ones shown are
// unchanged.
void ExtendListedRows(size_t rows);
// Deselects every row and takes the focus off them: the rows are about to
// show other records, so a kept selection would point at another event.
void ClearListSelection();
// Shows the list from its first row (the newest event): a list of other rows
// than before (another channel, a reload, another filter text) opens at its
// top, wherever the previous one was scrolled to.
void ShowListFromTop();

// The selection as records rather than rows: the allRecords index of each
// selected row (empty when nothing, or more than a few hundred rows, are
// selected) and of the focused row.
struct ListSelection {
    std::vector<uint32_t> records;
    int64_t focusedRecord = -1;
    bool many = false;  // too many rows were selected to follow them
};
ListSelection SelectedRecords();

// After visibleRows was rebuilt: each record of `before` that is still listed
// is selected again at its new row, the details pane keeping its text.  When
// the record the pane describes is not among them, nothing stays selected and
// the pane is emptied, so a highlighted row never disagrees with it.
void FollowSelection(const ListSelection& before);

// WM_NOTIFY whose source is the event list.
LRESULT OnEventListNotify(HWND mainWindow, NMHDR* header);
