/*
 * Derives the selected edition's client folder, update folder and release scope afresh on each
 * call from the server value, so a new selection shows at the next call, and puts string-table
 * entries into message boxes.
 */
#include "window/flows/flow_context.h"

#include <cstdio>

#include "installer/editions.h"
#include "platform/command_line.h"
#include "platform/resources.h"
#include "settings/config_files.h"
#include "trust/release_trust.h"

ClientFolder FlowContext::Client() const { return ClientFolder(ResolveClientFolder(server)); }

std::string FlowContext::UpdateDir() const {
    return ReadUpdateDir(ResolveClientFolder(server), BuildServerDir(server));
}

// Server 1 is kessa; any other value is orvin.
std::string FlowContext::Scope() const { return server == 1 ? "kessa" : "orvin"; }

int FlowContext::Tell(int id, unsigned flags) const {
    return host->MessageBox(platform::LoadStringById(id), platform::ApplicationTitle(), flags);
}

void FlowContext::ReportUnverified(const std::string& path) const {
    std::fprintf(stderr, "%s: not the file the publisher signed\n", path.c_str());
    Tell(trust::kUnverifiedFileMessage, MB_OK | MB_ICONSTOP);
}
