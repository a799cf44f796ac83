// Resource, command and control identifiers.  Included by tarnwick.rc (so
// only #define lines) and by the program's code.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// Strings
#define IDS_APP_TITLE 103      // window title, "Tarnwick"
#define IDS_WINDOW_CLASS 109   // window class name, "TARNWICK"

// Menus, accelerators, dialogs
#define IDR_MAIN_MENU 109
#define IDR_ACCELERATORS 109
#define IDR_CONTEXT_MENU 130
#define IDD_ABOUTBOX 103

// Icons: the program
#define IDI_TARNWICK 2
// Icons: channel tree node kinds
#define IDI_TREE_ROOT 133
#define IDI_TREE_PUBLISHER_FOLDER 136
#define IDI_TREE_WINDOWS_LOGS 137
#define IDI_TREE_DEBUG_CHANNEL 138
#define IDI_TREE_SERVICE_LOGS 139
#define IDI_TREE_ADMIN_CHANNEL 140
#define IDI_TREE_ANALYTIC_CHANNEL 141
#define IDI_TREE_OPERATIONAL_CHANNEL 142
// Icons: event levels
#define IDI_LEVEL_INFORMATION 144
#define IDI_LEVEL_WARNING 145
#define IDI_LEVEL_ERROR 146
#define IDI_LEVEL_AUDIT_FAILURE 147
#define IDI_LEVEL_AUDIT_SUCCESS 148

// Commands
#define IDM_ABOUT 104
#define IDM_EXIT 105
#define IDM_REFRESH 32773
#define IDM_SET_AS_FROM 32774
#define IDM_SET_AS_TO 32775

// Controls of the main window
#define IDC_STATUS_BAR 110
#define IDC_TOOLBAR 1002
#define IDC_FROM_PICKER 1003
#define IDC_TO_PICKER 1005
#define IDC_TREE_VIEW 1101
#define IDC_SOURCES_PANE 1103
#define IDC_DETAILS_PANE 1104
#define IDC_LOADED_VALUE 1105
#define IDC_CHANNEL_TITLE 1106
#define IDC_HEADER_PANE 1107
#define IDC_DETAILS_TABS 1108
#define IDC_DETAILS_TEXT 1109
#define IDC_TOTAL_VALUE 1110
#define IDC_LOADED_LABEL 1111
#define IDC_TOTAL_LABEL 1112
#define IDC_SOURCES_LABEL 1113
#define IDC_SOURCES_SEARCH 1114
#define IDC_SOURCES_LIST 1115
#define IDC_SHOW_ALL_SOURCES 1116
#define IDC_EVENT_LIST 40004
#define IDC_FILTER_EDIT 40006

// Controls of the About box
#define IDC_ICONS_LINK 1000
#define IDC_TIP_LINK 1001
