// The hand-over to the game: the window hands it to its flow and goes when the hand-over ends the
// launcher.
#include "window/plx_dlg.h"

void CPLXDlg::HandleHandOver(HandOverFlow::Outcome outcome) {
    if (outcome == HandOverFlow::Outcome::Ends) DestroyWindow();
}

void CPLXDlg::LaunchGameUpdater() { HandleHandOver(m_handOver.LaunchGameUpdater()); }

void CPLXDlg::LaunchAntiCheatClient() { HandleHandOver(m_handOver.LaunchAntiCheatClient()); }
