// Unpacks a zip archive with the launcher's extractor, polled as the window polls it, for the
// benchmark scripts.
//   unpack_zip ARCHIVE FOLDER      exit 0 when every entry was unpacked
#include <chrono>
#include <cstdio>
#include <thread>

#include "installer/decompressor.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: unpack_zip ARCHIVE FOLDER\n");
        return 2;
    }
    CDecompressor extractor;
    if (!extractor.Start(argv[1], argv[2])) return 1;
    while (!extractor.IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (extractor.Succeeded() && extractor.GetPercent() == 100.0) return 0;
    std::fprintf(stderr, "unpack_zip: stopped at %s (%.1f %%)\n", extractor.FailedEntry().c_str(),
                 extractor.GetPercent());
    return 1;
}
