// The notice panel and the banner panel: the banner list from orl.ini, its dots, the rotation every
// three seconds of main-loop time, and the placement once a banner page has loaded.
#include <algorithm>
#include <cmath>

#include "core/launcher_globals.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "settings/config_files.h"
#include "window/control_ids.h"
#include "window/plx_dlg.h"

namespace {

std::string NoticePage() { return platform::WebHost() + "/notice/launcher_notice_new01.asp"; }
std::string BuiltInBannerPage() { return platform::WebHost() + "/launcher/new_banner_L.html"; }
std::string BuiltInBannerLink() { return platform::CommunityHost() + "/velmoraA"; }

}  // namespace

// Called once from OnInitDialog; the notice panel is not navigated again in the code shown.
void CPLXDlg::NavigateNotice() { m_host->Navigate(IDC_EXPLORER_NOTICE, NoticePage()); }

// Clears all three lists first, so a second call (TickBanners after the orl.ini refresh ends)
// replaces the banners instead of adding to them. OnInitDialog calls this directly only when no
// refresh is running.
void CPLXDlg::BuildBanners() {
    m_bannerLinks.clear();
    m_bannerPages.clear();
    m_dotsShown.clear();
    // Links and pages are pushed in pairs, so index i of both lists belongs to the same banner:
    // the image URL is the page shown, the banner URL is its link.
    for (const BannerEntry& entry : ReadBannerEntries(GetClientFolder(), platform::GetCurrentDirectory())) {
        m_bannerLinks.push_back(entry.bannerUrl);
        m_bannerPages.push_back(entry.imageUrl);
    }
    // Banners from the file: the browser control goes to the bottom and the link control sits on
    // top of it, covering the banner area.
    if (!m_bannerLinks.empty()) {
        m_host->SetControlRegion(IDC_EXPLORER_BANNER, {12, 17, 382, 218});
        m_host->SetControlZOrder(IDC_EXPLORER_BANNER, ZOrder::Bottom);
        m_host->MoveControl(IDC_EXPLORER_BANNER, {3, 265 - m_yOffset, 446, 300}, true);
        m_host->SetControlZOrder(IDC_BANNER_LINK, ZOrder::Top);
        m_host->MoveControl(IDC_BANNER_LINK, {15, 282 - m_yOffset, 382, 215}, true);
        m_bannersFromFile = true;
    } else {
        m_host->SetControlRegion(IDC_EXPLORER_BANNER, {2, 5, 382, 218});
        m_host->SetControlZOrder(IDC_EXPLORER_BANNER, ZOrder::Top);
        m_host->MoveControl(IDC_EXPLORER_BANNER, {15, 281 - m_yOffset, 383, 218}, true);
        m_host->SetControlZOrder(IDC_BANNER_LINK, ZOrder::Top);
        m_host->MoveControl(IDC_BANNER_LINK, {15, 112, 382, 215}, true);
        m_host->ShowControl(IDC_BANNER_LINK, false);
        m_bannerLinks.push_back(BuiltInBannerLink());
        m_bannerPages.push_back(BuiltInBannerPage());
        m_bannersFromFile = false;
    }
    // Every dot is shown and enabled first, then the first n are placed and the rest hidden. Dot j
    // sits at x = 211 - 13n + 26j, a row of 13-pixel dots 26 apart centred on x 211; for n = 3
    // that gives 172, 198 and 224, all at y 332.
    const int n = static_cast<int>(m_bannerPages.size());
    for (int id : kDotIds) {
        m_host->ShowControl(id, true);
        m_host->EnableControl(id, true);
    }
    for (int j = 0; j < n; ++j) {
        m_host->MoveControl(kDotIds[j], {211 - 13 * n + 26 * j, 502 - m_yOffset, 13, 13}, true);
        m_dotsShown.push_back(kDotIds[j]);
    }
    // Unused dots are also disabled, so a hidden dot cannot take input.
    for (int j = n; j < 5; ++j) {
        m_host->ShowControl(kDotIds[j], false);
        m_host->EnableControl(kDotIds[j], false);
    }
    // A missing bitmap resource leaves id 0, the empty slot, so SelectBanner then clears that
    // dot's picture.
    m_bmpDotOn.bitmapId = platform::BitmapResourceInfo(IDB_DOT_ON) ? IDB_DOT_ON : 0;
    m_bmpDotOff.bitmapId = platform::BitmapResourceInfo(IDB_DOT_OFF) ? IDB_DOT_OFF : 0;
    m_bannerIndex = 0;
    // The banner pages stay loaded: the rotation shows the next one as it stands, so the lit dot and
    // the banner on show change together, and an idle window loads nothing.
    m_host->KeepPagesLoaded(IDC_EXPLORER_BANNER, m_bannerPages);
    SelectBanner(0);
}

