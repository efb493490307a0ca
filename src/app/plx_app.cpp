#include "app/plx_app.h"

#include <algorithm>
#include <cstdio>

#include "core/crash_record.h"
#include "core/launcher_globals.h"
#include "platform/files.h"
#include "platform/transfer.h"
#include "platform/wake.h"

namespace {

// Escape is a key held anywhere on the display, which sends the window no event: without a key state
// that wakes the loop, the loop looks at it ten times a second when nothing else wakes it.
constexpr int kEscapePollMs = 100;

}  // namespace

CPLXApp::CPLXApp(IDialogHost& host, platform::IKeyState& keys, trust::TrustPolicy policy)
    : m_host(host), m_keys(keys), m_policy(std::move(policy)) {
    InstallCrashHandler();
}

CPLXApp::~CPLXApp() {
    m_starterRefresh.reset();
    RemoveCrashHandler();
}

bool CPLXApp::InitInstance() {
    if (!m_policy.Enabled()) {
        std::printf("Downloads are not verified: this launcher trusts no publisher's key.\n");
        std::fflush(stdout);
    }
    // What a killed run left in the working folder and cannot be continued goes first, before the
    // starter refresh writes its own partial there.
    platform::RemoveStaleTransferFiles(platform::GetCurrentDirectory());
    m_starterRefresh = std::make_unique<CStarterRefresh>(m_policy);
    m_dlg.m_starterRefresh = m_starterRefresh.get();
    m_dlg.m_trustPolicy = m_policy;
    m_dlg.Create(m_host);
    if (m_dlg.IsWindowAlive()) m_host.ShowWindow();
    if (m_keys.ChangeDescriptor() >= 0) m_host.WakeOnReadable(m_keys.ChangeDescriptor());
    if (platform::WakeDescriptor() >= 0) m_host.WakeOnReadable(platform::WakeDescriptor());
    InitFrameClock();
    return true;
}

bool CPLXApp::RunPass() {
    TickFrameClock();
    // The drain waits for the next event or the next due time, so an idle launcher sleeps. A key
    // state that cannot wake the loop is asked ten times a second.
    int wait = m_dlg.MillisecondsToNextDue();
    if (m_keys.ChangeDescriptor() < 0) wait = std::min(kEscapePollMs, wait);
    if (!m_host.PumpEvents(wait)) return false;
    platform::TakeWakeUps();
    if (!m_dlg.PatchDownloadStep()) m_dlg.OnPatchDownloadFailed();
    if (m_keys.IsEscapeDown()) m_dlg.DestroyWindow();
    m_dlg.TickBanners();
    return true;
}

int CPLXApp::Run() {
    while (RunPass()) {
    }
    // The starter is made current at every start: a launcher closed while it arrives ends after it.
    if (m_starterRefresh) m_starterRefresh->Wait();
    return 0;
}
