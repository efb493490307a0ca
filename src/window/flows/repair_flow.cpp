/*
 * Runs a client repair through the flow context. Offer picks the string-table entry to offer.
 * Start finishes any ready install, hands the repair object its URLs, state files and speed cap,
 * and arms timer 3. On each tick, Poll reads the repair's percent until the repair stops being
 * busy, then kills the timer and lets Finish turn the repair's result into a flow outcome, keeping
 * a message and an icon when it failed.
 */
#include "window/flows/repair_flow.h"

#include "installer/client_install.h"
#include "installer/editions.h"
#include "launch/process_control.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "settings/client_version.h"
#include "settings/config_files.h"

// With no game client in the folder there is nothing to repair (0); an unreadable version file
// offers kRepairMessage before any other check.
int RepairFlow::Offer() const {
    const ClientFolder client = m_context.Client();
    if (!PathExists(client.Root() + "/" + kGameClientName)) return 0;
    if (!ReadClientVersionFile(client.Root())) return kRepairMessage;
    // A staging folder whose attributes can be read marks a cut-short install; that, or a repair
    // record file, offers kRepairFilesMessage.
    bool cutShort =
        platform::GetFileAttributes(InstallStagingFolder(client.Root())) != platform::kInvalidAttributes;
    return cutShort || PathExists(client.RepairRecord()) ? kRepairFilesMessage : 0;
}

void RepairFlow::Start() {
    const ClientFolder client = m_context.Client();
    const WorkingFolder working = m_context.Working();
    const std::string archiveName = BuildArchiveName(m_context.server);
    FinishReadyInstall(client.Root(), working.File(archiveName));
    std::string archive = BuildEditionPath(m_context.server, "/full") + "/" + archiveName;
    m_repair->Start(m_context.Session(), client.Root(),
                    {.folderUrl = platform::UpdateHostRoot() + "/" + m_context.UpdateDir(),
                     .archiveUrl = platform::UpdateHostRoot() + "/" + archive,
                     .archivePath = archive,
                     .scope = m_context.Scope(),
                     .statePath = working.ReleaseState(),
                     .policy = m_context.policy,
                     .updateDir = m_context.UpdateDir(),
                     .treeRoot = platform::UpdateHostRoot(),
                     .syncState = working.SyncState(client.Root()),
                     .maxBytesPerSecond = ReadDownloadSpeedCap(working.Root())});
    // Poll runs on each tick of this timer, every 250 ms.
    m_context.Host().SetTimer(kTimer, 250);
}

RepairFlow::Outcome RepairFlow::Finish() {
    RepairOutcome outcome = m_repair->Outcome();
    if (outcome == RepairOutcome::NeedsReinstall) return Outcome::NeedsReinstall;
    if (outcome == RepairOutcome::Repaired) {
        // What a cut-short install left beside the client is not needed any more.
        DiscardStagedInstall(m_context.Client().Root());
        return Outcome::Repaired;
    }
    // A refusal carries the repair's own message; DiskFull, WriteFailed and every other failure
    // map to fixed entries.
    m_failureMessage = outcome == RepairOutcome::Refused       ? m_repair->RefusalMessage()
                       : outcome == RepairOutcome::DiskFull    ? kDiskFullMessage
                       : outcome == RepairOutcome::WriteFailed ? 246
                                                               : 244;
    m_failureIcon = outcome == RepairOutcome::Refused ? MB_ICONSTOP : MB_ICONEXCLAMATION;
    return Outcome::Ended;
}

RepairFlow::Outcome RepairFlow::Poll() {
    if (!m_repair->IsBusy()) {
        m_context.Host().KillTimer(kTimer);
        m_context.Progress(100);
        return Finish();
    }
    // Adding 0.5 before the truncating cast rounds to nearest: 42.6 becomes 43.1, which shows as
    // 43.
    m_context.Progress(static_cast<intptr_t>(m_repair->GetPercent() + 0.5));
    return Outcome::Running;
}

std::optional<WorkProgress> RepairFlow::Progress() {
    if (!m_repair->IsBusy()) return std::nullopt;
    const auto [done, total] = m_repair->GetBytes();
    return WorkProgress{.kind = WorkProgress::Kind::Repair, .done = done, .total = total};
}