// An index outside the page list is ignored, leaving the banner, dots and timer unchanged. A valid
// one navigates, lights only its own dot and restarts the three-second count from this banner.
void CPLXDlg::SelectBanner(int index) {
    if (index < 0 || index >= static_cast<int>(m_bannerPages.size())) return;
    m_bannerIndex = index;
    m_host->Navigate(IDC_EXPLORER_BANNER, m_bannerPages[static_cast<size_t>(index)]);
    for (size_t i = 0; i < m_dotsShown.size(); ++i) {
        const ImageSlot& slot = static_cast<int>(i) == index ? m_bmpDotOn : m_bmpDotOff;
        m_host->SetControlImage(m_dotsShown[i], slot.bitmapId);
    }
    m_bannerTime = 0.0f;
}

// The wait is the smaller of the status refresh and the time until the next banner change. For
// example, with m_bannerTime at 2.25 s the banner is due in ceil(0.75 × 1000) = 750 ms, so 750 is
// returned while a running status would otherwise give 1000. A time already past three seconds
// gives 0.
int CPLXDlg::MillisecondsToNextDue() const {
    // A status that shows a speed or counts down to the next try is refreshed every second, also when
    // no transfer wakes the loop.
    const int status = m_statusShown && !DownloadPaused() ? 1000 : kNothingDue;
    if (m_bannerPages.size() < 2) return status;
    return std::min(status,
                    std::max(0, static_cast<int>(std::ceil((kBannerSeconds - m_bannerTime) * 1000.0f))));
}

// The refresh is reset before BuildBanners runs, so later passes do not rebuild the banners again.
void CPLXDlg::TickBanners() {
    if (m_bannerRefresh && m_bannerRefresh->Finished()) {
        m_bannerRefresh.reset();
        BuildBanners();
    }
    m_bannerTime += g_frameTime;
    if (m_bannerTime < kBannerSeconds) return;
    // With a single page there is no rotation; m_bannerTime keeps growing, which
    // MillisecondsToNextDue ignores for fewer than two pages.
    if (m_bannerPages.size() < 2) return;
    // The last banner wraps round to the first; SelectBanner also resets the timer.
    if (m_bannerIndex == static_cast<int32_t>(m_bannerPages.size()) - 1) {
        SelectBanner(0);
    } else {
        SelectBanner(m_bannerIndex + 1);
    }
}

// Only the first browser whose navigation completes is tracked; later navigations are ignored
// until that one has loaded.
void CPLXDlg::OnBannerNavigated(uintptr_t browser) {
    if (m_trackedDocument == 0) m_trackedDocument = browser;
}

// Only the tracked browser's load places the control. File banners return to the place
// BuildBanners gave them; the built-in banner gets a larger rectangle on top. Clearing the
// tracking lets the next navigation be tracked.
void CPLXDlg::OnBannerLoaded(uintptr_t browser) {
    if (m_trackedDocument == 0 || m_trackedDocument != browser) return;
    if (m_bannersFromFile) {
        m_host->SetControlZOrder(IDC_EXPLORER_BANNER, ZOrder::Bottom);
        m_host->MoveControl(IDC_EXPLORER_BANNER, {3, 265 - m_yOffset, 446, 300}, true);
    } else {
        m_host->SetControlZOrder(IDC_EXPLORER_BANNER, ZOrder::Top);
        m_host->MoveControl(IDC_EXPLORER_BANNER, {13, 277 - m_yOffset, 432, 280}, true);
    }
    m_trackedDocument = 0;
}

// Events from the notice panel are ignored; only the banner control's go on.
void CPLXDlg::OnWebNavigateComplete(int controlId, uintptr_t browser, const std::string&) {
    if (controlId == IDC_EXPLORER_BANNER) OnBannerNavigated(browser);
}

void CPLXDlg::OnWebDocumentComplete(int controlId, uintptr_t browser, const std::string&) {
    if (controlId == IDC_EXPLORER_BANNER) OnBannerLoaded(browser);
}
