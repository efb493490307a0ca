// The settings box the window's menu opens, beside the window: the download cap and the compatibility
// runner, which it keeps in ORLConfig.ini ([Download] MaxKBps, [Runner] Wine or Proton), the repair of
// the game files with its bar and its result, and the log folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "window/dialog_host.h"

class SettingsBox {
public:
    // The caps the box offers, in KB (1024 bytes) per second; 0 is none.
    static constexpr int kCaps[] = {0, 128, 256, 512, 1024, 2048, 5120, 10240, 20480};

    // configPath is ORLConfig.ini; runners are the runners found on the machine, offered by their paths.
    SettingsBox(IDialogHost*& host, std::function<std::string()> configPath,
                std::function<std::vector<std::string>()> runners)
        : m_host(host), m_configPath(std::move(configPath)), m_runners(std::move(runners)) {}

    void Open();
    void Close();
    bool IsOpen() const;
    // A notification of a control; false when the control is not the box's.
    bool OnCommand(int controlId, int notification);
    // The repair's bar, and a result for the player to read.
    void ShowRepairPercent(double percent);
    void ShowResult(const std::string& text);

    // The player asks for the repair of the game files.
    std::function<void()> onRepair;
    // The folder the log lies in.
    std::function<std::string()> logFolder;
    // The box has written ORLConfig.ini: the window keeps its own part of it there too.
    std::function<void()> onSaved;

private:
    void Save();

    IDialogHost*& m_host;
    std::function<std::string()> m_configPath;
    std::function<std::vector<std::string>()> m_runners;
    std::vector<int> m_capRows;             // KB/s of each row of the cap list
    std::vector<std::string> m_runnerRows;  // the path of each row of the runner list ("": automatic)
};

// A local path as a file URL, its bytes beyond the unreserved ones percent-encoded.
std::string FileUrl(const std::string& path);
