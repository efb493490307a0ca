// Feeds arbitrary bytes to the LIZA decoder as a container. The decoder must never read or write
// outside its two buffers, and an accepted container must give exactly its unpacked size. The same bytes
// also go through the encoder, in blocks of a size the first byte picks, and must come back unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "patcher/liza.h"
#include "publish/liza_encoder.h"

namespace {

void RoundTrip(std::span<const uint8_t> data) {
    std::vector<uint8_t> coded;
    LizaEncoder encoder(data.size(),
                        [&coded](std::span<const uint8_t> piece) {
                            coded.insert(coded.end(), piece.begin(), piece.end());
                            return true;
                        },
                        {1, data.empty() ? 1 : 16 + size_t{data[0]} * 61});
    if (!encoder.Write(data) || !encoder.Finish()) std::abort();
    std::vector<uint8_t> container = LizaContainer(coded, static_cast<uint32_t>(data.size()), true);
    std::vector<uint8_t> out(data.size() + kLizaOutputSlack);
    LizaResult result = LizaUnpack(container, out);
    if (!result.ok || result.size != data.size() || !std::equal(data.begin(), data.end(), out.begin()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> container(data, size);
    // The output gets exactly the room the decoder asks for, so any write past it is caught; sizes
    // beyond 1 MiB are cut to keep the runs fast (the decoder refuses a buffer that is too small).
    size_t unpacked = LizaGetUnpackedSize(container);
    size_t capacity = std::min<size_t>(unpacked, size_t{1} << 20) + kLizaOutputSlack;
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
    LizaResult result = LizaUnpack(container, std::span<uint8_t>(out.get(), capacity));
    if (result.ok && result.size != unpacked) std::abort();
    RoundTrip(container);
    return 0;
}
