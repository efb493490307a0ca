/*
 * Fills, reads and writes back the settings box that the dialog host opens beside the window. Open
 * loads the labels, colours and both lists from the config file and the runner list, and keeps
 * m_capRows and m_runnerRows so that a list row can be mapped back to its value. OnCommand
 * receives every notification that falls in the box's range of control ids and turns the clicks
 * into the callbacks, into Save or into Close. Save writes the chosen cap and runner and then
 * calls onSaved. The host pointer is held by reference, so the box always uses whatever host the
 * caller's variable points at now.
 */
#include "window/settings_box.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/files.h"
#include "platform/profile.h"
#include "platform/resources.h"
#include "window/control_ids.h"
#include "window/dialog_templates.h"

namespace {

constexpr uint32_t kTitleText = 0xEACA86;
constexpr uint32_t kLabelText = 0xC4B08C;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
// The runner's path is read into the buffer the runner's own reader uses.
constexpr size_t kRunnerValueBuffer = 4096;

// A cap of 0 takes the "off" string. Whole mebibytes show in MB: 2048 gives "2 MB/s", while 1536
// gives "1536 KB/s".
std::string CapText(int kbps) {
    if (kbps == 0) return platform::LoadStringById(IDS_SET_LIMIT_OFF);
    char text[32];
    if (kbps % 1024 == 0)
        std::snprintf(text, sizeof text, "%d MB/s", kbps / 1024);
    else
        std::snprintf(text, sizeof text, "%d KB/s", kbps);
    return text;
}

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    // A text of only spaces and tabs has no first non-blank character, so it gives an empty
    // string, which Save treats as the automatic runner.
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

}  // namespace

std::string FileUrl(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                     c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0xF];
        }
    }
    return url;
}

bool SettingsBox::IsOpen() const { return m_host != nullptr && m_host->IsBoxOpen(IDD_SETTINGS); }

void SettingsBox::Open() {
    // Does nothing when the box is already open or the host refuses to open it, so the lists are
    // never filled twice.
    if (IsOpen() || !m_host->OpenBox(IDD_SETTINGS)) return;
    const struct {
        int id;
        int text;
        uint32_t color;
    } labels[] = {{IDC_SET_TITLE, IDS_SET_TITLE, kTitleText},
                  {IDC_SET_LIMIT_LABEL, IDS_SET_LIMIT, kLabelText},
                  {IDC_SET_RUNNER_LABEL, IDS_SET_RUNNER, kLabelText},
                  {IDC_SET_RUNNER_PATH_LABEL, IDS_SET_RUNNER_PATH, kLabelText},
                  {IDC_SET_REPAIR_LABEL, IDS_SET_REPAIR, kLabelText},
                  {IDC_SET_LOGS_LABEL, IDS_SET_LOGS, kLabelText}};
    for (const auto& label : labels) {
        m_host->SetControlText(label.id, platform::LoadStringById(label.text));
        m_host->SetControlColors(label.id, label.color, kTransparent, kTransparent);
    }
    m_host->SetControlColors(IDC_SET_RESULT, kWhite, kTransparent, kTransparent);
    for (int id : {IDC_SET_LIMIT, IDC_SET_RUNNER, IDC_SET_RUNNER_PATH}) {
        m_host->SetControlColors(id, kWhite, kBlack, kBlack);
        m_host->ComboSetBackgroundColor(id, kBlack);
    }
    // Starts with an empty bar and no result, so nothing from an earlier repair shows.
    ShowRepairPercent(0);
    ShowResult("");

    const std::string config = m_configPath();
    // The cap the player has, offered among the usual ones.
    const int cap = std::max(0, platform::GetPrivateProfileInt("Download", "MaxKBps", 0, config));
    m_capRows.assign(std::begin(kCaps), std::end(kCaps));
    // A cap outside kCaps gets its own row, and sorting keeps the list ascending. For example,
    // 3000 lands between 2048 and 5120, at row 6, which the find below then selects.
    if (std::find(m_capRows.begin(), m_capRows.end(), cap) == m_capRows.end()) {
        m_capRows.push_back(cap);
        std::sort(m_capRows.begin(), m_capRows.end());
    }
    for (int row : m_capRows) m_host->ComboAddString(IDC_SET_LIMIT, CapText(row));
    m_host->ComboSetCurSel(
        IDC_SET_LIMIT,
        static_cast<int>(std::find(m_capRows.begin(), m_capRows.end(), cap) - m_capRows.begin()));

    // The runner the player named, else automatic; the runners found on the machine beside it.
    std::string chosen = platform::GetPrivateProfileString("Runner", "Wine", "", kRunnerValueBuffer, config);
    // Wine is read first, and Proton only when Wine is empty. Save clears one of the two, so at
    // most one normally holds a value.
    if (chosen.empty())
        chosen = platform::GetPrivateProfileString("Runner", "Proton", "", kRunnerValueBuffer, config);
    // Row 0 is always the automatic runner. Runners already listed are skipped. A chosen path that
    // was not found on the machine is still offered as the last row, so the find below always
    // finds a row.
    m_runnerRows = {""};
    for (const std::string& runner : m_runners())
        if (std::find(m_runnerRows.begin(), m_runnerRows.end(), runner) == m_runnerRows.end())
            m_runnerRows.push_back(runner);
    if (std::find(m_runnerRows.begin(), m_runnerRows.end(), chosen) == m_runnerRows.end())
        m_runnerRows.push_back(chosen);
    for (const std::string& row : m_runnerRows)
        m_host->ComboAddString(IDC_SET_RUNNER,
                               row.empty() ? platform::LoadStringById(IDS_SET_RUNNER_AUTO) : row);
    m_host->ComboSetCurSel(
        IDC_SET_RUNNER,
        static_cast<int>(std::find(m_runnerRows.begin(), m_runnerRows.end(), chosen) - m_runnerRows.begin()));
    m_host->SetControlText(IDC_SET_RUNNER_PATH, chosen);
}

