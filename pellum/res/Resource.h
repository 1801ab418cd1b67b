#pragma once
// Resource identifiers of pellum. Commands that the wx document manager and frame handle take
// wx's own numbers (the numbers they had before are in the comments). The other commands keep
// their numbers through CommandId, since wx menu items take ids below 0x8000 only.
#include <wx/defs.h>

// A command number of the 0x8000-0xDFFF range as a wx id, above wx's own ids.
constexpr int CommandId(int number) { return number - 0x8000 + wxID_HIGHEST + 1; }

// One identifier names the menu, the toolbar, the accelerators, the program icon and the
// document string.
constexpr int IDR_MAINFRAME = 128;
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_SHOOTFRAME = 131;

// Cursors, 32 x 32.
constexpr int IDC_SHOOT = 130;
constexpr int IDC_HAND_OPEN = 107;
constexpr int IDC_HAND_GRAB = 105;

// The program's commands.
constexpr int ID_SCREEN_CAPTURE = CommandId(32771);
constexpr int ID_ADD_IMAGE_TO_DB = CommandId(32774);
constexpr int ID_TRIMMING = CommandId(32775);

// The framework's commands.
constexpr int ID_FILE_NEW = wxID_NEW;                   // 57600
constexpr int ID_FILE_OPEN = wxID_OPEN;                 // 57601
constexpr int ID_FILE_SAVE = wxID_SAVE;                 // 57603
constexpr int ID_FILE_SAVE_AS = wxID_SAVEAS;            // 57604
constexpr int ID_FILE_PRINT_SETUP = wxID_PRINT_SETUP;   // 57606
constexpr int ID_FILE_PRINT = wxID_PRINT;               // 57607
constexpr int ID_FILE_PRINT_DIRECT = CommandId(57608);  // printing without the dialog
constexpr int ID_FILE_PRINT_PREVIEW = wxID_PREVIEW;     // 57609
constexpr int ID_EDIT_CLEAR = wxID_CLEAR;               // 57632
constexpr int ID_EDIT_COPY = wxID_COPY;                 // 57634
constexpr int ID_EDIT_CUT = wxID_CUT;                   // 57635
constexpr int ID_EDIT_PASTE = wxID_PASTE;               // 57637
constexpr int ID_EDIT_UNDO = wxID_UNDO;                 // 57643
constexpr int ID_APP_ABOUT = wxID_ABOUT;                // 57664
// Not wxID_EXIT: GTK would add its stock shortcut Ctrl+Q to that item.
constexpr int ID_APP_EXIT = CommandId(57665);
constexpr int ID_NEXT_PANE = CommandId(57680);
constexpr int ID_PREV_PANE = CommandId(57681);
constexpr int ID_VIEW_TOOLBAR = CommandId(59392);
constexpr int ID_VIEW_STATUS_BAR = CommandId(59393);

// Bars of the frame; the toolbar and the status bar share the numbers of their toggles.
constexpr int AFX_IDW_TOOLBAR = ID_VIEW_TOOLBAR;
constexpr int AFX_IDW_STATUS_BAR = ID_VIEW_STATUS_BAR;

// Status bar indicators (string table numbers).
constexpr int ID_INDICATOR_CAPS = 59137;
constexpr int ID_INDICATOR_NUM = 59138;
constexpr int ID_INDICATOR_SCRL = 59139;
constexpr int ID_INDICATOR_KANA = 59142;

// Strings that are not command prompts.
constexpr int IDS_IMAGE_STORE_UNSET = 129;
constexpr int IDS_IMAGE_STORE_NOT_READY = 130;
constexpr int IDS_IMAGE_STORE_CHECK_DISK = 131;
constexpr int AFX_IDS_APP_TITLE = 57344;
constexpr int AFX_IDS_IDLEMESSAGE = 57345;
constexpr int AFX_IDS_PREVIEW_CLOSE = 61445;
