// The full client is unpacked into a staging folder beside the client folder and becomes the player's
// client only once every entry is on disk: the staging folder is synced and renamed "ready", then its
// files are moved into the client folder, the game client last. A kill at any point leaves the client
// as it was, a staging folder the next install starts again, or a ready folder the next start moves
// into place.
#pragma once

#include <string>

// The folder the archive is unpacked into: the client folder's path with ".orl-install" added.
std::string InstallStagingFolder(const std::string& clientFolder);
// A whole install waiting to be moved into the client folder: ".orl-ready" added.
std::string InstallReadyFolder(const std::string& clientFolder);

// Syncs the whole staging folder, marks it ready, deletes the archive it came from and moves it into
// the client folder; false when a step failed (what is ready stays for the next start).
bool CommitInstall(const std::string& clientFolder, const std::string& archive);
// Moves a ready install that a kill interrupted into the client folder, deleting the archive if it is
// still there. False when there is none or it could not be moved whole.
bool FinishReadyInstall(const std::string& clientFolder, const std::string& archive);
// Removes what a stopped install left in the staging folder. Links in it are removed, never followed.
void DiscardStagedInstall(const std::string& clientFolder);
