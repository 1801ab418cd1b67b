#pragma once
// Resource identifiers of vantrel's version dialog, settings dialog and program icon.

// The program icon.
constexpr int IDR_MAINFRAME = 128;

// The version dialog.
constexpr int IDD_ABOUTBOX = 100;

// The settings dialog and its check boxes.
constexpr int IDD_SETTING = 103;
constexpr int IDC_MT_ID = 1003;
constexpr int IDC_MT_NAME = 1004;
constexpr int IDC_MT_KANA = 1005;
constexpr int IDC_MT_BIRTH = 1006;
constexpr int IDC_MT_SEX = 1007;
constexpr int IDC_IMG_GET = 1008;
constexpr int IDC_IMG_DEL = 1009;
constexpr int IDC_DEL_BTN = 1010;
constexpr int IDC_SUB_DIR = 1011;
