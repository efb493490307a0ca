// The installed client's version, kept in the first 12 bytes of List.mfm in the client folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The version text of List.mfm: the bytes up to the first zero byte within the first 12. No value when
// the file cannot be read or is shorter than 12 bytes. Twelve bytes without a zero give a version of
// 12 characters, taken whole.
std::optional<std::string> ReadClientVersionFile(const std::string& clientFolder);
// The version text that the bytes of a List.mfm hold, by the same rule.
std::optional<std::string> ClientVersionOf(std::string_view bytes);
// The 12 bytes of a List.mfm that holds version (cut to 12 bytes, zeros after it).
std::string ClientVersionFileBytes(const std::string& version);
// Writes the client's List.mfm for version in one step (a kill leaves the old file or the new one).
bool WriteClientVersionFile(const std::string& clientFolder, const std::string& version);
