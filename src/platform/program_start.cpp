/*
 * Turns a Windows-style command line into a started process. ResolveCommandLine picks the program
 * file and the argument text, and SplitCommandLine breaks that text into arguments. CreateProcess
 * then runs the program directly or, for a Windows program, builds the compatibility runner's
 * request. It spawns the process in its own session and maps spawn errors onto StartOutcome.
 */
#include "platform/program_start.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/processes.h"

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Returns the rest of text from the first non-blank at or after from; a from past the end gives an
// empty string.
std::string SkipBlanks(const std::string& text, size_t from) {
    while (from < text.size() && IsBlank(text[from])) ++from;
    return text.substr(std::min(from, text.size()));
}

bool IsProgramFile(const std::string& path) {
    std::string native = NativePath(path);
    // Any existing path that is not a folder counts; whether it can be executed is left for the
    // spawn to find out.
    return FileExists(native) && !PathIsDirectory(native);
}

// The file a candidate names, as Windows looks for it: as it stands, or with ".exe" when its name has no
// extension.
std::optional<std::string> FindProgramFile(const std::string& candidate) {
    if (IsProgramFile(candidate)) return candidate;
    size_t slash = candidate.find_last_of("/\\");
    std::string name = slash == std::string::npos ? candidate : candidate.substr(slash + 1);
    // The extension check looks only at the last path component, so "v1.2/game" still gets
    // "v1.2/game.exe" tried.
    if (name.find('.') == std::string::npos && IsProgramFile(candidate + ".exe")) return candidate + ".exe";
    return std::nullopt;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> arguments;
    size_t i = 0;
    const size_t n = commandLine.size();
    for (;;) {
        while (i < n && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
        if (i >= n) break;
        std::string argument;
        bool quoted = false;
        while (i < n && (quoted || (commandLine[i] != ' ' && commandLine[i] != '\t'))) {
            if (commandLine[i] == '\\') {
                size_t slashes = 0;
                while (i < n && commandLine[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // Backslashes count only before a quote. 2n of them give n backslashes and leave
                // the quote to group; 2n+1 give n and a literal quote, so \\\"x yields \"x.
                // Backslashes anywhere else are kept as they are.
                if (i < n && commandLine[i] == '"') {
                    argument.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    argument.append(slashes, '\\');
                }
            } else if (commandLine[i] == '"') {
                // Inside quotes, a doubled quote is one literal quote and quoting goes on;
                // otherwise a quote toggles grouping and is dropped.
                if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument += commandLine[i++];
            }
        }
        // Pushed even when empty, so "" yields one empty argument.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

GameRunner ChooseGameRunner(const std::string& configPath, const std::string& edition) {
    RunnerChoice choice = FindCompatRunner(configPath);
    return {choice.runner, CompatPrefix(edition), choice.unusable};
}

ProgramCommand ResolveCommandLine(const std::string& applicationName, const std::string& commandLine) {
    size_t begin = 0;
    while (begin < commandLine.size() && IsBlank(commandLine[begin])) ++begin;
    if (!applicationName.empty()) {
        // A command line that starts with the application name has the rest as its arguments.
        if (commandLine.compare(begin, applicationName.size(), applicationName) == 0)
            return {applicationName, SkipBlanks(commandLine, begin + applicationName.size())};
        // Another first token: the program's name as the caller wrote it, quoted or not.
        size_t end = begin < commandLine.size() && commandLine[begin] == '"'
                         ? commandLine.find('"', begin + 1)
                         : commandLine.find_first_of(" \t", begin);
        // A quoted first token without its closing quote, or a token that runs to the end, leaves
        // no arguments.
        return {applicationName, end == std::string::npos ? "" : SkipBlanks(commandLine, end + 1)};
    }
    if (begin < commandLine.size() && commandLine[begin] == '"') {
        size_t close = commandLine.find('"', begin + 1);
        if (close == std::string::npos) return {commandLine.substr(begin + 1), ""};
        std::string program = commandLine.substr(begin + 1, close - begin - 1);
        // A quoted name is tried as written and with ".exe". When neither is a file it is returned
        // as written, and CreateProcess reports it missing.
        return {FindProgramFile(program).value_or(program), SkipBlanks(commandLine, close + 1)};
    }
    size_t firstEnd = commandLine.find_first_of(" \t", begin);
    // Each pass widens the candidate to the next blank, so a path with spaces is found when no
    // shorter prefix is a file.
    for (size_t end = firstEnd;; end = commandLine.find_first_of(" \t", end + 1)) {
        std::string candidate = commandLine.substr(begin, end == std::string::npos ? end : end - begin);
        if (auto program = FindProgramFile(candidate))
            return {*program, end == std::string::npos ? "" : SkipBlanks(commandLine, end)};
        if (end == std::string::npos) break;
    }
    // Nothing found: the first token is the program that is missing.
    return {commandLine.substr(begin, firstEnd == std::string::npos ? firstEnd : firstEnd - begin),
            firstEnd == std::string::npos ? "" : SkipBlanks(commandLine, firstEnd)};
}

ProgramStart CreateProcess(const std::string& applicationName, const std::string& commandLine,
                           const std::string& workingFolder, const GameRunner& runner) {
    ProgramCommand command = ResolveCommandLine(applicationName, commandLine);
    std::string program = NativePath(command.program);
    // Checked before splitting the arguments or choosing a runner, so a missing program never
    // reaches the spawn.
    if (!IsProgramFile(program)) return {StartOutcome::Missing};
    std::vector<std::string> arguments = SplitCommandLine(command.arguments);
    std::string folder = NativePath(workingFolder);
    bool windows = IsWindowsProgram(program);
    SpawnRequest request;
    if (windows) {
        // With no runner at all, a Windows program fails with NoRunner before any spawn.
        if (!runner.runner) return {StartOutcome::NoRunner};
        request = RunnerRequest(*runner.runner, runner.prefix, program, arguments, folder);
    } else {
        request.program = program;
        // A native program gets its own path as its first argument, since SpawnRequest wants the
        // program's name first.
        request.arguments.push_back(program);
        request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
        request.workingFolder = folder;
    }
    request.ownSession = true;
    SpawnResult spawned = SpawnProcess(request);
    switch (spawned.error) {
        case SpawnError::None:
            return {StartOutcome::Started, spawned.pid};
        case SpawnError::Missing:
            // The runner went away after it was chosen.
            return {windows ? StartOutcome::NoRunner : StartOutcome::Missing};
        case SpawnError::NotExecutable:
            break;
    }
    return {StartOutcome::NotExecutable};
}

}  // namespace platform
