// What every flow of the launcher window works with, handed to it by the window: the window's host,
// the clock, the HTTP session, the trust policy, the edition selected now with its folders, the flag of
// a running start command, and the window's own procedure for the progress message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/transfer.h"
#include "settings/folder_layout.h"
#include "trust/trust_policy.h"
#include "window/dialog_host.h"

// The private window messages: the progress message and one that is only answered.
inline constexpr unsigned kProgressMessage = 0x0400 + 1;
inline constexpr unsigned kAnsweredMessage = 0x0400 + 3;

// The string-table entries for a disk too full to finish a job, for too little room before an install
// and for updated files that could not be moved into place.
inline constexpr int kDiskFullMessage = 255;
inline constexpr int kNoRoomMessage = 256;
inline constexpr int kMergeFailedMessage = 257;
// The offers to repair an installed client whose version file is missing or damaged, and one whose
// files a verification found changed or whose install was cut short; the end of a repair.
inline constexpr int kRepairMessage = 258;
inline constexpr int kRepairFilesMessage = 259;
inline constexpr int kRepairedMessage = 260;
// The runner the player chose cannot run.
inline constexpr int kUnusableRunnerMessage = 261;

struct FlowContext {
    IDialogHost*& host;
    platform::IClock*& clock;
    std::unique_ptr<platform::HttpSession>& session;
    const trust::TrustPolicy& policy;
    // The server selected now, which is the edition the flows work on.
    const int32_t& server;
    // The start command is running (the window's m_bPatchBusy).
    bool& patchBusy;
    // The window procedure: the progress message is sent through it, synchronously.
    std::function<intptr_t(unsigned, intptr_t, intptr_t)> sendMessage;

    IDialogHost& Host() const { return *host; }
    platform::HttpSession& Session() const { return *session; }
    WorkingFolder Working() const { return WorkingFolder::Current(); }
    // The selected edition's client folder, as its rule gives it now.
    ClientFolder Client() const;
    // The selected edition's update folder on the update host (its serverlist.ini's "dir").
    std::string UpdateDir() const;
    // The edition's scope in a signed release.
    std::string Scope() const;
    // The progress bar and its label at percent.
    void Progress(intptr_t percent) const { sendMessage(kProgressMessage, 2, percent); }
    // A message box with string-table entry id and the application's title; the player's answer.
    int Tell(int id, unsigned flags) const;
    // Tells the player that the update server's file at path was refused.
    void ReportUnverified(const std::string& path) const;
};
