// Verifying an installed client against the publisher's signed list of its version's files, and the
// `orl --verify` command that prints what differs.
#pragma once

#include <string>
#include <vector>

#include "platform/release_manifest.h"

struct ClientFinding {
    enum class Kind { Missing, Differs, Extra };
    Kind kind;
    std::string path;  // below the client folder, "/" separated
};

// The files of version's list that are missing from clientFolder or differ in size or SHA-256, and the
// files it holds that the list does not name, but for those the launcher and the game keep there
// themselves (settings, the banner file, the update's download and staging folder). Sorted by path.
// The files are hashed on every core.
std::vector<ClientFinding> VerifyClient(const std::string& clientFolder,
                                        const std::vector<platform::ClientFile>& files,
                                        const std::string& version);

// orl --verify, in the launcher's working folder: the selected edition's client against the signed
// manifest on the update server. Prints each finding; 0 when the client is the release, 1 otherwise.
int RunVerifyCommand();
