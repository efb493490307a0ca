// orl.ini, the banner list the update server provides, renewed at most once a day.
#pragma once

#include <atomic>
#include <ctime>
#include <string>

#include "platform/job.h"
#include "trust/trust_policy.h"

// True when the client folder's orl.ini is missing or was last changed on another day of the month or
// in another month than today (the year is not compared).
bool BannerFileIsStale(const std::string& clientFolder, const std::tm& today);

// The starter folder's URL on the update server: serverlist.ini's domain, "/" and its orldir.
std::string StarterFolderUrl();

// Fetches a fresh orl.ini from the update server into the working folder and moves it into the client
// folder. baseUrl is the launcher's update folder URL, to which the window appended StarterFolderUrl().
// Gives up when *stop turns true.
void RefreshBannerFile(const std::string& clientFolder, const std::string& baseUrl,
                       const trust::TrustPolicy& policy, const std::atomic<bool>* stop = nullptr);

// The orl.ini refresh on a worker, so the window shows and answers while the update server is slow.
// Destroying it stops the fetch and joins the worker.
class CBannerFileRefresh {
public:
    CBannerFileRefresh(const std::string& clientFolder, const std::string& baseUrl,
                       trust::TrustPolicy policy);
    ~CBannerFileRefresh();
    CBannerFileRefresh(const CBannerFileRefresh&) = delete;
    CBannerFileRefresh& operator=(const CBannerFileRefresh&) = delete;

    // The refresh has ended, whether a fresh file came or not.
    bool Finished() const { return !m_job.Running(); }

private:
    platform::Job m_job;
};
