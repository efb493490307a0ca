// The chunked way to a current client: when the version check finds the client behind and the server
// publishes the new release as chunks, the sync brings the client folder to it on a job while each
// pass of the main loop shows how far it came; a client brought up to date goes on as a current one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "content/chunk_index.h"
#include "content/sync.h"
#include "platform/job.h"
#include "window/flows/flow_context.h"
#include "window/progress_meter.h"

class SyncFlow {
public:
    enum class Outcome {
        Running,  // the sync runs
        Ended,    // nothing runs
        Failed,   // the sync failed; the player is told
        Current,  // the client is the server's release now
    };

    explicit SyncFlow(FlowContext& context) : m_context(context) {}

    // Brings the selected edition's client folder to the index's release.
    void Start(content::ChunkIndex index);
    // Brings clientFolder (the staging folder of an install: fromVersion empty) to the index's release.
    void Start(content::ChunkIndex index, const std::string& clientFolder, const std::string& fromVersion);
    Outcome Poll();
    bool Active() const { return m_active; }
    // The sync stops where it is; Resume, or the next start after the launcher closed, goes on at the
    // chunk. A job that is still stopping when Resume comes is started again once it has stopped.
    void Pause();
    void Resume();
    bool Paused() const { return m_active && m_paused; }
    std::optional<WorkProgress> Progress() const;

private:
    void Run();

    FlowContext& m_context;
    content::ChunkIndex m_index;
    content::SyncRequest m_request;
    content::SyncResult m_result;
    platform::Job m_job;
    bool m_active = false;
    bool m_paused = false;
    // A pause has asked the job to stop, and it has not been joined yet.
    bool m_stopping = false;
    intptr_t m_percent = -1;
};
