/*
 * Chooses and describes the compatibility runner for the game's Windows programs. FindCompatRunner
 * looks first at the INI's [Runner] values, then at the environment, then at wine on the PATH, and
 * stops at the first place that names anything. ListCompatRunners gathers candidates from the
 * PATH, /opt and Steam's folders, each real folder once. A chosen runner goes into RunnerRequest,
 * which builds the argument list and environment for a spawn. Proton differs in three ways: its
 * "run" verb, STEAM_COMPAT_DATA_PATH instead of WINEPREFIX, and a prefix root in the "pfx"
 * subfolder.
 */
#include "platform/compat_runner.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/files.h"
#include "platform/profile.h"

namespace platform {
namespace {

constexpr size_t kRunnerValueBuffer = 4096;

std::optional<CompatRunner> WineRunner(const std::string& wine) {
    std::string program = FindProgram(wine);
    if (program.empty()) return std::nullopt;
    // An empty FindProgram result means no such program. The Wine kind carries no Proton folder.
    return CompatRunner{RunnerKind::Wine, program, {}};
}

// umu-run when it is installed, which brings Proton's runtime along; else Proton's own script.
std::optional<CompatRunner> ProtonRunner(const std::string& folder) {
    std::string umu = FindProgram("umu-run");
    // umu-run is taken whenever it is found, even if folder holds no proton script; the folder
    // goes along as protonPath.
    if (!umu.empty()) return CompatRunner{RunnerKind::Umu, umu, folder};
    std::string proton = FindProgram(folder + "/proton");
    if (proton.empty()) return std::nullopt;
    return CompatRunner{RunnerKind::Proton, proton, folder};
}

// A relative path is the working folder's; a bare name (a wine on the PATH) stays as it is.
std::string FromFolder(const std::string& folder, const std::string& value, bool bareNameOnPath) {
    if (value.empty() || value.front() == '/') return value;
    // Example: with folder "/games/orl", a wine value "wine-9" stays as it is, but a Proton value
    // "proton-x" becomes "/games/orl/proton-x", because Proton folders are not looked up on the
    // PATH.
    if (bareNameOnPath && value.find('/') == std::string::npos) return value;
    return folder + "/" + value;
}

// The player's choice in one place: nothing when it names none, else the runner or why it is unusable.
std::optional<RunnerChoice> Chosen(const std::string& folder, const std::string& wine,
                                   const std::string& proton, const char* where) {
    if (wine.empty() && proton.empty()) return std::nullopt;
    auto runner = !wine.empty() ? WineRunner(FromFolder(folder, wine, true))
                                : ProtonRunner(FromFolder(folder, proton, false));
    if (runner) return RunnerChoice{runner, {}};
    // Wine wins when both are set. The value is reported exactly as the player wrote it, not as it
    // was resolved.
    std::string named = !wine.empty() ? wine : proton;
    std::fprintf(stderr, "Runner of %s not found: %s\n", where, named.c_str());
    // A choice that cannot run ends the search here instead of falling through to the environment
    // or to wine on the PATH.
    return RunnerChoice{std::nullopt, named};
}

std::string DataHome() {
    std::string data = EnvironmentValue("XDG_DATA_HOME");
    // The base directory rules ignore a relative path.
    if (!data.empty() && data.front() == '/') return data;
    // An empty HOME falls back to the password database's home folder, as in ListCompatRunners.
    std::string home = EnvironmentValue("HOME");
    if (home.empty()) {
        if (const struct passwd* user = ::getpwuid(::getuid())) home = user->pw_dir;
    }
    return home + "/.local/share";
}

std::string WinePrefixRoot(const CompatRunner& runner, const std::string& prefix) {
    // Proton keeps the Wine prefix in a pfx subfolder of its compat data path; Wine and umu-run
    // use the prefix as given.
    return runner.kind == RunnerKind::Proton ? prefix + "/pfx" : prefix;
}

}  // namespace

std::vector<std::string> ListCompatRunners() {
    std::vector<std::string> found, seen;
    // path is what the player sees, and program must exist for it to be listed. Duplicates are
    // judged by canonical path, so the first name reached for a folder is the one kept.
    auto add = [&](const std::string& path, const std::string& program) {
        if (path.empty() || FindProgram(program).empty()) return;
        // Steam's folders are often reached by two names (~/.steam/root links to its data folder).
        std::error_code error;
        std::string real = std::filesystem::canonical(path, error).string();
        if (error) real = path;
        if (std::find(seen.begin(), seen.end(), real) != seen.end()) return;
        seen.push_back(real);
        found.push_back(path);
    };
    // wine is listed under its resolved path, and only when it is found.
    const std::string wine = FindProgram("wine");
    add(wine, wine);
    for (const char* build :
         {"/opt/wine-stable/bin/wine", "/opt/wine-staging/bin/wine", "/opt/wine-devel/bin/wine"})
        add(build, build);
    std::string home = EnvironmentValue("HOME");
    if (home.empty()) {
        if (const struct passwd* user = ::getpwuid(::getuid())) home = user->pw_dir;
    }
    const std::string data = DataHome();
    for (const std::string& steam : {home + "/.steam/root", home + "/.steam/steam", data + "/Steam"}) {
        for (const std::string& pattern :
             {steam + "/compatibilitytools.d/*", steam + "/steamapps/common/Proton*"}) {
            std::vector<std::string> folders;
            for (const FindData& entry : FindFiles(pattern))
                if (entry.name != "." && entry.name != "..")
                    folders.push_back(pattern.substr(0, pattern.rfind('/') + 1) + entry.name);
            std::sort(folders.begin(), folders.end());
            for (const std::string& folder : folders) add(folder, folder + "/proton");
        }
    }
    return found;
}

RunnerChoice FindCompatRunner(const std::string& configPath) {
    std::string native = NativePath(configPath);
    size_t slash = native.rfind('/');
    // A configPath without a slash lives in the working folder, and substr(npos + 1) then yields
    // the whole name for messages. Example: "cfg\\orl.ini" gives folder "cfg" and source name
    // "orl.ini".
    std::string folder = slash == std::string::npos ? GetCurrentDirectory() : native.substr(0, slash);
    if (auto choice =
            Chosen(folder, GetPrivateProfileString("Runner", "Wine", "", kRunnerValueBuffer, configPath),
                   GetPrivateProfileString("Runner", "Proton", "", kRunnerValueBuffer, configPath),
                   native.substr(slash + 1).c_str()))
        return *choice;
    if (auto choice = Chosen(GetCurrentDirectory(), EnvironmentValue("ORL_WINE"),
                             EnvironmentValue("PROTONPATH"), "the environment"))
        return *choice;
    // With no choice anywhere, wine on the PATH is used. The runner is empty if there is none, and
    // no name is marked unusable.
    return {WineRunner("wine"), {}};
}

bool IsWindowsProgram(const std::string& path) {
    // Only two bytes are read. A shorter or unreadable file is not taken for a Windows program.
    auto head = ReadFile(path, 2);
    return head && *head == "MZ";
}

std::string CompatPrefix(const std::string& edition) {
    std::string prefix = EnvironmentValue("WINEPREFIX");
    if (!prefix.empty()) return prefix;
    return DataHome() + "/velmora/prefix-" + edition;
}

std::string PrefixWindowsFolder(const CompatRunner& runner, const std::string& prefix) {
    return WinePrefixRoot(runner, prefix) + "/drive_c/windows";
}

bool PrefixIsReady(const CompatRunner& runner, const std::string& prefix) {
    std::string root = WinePrefixRoot(runner, prefix);
    // Either file counts as a made prefix; for Proton both are looked for under pfx.
    return FileExists(root + "/system.reg") || FileExists(root + "/.update-timestamp");
}

SpawnRequest RunnerRequest(const CompatRunner& runner, const std::string& prefix, const std::string& program,
                           const std::vector<std::string>& arguments, const std::string& workingFolder) {
    SpawnRequest request;
    request.program = runner.program;
    // The first argument is the runner itself. Proton's script takes the "run" verb before the
    // program, while wine and umu-run take the program directly.
    request.arguments.push_back(runner.program);
    if (runner.kind == RunnerKind::Proton) request.arguments.push_back("run");
    request.arguments.push_back(program);
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.workingFolder = workingFolder;

    std::string overrides = EnvironmentValue("WINEDLLOVERRIDES");
    // The player's own overrides are kept, and winemenubuilder.exe is added after them: "d3d9=n"
    // becomes "d3d9=n;winemenubuilder.exe=d".
    overrides += (overrides.empty() ? "" : ";") + std::string("winemenubuilder.exe=d");
    request.environment.push_back({"WINEDLLOVERRIDES", overrides});
    if (EnvironmentValue("WINEDEBUG").empty()) request.environment.push_back({"WINEDEBUG", "-all"});
    if (runner.kind == RunnerKind::Proton) {
        // Proton gets the compat data folder and uses pfx inside it; Wine and umu-run get the
        // prefix itself as WINEPREFIX.
        request.environment.push_back({"STEAM_COMPAT_DATA_PATH", prefix});
    } else {
        request.environment.push_back({"WINEPREFIX", prefix});
    }
    if (runner.kind == RunnerKind::Umu) {
        request.environment.push_back({"PROTONPATH", runner.protonPath});
        // umu-run gets Proton's folder, and GAMEID "0" only when the environment sets none.
        if (EnvironmentValue("GAMEID").empty()) request.environment.push_back({"GAMEID", "0"});
    }
    return request;
}

SpawnRequest PrefixInitRequest(const CompatRunner& runner, const std::string& prefix) {
    return RunnerRequest(runner, prefix, "wineboot", {"--init"}, "");
}

}  // namespace platform
