// Control ids of the launcher window (dialog template 102) and the bitmap ids of its skin.
#pragma once

inline constexpr int IDD_ORL_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;

inline constexpr int IDC_START_BUTTON = 1003;
inline constexpr int IDC_CLOSE = 1019;
inline constexpr int IDC_START = 1022;
inline constexpr int IDC_COMMUNITY = 1024;
inline constexpr int IDC_EXPLORER_BANNER = 1031;
inline constexpr int IDC_PROGRESS = 1032;
inline constexpr int IDC_EXPLORER_NOTICE = 1033;
inline constexpr int IDC_RESOLUTION = 1034;
inline constexpr int IDC_WINDOW_MODE = 1035;
inline constexpr int IDC_SERVER = 1036;
inline constexpr int IDC_PERCENT = 1038;
inline constexpr int IDC_VERSION = 1039;
inline constexpr int IDC_DOT0 = 1045;
inline constexpr int IDC_DOT1 = 1047;
inline constexpr int IDC_DOT2 = 1048;
inline constexpr int IDC_DOT3 = 1049;
inline constexpr int IDC_DOT4 = 1050;
inline constexpr int IDC_BANNER_LINK = 1051;
// The five banner dots, in their order under the banner.
inline constexpr int kDotIds[] = {IDC_DOT0, IDC_DOT1, IDC_DOT2, IDC_DOT3, IDC_DOT4};
inline constexpr int IDC_REINSTALL = 1052;
// The status beside the version line while a download, an extraction or a repair runs, and the pause
// control before the start button while a download runs.
inline constexpr int IDC_STATUS = 1053;
inline constexpr int IDC_PAUSE = 1054;

// The settings box (template 231).
inline constexpr int IDC_SET_BACKGROUND = 1100;
inline constexpr int IDC_SET_TITLE = 1101;
inline constexpr int IDC_SET_LIMIT_LABEL = 1102;
inline constexpr int IDC_SET_LIMIT = 1103;
inline constexpr int IDC_SET_RUNNER_LABEL = 1104;
inline constexpr int IDC_SET_RUNNER = 1105;
inline constexpr int IDC_SET_RUNNER_PATH_LABEL = 1106;
inline constexpr int IDC_SET_RUNNER_PATH = 1107;
inline constexpr int IDC_SET_REPAIR_LABEL = 1108;
inline constexpr int IDC_SET_VERIFY = 1109;
inline constexpr int IDC_SET_PROGRESS = 1110;
inline constexpr int IDC_SET_RESULT = 1111;
inline constexpr int IDC_SET_LOGS = 1112;
inline constexpr int IDC_SET_LOGS_LABEL = 1113;
inline constexpr int IDC_SET_SAVE = 1114;
inline constexpr int IDC_SET_CLOSE = 1115;

// The commands of the window's menu.
inline constexpr int ID_PAUSE_DOWNLOAD = 32771;
inline constexpr int ID_SETTINGS = 32772;

inline constexpr int IDB_CLOSE = 149;
inline constexpr int IDB_CLOSE_PRESSED = 150;
inline constexpr int IDB_CLOSE_HOVER = 151;
inline constexpr int IDB_START = 152;
inline constexpr int IDB_START_PRESSED = 153;
inline constexpr int IDB_START_HOVER = 154;
inline constexpr int IDB_PROGRESS = 172;
inline constexpr int IDB_COMMUNITY = 176;
inline constexpr int IDB_COMMUNITY_HOVER = 177;
inline constexpr int IDB_COMMUNITY_PRESSED = 178;
inline constexpr int IDB_DOT_ON = 224;
inline constexpr int IDB_DOT_OFF = 225;
inline constexpr int IDB_BACKGROUND_ORVIN = 237;
inline constexpr int IDB_BACKGROUND_KESSA = 238;
inline constexpr int IDB_REINSTALL = 239;
inline constexpr int IDB_REINSTALL_HOVER = 240;
inline constexpr int IDB_REINSTALL_PRESSED = 241;
inline constexpr int IDB_PAUSE = 242;
inline constexpr int IDB_PAUSE_HOVER = 243;
inline constexpr int IDB_PAUSE_PRESSED = 244;
inline constexpr int IDB_RESUME = 245;
inline constexpr int IDB_RESUME_HOVER = 246;
inline constexpr int IDB_RESUME_PRESSED = 247;
inline constexpr int IDB_SETTINGS_BOX = 248;
// The settings box's painted buttons, each normal, hover and pressed.
inline constexpr int IDB_VERIFY = 249;
inline constexpr int IDB_LOGS = 252;
inline constexpr int IDB_SAVE = 255;
inline constexpr int IDB_BOX_CLOSE = 258;

// String-table entries of the window's own texts.
inline constexpr int IDS_STATUS_LEFT = 262;
inline constexpr int IDS_STATUS_PAUSED = 263;
inline constexpr int IDS_STATUS_RETRYING = 264;
inline constexpr int IDS_MENU_PAUSE = 265;
inline constexpr int IDS_MENU_RESUME = 266;
inline constexpr int IDS_MENU_SETTINGS = 267;
inline constexpr int IDS_SET_TITLE = 268;
inline constexpr int IDS_SET_LIMIT = 269;
inline constexpr int IDS_SET_LIMIT_OFF = 270;
inline constexpr int IDS_SET_RUNNER = 271;
inline constexpr int IDS_SET_RUNNER_AUTO = 272;
inline constexpr int IDS_SET_RUNNER_PATH = 273;
inline constexpr int IDS_SET_REPAIR = 274;
inline constexpr int IDS_SET_LOGS = 275;
inline constexpr int IDS_SET_VERIFYING = 276;
inline constexpr int IDS_SET_WHOLE = 277;
inline constexpr int IDS_SET_REPAIRED = 278;
inline constexpr int IDS_SET_BUSY = 279;
inline constexpr int IDS_SET_REINSTALL = 280;
