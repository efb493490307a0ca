// The starter refresh: at every start, the starter program "VelmoraORL.exe" in the working folder is
// compared with the update server's byte-sum record and downloaded again when it differs or is missing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/job.h"
#include "trust/trust_policy.h"

// The 12-byte record "checksumdata.csd": a block size (signed 32-bit) and the byte sum of the server's
// starter (unsigned 64-bit), little-endian.
struct ChecksumRecord {
    int32_t blockSize = 0;
    uint64_t byteSum = 0;

    // Sums every byte of the file, read in blocks of blockSize; false when it cannot be opened.
    bool ComputeFileByteSum(const std::string& path);
};

// The update host's starter folder URL: the host root and "/orl/KOR/Starter".
std::string StarterBaseUrl();

// How far the new starter's download has come: bytes in place and the whole size, 0 while unknown.
struct StarterProgress {
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> total{0};
};

// Runs on a worker of the application while the window is up; it ends early when *stop turns true.
// progress, when given, follows the starter's download.
void RefreshStarter(const trust::TrustPolicy& policy, const std::atomic<bool>* stop = nullptr,
                    StarterProgress* progress = nullptr);

// The starter refresh on a worker, started at once. The launcher does not end while it runs: the
// hand-over waits for it with the window up, and the process for its end.
class CStarterRefresh {
public:
    explicit CStarterRefresh(trust::TrustPolicy policy);
    // Stops the refresh (its download keeps its partial) and joins the worker.
    ~CStarterRefresh();
    CStarterRefresh(const CStarterRefresh&) = delete;
    CStarterRefresh& operator=(const CStarterRefresh&) = delete;

    bool Running() const { return m_job.Running(); }
    // The download's percentage; 0 while no starter is being fetched.
    double GetPercent() const;
    // Waits for the refresh's end; its transfers' bounds bound the wait.
    void Wait();

private:
    StarterProgress m_progress;
    platform::Job m_job;
};