void SettingsBox::Close() {
    if (IsOpen()) m_host->CloseBox(IDD_SETTINGS);
}

bool SettingsBox::OnCommand(int controlId, int notification) {
    // The box's controls are the ids from IDC_SET_BACKGROUND to IDC_SET_CLOSE. A command for any
    // id in that range is taken as the box's, even when nothing below handles it.
    if (!IsOpen() || controlId < IDC_SET_BACKGROUND || controlId > IDC_SET_CLOSE) return false;
    // Choosing a runner row copies its path into the editable field, and row 0 clears the field. A
    // row of -1 (no selection) leaves the field as it is.
    if (controlId == IDC_SET_RUNNER && notification == CBN_SELCHANGE) {
        const int row = m_host->ComboGetCurSel(IDC_SET_RUNNER);
        if (row >= 0 && row < static_cast<int>(m_runnerRows.size()))
            m_host->SetControlText(IDC_SET_RUNNER_PATH, m_runnerRows[static_cast<size_t>(row)]);
    }
    if (notification != BN_CLICKED) return true;
    if (controlId == IDC_SET_VERIFY && onRepair) onRepair();
    if (controlId == IDC_SET_LOGS && logFolder) {
        // The folder is there to be opened even before the log's first line.
        const std::string folder = logFolder();
        platform::CreateFolders(folder);
        m_host->OpenUrl(FileUrl(folder));
    }
    // Save reads the lists and the path field through the host, so it must run before Close
    // removes the box.
    if (controlId == IDC_SET_SAVE) {
        Save();
        Close();
    }
    if (controlId == IDC_SET_CLOSE) Close();
    return true;
}

void SettingsBox::Save() {
    const std::string config = m_configPath();
    const int row = m_host->ComboGetCurSel(IDC_SET_LIMIT);
    // With no valid selection, MaxKBps is left as it is in the file.
    if (row >= 0 && row < static_cast<int>(m_capRows.size()))
        platform::WritePrivateProfileString("Download", "MaxKBps",
                                            std::to_string(m_capRows[static_cast<size_t>(row)]), config);
    // A folder is a Proton's, anything else a wine binary or its name on the PATH; an empty value leaves
    // the choice to the environment and the PATH.
    const std::string runner = Trim(m_host->ControlText(IDC_SET_RUNNER_PATH));
    const bool proton = !runner.empty() && platform::PathIsDirectory(runner);
    // A folder goes under Proton and clears Wine; any other value goes under Wine and clears
    // Proton. An empty value clears both.
    platform::WritePrivateProfileString("Runner", "Wine", proton ? "" : runner, config);
    platform::WritePrivateProfileString("Runner", "Proton", proton ? runner : "", config);
    if (onSaved) onSaved();
}

void SettingsBox::ShowRepairPercent(double percent) {
    if (!IsOpen()) return;
    // The bar's width scales to 344 at 100%. For example, 37.5 gives 129, and values outside 0 to
    // 100 are clamped first.
    const int width = static_cast<int>(std::clamp(percent, 0.0, 100.0) * 344 / 100);
    m_host->MoveControl(IDC_SET_PROGRESS, {16, 174, width, 10}, true);
}

void SettingsBox::ShowResult(const std::string& text) {
    if (IsOpen()) m_host->SetControlText(IDC_SET_RESULT, text);
}
