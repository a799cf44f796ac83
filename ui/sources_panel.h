// The channel's event sources, with check boxes, a search box and
// "Show all sources".
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstddef>

struct MainWindowState;
struct ChannelSources;

void CreateSourcesPanel(MainWindowState& state, HWND mainWindow, HINSTANCE instance, HFONT uiFont,
                        HFONT boldFont);
void PopulateSourcesList(const ChannelSources& sources);
void UpdateSourcesTitle(size_t tickedCount);
void EnableSourcesPanel(bool enable);
// LVN_ITEMCHANGED of the sources list; returns 0.
LRESULT OnSourcesItemChanged(HWND mainWindow, const NMLISTVIEW& change);
// EN_CHANGE of the search box (only while a channel is shown).
void OnSourcesSearchChanged(HWND mainWindow);
// BN_CLICKED of "Show all sources" (only while a channel is shown).
void OnShowAllSources(HWND mainWindow);
