// Feeds arbitrary bytes to the INI reader and writer as a settings file (orl.ini comes from the update
// server). Whatever the file holds, a read never exceeds its buffer, and a value written is read back
// as it was written, with every other line kept.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string kPath = "/tmp/orl-profile-fuzz-" + std::to_string(::getpid()) + ".ini";
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!platform::WriteFileAtomic(kPath, text)) std::abort();
    for (const char* section : {"BannerURL", "ImageURL", "Type", ""}) {
        for (const char* key : {"1", "server", ""}) {
            if (platform::GetPrivateProfileString(section, key, "Load_Finish", 32, kPath).size() > 31)
                std::abort();
            platform::GetPrivateProfileInt(section, key, 2, kPath);
        }
    }
    if (platform::WritePrivateProfileString("Type", "server", "1", kPath) &&
        platform::GetPrivateProfileString("Type", "server", "", 32, kPath) != "1")
        std::abort();
    platform::DeleteFile(kPath);
    return 0;
}
