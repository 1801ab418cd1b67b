#pragma once
// Resource identifiers of pellum. The program's own numbers are kept; the framework's commands
// keep their names but take wx's numbers, so that the document manager and the frame handle
// them (the numbers they had before are in the comments).
#include <wx/defs.h>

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
constexpr int ID_SCREEN_CAPTURE = 32771;
constexpr int ID_ADD_IMAGE_TO_DB = 32774;
constexpr int ID_TRIMMING = 32775;

// The framework's commands.
constexpr int ID_FILE_NEW = wxID_NEW;                   // 57600
constexpr int ID_FILE_OPEN = wxID_OPEN;                 // 57601
constexpr int ID_FILE_SAVE = wxID_SAVE;                 // 57603
constexpr int ID_FILE_SAVE_AS = wxID_SAVEAS;            // 57604
constexpr int ID_FILE_PRINT_SETUP = wxID_PRINT_SETUP;   // 57606
constexpr int ID_FILE_PRINT = wxID_PRINT;               // 57607
constexpr int ID_FILE_PRINT_DIRECT = 57608;             // printing without the dialog
constexpr int ID_FILE_PRINT_PREVIEW = wxID_PREVIEW;     // 57609
constexpr int ID_EDIT_CLEAR = wxID_CLEAR;               // 57632
constexpr int ID_EDIT_COPY = wxID_COPY;                 // 57634
constexpr int ID_EDIT_CUT = wxID_CUT;                   // 57635
constexpr int ID_EDIT_PASTE = wxID_PASTE;               // 57637
constexpr int ID_EDIT_UNDO = wxID_UNDO;                 // 57643
constexpr int ID_APP_ABOUT = wxID_ABOUT;                // 57664
constexpr int ID_APP_EXIT = wxID_EXIT;                  // 57665
constexpr int ID_NEXT_PANE = 57680;
constexpr int ID_PREV_PANE = 57681;
constexpr int ID_VIEW_TOOLBAR = 59392;
constexpr int ID_VIEW_STATUS_BAR = 59393;

// Bars of the frame; the toolbar and the status bar share the numbers of their toggles.
constexpr int AFX_IDW_TOOLBAR = 59392;
constexpr int AFX_IDW_STATUS_BAR = 59393;

// Status bar indicators.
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
