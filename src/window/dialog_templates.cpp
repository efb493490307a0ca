#include "window/dialog_templates.h"

#include "window/control_ids.h"

namespace {

// Controls the build sequence moves start outside the visible window, where the template puts them.
// The version text is 201 x 16 dialog units of 9-point MS Sans Serif: 302 x 20 pixels here.
constexpr ControlTemplate kLauncherControls[] = {
    {IDC_START_BUTTON, ControlKind::PushButton, {-200, -200, 50, 14}, 0, ""},
    {IDC_EXPLORER_BANNER, ControlKind::WebView, {-600, 0, 446, 300}, 0, ""},
    {IDC_EXPLORER_NOTICE, ControlKind::WebView, {-600, 300, 350, 205}, 0, ""},
    {IDC_BANNER_LINK, ControlKind::Image, {-500, 0, 382, 215}, 0, ""},
    {IDC_CLOSE, ControlKind::Image, {735, 5, 20, 20}, IDB_CLOSE, ""},
    {IDC_START, ControlKind::Image, {-200, -100, 142, 50}, 0, ""},
    {IDC_REINSTALL, ControlKind::Image, {-200, -200, 67, 30}, 0, ""},
    {IDC_COMMUNITY, ControlKind::Image, {491, 110, 67, 30}, IDB_COMMUNITY, ""},
    {IDC_PROGRESS, ControlKind::Image, {40, 460, 12, 12}, IDB_PROGRESS, ""},
    {IDC_RESOLUTION, ControlKind::ComboBox, {-300, 0, 94, 150}, 0, ""},
    {IDC_WINDOW_MODE, ControlKind::CheckBox, {-300, 40, 14, 14}, 0, ""},
    {IDC_SERVER, ControlKind::ComboBox, {-300, 80, 74, 150}, 0, ""},
    {IDC_PERCENT, ControlKind::Text, {-8, -178, 14, 13}, 0, "0%"},
    {IDC_VERSION, ControlKind::Text, {-400, 0, 302, 20}, 0, ""},
    {IDC_DOT0, ControlKind::Image, {-100, 0, 13, 13}, 0, ""},
    {IDC_DOT1, ControlKind::Image, {-100, 20, 13, 13}, 0, ""},
    {IDC_DOT2, ControlKind::Image, {-100, 40, 13, 13}, 0, ""},
    {IDC_DOT3, ControlKind::Image, {-100, 60, 13, 13}, 0, ""},
    {IDC_DOT4, ControlKind::Image, {-100, 80, 13, 13}, 0, ""},
    {IDC_STATUS, ControlKind::Text, {-400, 40, 254, 18}, 0, ""},
    {IDC_PAUSE, ControlKind::Image, {-100, 100, 20, 20}, 0, ""},
};

// The installing box: 159 x 69 dialog units of 8-point MS Shell Dlg, one centred text.
constexpr ControlTemplate kInstallingControls[] = {
    {-1, ControlKind::Text, {11, 11, 218, 89}, 0, "현재 필수 설치 프로그램들을\n 설치중입니다"},
};

// The preparing box: the installing box's shape, with its own text.
constexpr ControlTemplate kPreparingControls[] = {
    {-1,
     ControlKind::Text,
     {11, 11, 218, 89},
     0,
     "게임 실행 환경을 준비하고 있습니다.\n잠시만 기다려 주십시오."},
};

// The settings box: the download cap, the compatibility runner, the repair with its bar and result,
// and the log folder. Its picture lies under every other control.
constexpr ControlTemplate kSettingsControls[] = {
    {IDC_SET_TITLE, ControlKind::Text, {16, 12, 200, 18}, 0, ""},
    {IDC_SET_LIMIT_LABEL, ControlKind::Text, {16, 46, 150, 16}, 0, ""},
    {IDC_SET_LIMIT, ControlKind::ComboBox, {170, 42, 120, 150}, 0, ""},
    {IDC_SET_RUNNER_LABEL, ControlKind::Text, {16, 80, 150, 16}, 0, ""},
    {IDC_SET_RUNNER, ControlKind::ComboBox, {170, 76, 190, 150}, 0, ""},
    {IDC_SET_RUNNER_PATH_LABEL, ControlKind::Text, {16, 108, 150, 16}, 0, ""},
    {IDC_SET_RUNNER_PATH, ControlKind::Edit, {170, 104, 190, 21}, 0, ""},
    {IDC_SET_REPAIR_LABEL, ControlKind::Text, {16, 144, 250, 16}, 0, ""},
    {IDC_SET_VERIFY, ControlKind::Button, {293, 137, 67, 30}, IDB_VERIFY, ""},
    {IDC_SET_PROGRESS, ControlKind::Image, {16, 174, 0, 10}, IDB_PROGRESS, ""},
    {IDC_SET_RESULT, ControlKind::Text, {16, 188, 344, 30}, 0, ""},
    {IDC_SET_LOGS, ControlKind::Button, {16, 226, 67, 30}, IDB_LOGS, ""},
    {IDC_SET_LOGS_LABEL, ControlKind::Text, {88, 234, 130, 16}, 0, ""},
    {IDC_SET_SAVE, ControlKind::Button, {220, 226, 67, 30}, IDB_SAVE, ""},
    {IDC_SET_CLOSE, ControlKind::Button, {293, 226, 67, 30}, IDB_BOX_CLOSE, ""},
    {IDC_SET_BACKGROUND, ControlKind::Image, {0, 0, 376, 268}, IDB_SETTINGS_BOX, ""},
};

constexpr DialogTemplate kTemplates[] = {
    {IDD_ORL_DIALOG, {760, 429}, kLauncherControls},
    {IDD_INSTALLING, {239, 112}, kInstallingControls},
    {IDD_PREPARING, {239, 112}, kPreparingControls},
    {IDD_SETTINGS, {376, 268}, kSettingsControls},
};

}  // namespace

const DialogTemplate* FindDialogTemplate(int templateId) {
    for (const DialogTemplate& t : kTemplates) {
        if (t.id == templateId) return &t;
    }
    return nullptr;
}
