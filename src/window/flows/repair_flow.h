// The repair of an installed client from the full-client zip on the update server: offered when the
// client's version file is missing or damaged, its install was cut short or a verification found files
// changed; only the files that differ are fetched, under timer 3, or the client is installed again.
#pragma once

#include <memory>
#include <optional>

#include "installer/client_repair.h"
#include "window/flows/flow_context.h"
#include "window/progress_meter.h"

class RepairFlow {
public:
    enum class Outcome {
        Running,         // the repair runs
        Repaired,        // the client is the release again
        NeedsReinstall,  // it cannot be repaired piecewise: the full client is installed again
        Ended,           // the repair failed or was refused (Failure says why)
    };
    static constexpr unsigned kTimer = 3;

    explicit RepairFlow(FlowContext& context) : m_context(context) {}

    // The repair's offer for the installed client (its string-table entry), 0 when it needs none.
    int Offer() const;
    void Start();
    // One tick of timer 3.
    Outcome Poll();
    bool Busy() { return m_repair->IsBusy(); }
    std::optional<WorkProgress> Progress();
    // Why the last repair ended without the client: its string-table entry and the box's icon.
    int FailureMessage() const { return m_failureMessage; }
    unsigned FailureIcon() const { return m_failureIcon; }
    // The files the last repair wrote.
    uint64_t RepairedFiles() { return m_repair->RepairedFiles(); }

    std::unique_ptr<CClientRepair> m_repair = std::make_unique<CClientRepair>();

private:
    Outcome Finish();

    FlowContext& m_context;
    int m_failureMessage = 0;
    unsigned m_failureIcon = MB_ICONEXCLAMATION;
};
