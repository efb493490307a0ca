#include "core/crash_record.h"

#include <limits>

#include "platform/fault_handler.h"

namespace {

const char g_dumpPrefix[] = "orl.bin";
bool g_installed = false;
// The time zone's offsets from UTC: the one in force at installation and the changes of the next
// three years, each from its first second on. Made before any fault, read by the handler alone.
struct OffsetChange {
    std::time_t from;
    long offset;
};
constexpr int kMaxOffsetChanges = 16;
OffsetChange g_offsetChanges[kMaxOffsetChanges];
int g_offsetChangeCount = 0;

long OffsetAt(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

void TakeOffsetChanges(std::time_t start) {
    constexpr std::time_t kDay = 86400;
    long current = OffsetAt(start);
    g_offsetChanges[0] = {std::numeric_limits<std::time_t>::min(), current};
    g_offsetChangeCount = 1;
    for (std::time_t before = start, day = 1; day <= 3 * 366 && g_offsetChangeCount < kMaxOffsetChanges;
         ++day) {
        std::time_t after = start + day * kDay;
        long offset = OffsetAt(after);
        if (offset != current) {
            // The change lies after before and at or before after: narrowed to its second.
            std::time_t low = before, high = after;
            while (high - low > 1) {
                std::time_t middle = low + (high - low) / 2;
                (OffsetAt(middle) == current ? low : high) = middle;
            }
            g_offsetChanges[g_offsetChangeCount++] = {high, offset};
            current = offset;
        }
        before = after;
    }
}

// Local date and time of now from the offsets taken at installation (localtime is not safe in a
// signal handler).
std::tm LocalAt(std::time_t now) {
    long long seconds = now + CrashUtcOffsetAt(now);
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01.
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long day = doy - (153 * mp + 2) / 5 + 1;
    long long month = mp < 10 ? mp + 3 : mp - 9;
    long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    std::tm local{};
    local.tm_year = static_cast<int>(year - 1900);
    local.tm_mon = static_cast<int>(month - 1);
    local.tm_mday = static_cast<int>(day);
    local.tm_hour = static_cast<int>(rest / 3600);
    local.tm_min = static_cast<int>(rest / 60 % 60);
    local.tm_sec = static_cast<int>(rest % 60);
    return local;
}

void FormatName(const std::tm& local, char* out, size_t size) {
    size_t at = 0;
    auto put = [&](const char* text) {
        for (; *text != '\0' && at + 1 < size; ++text) out[at++] = *text;
    };
    auto number = [&](int value) {
        char digits[12];
        int n = 0;
        unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) put("-");
        while (n > 0 && at + 1 < size) out[at++] = digits[--n];
    };
    put(g_dumpPrefix);
    put(" ");
    number(local.tm_year + 1900);
    put("-");
    number(local.tm_mon + 1);
    put("-");
    number(local.tm_mday);
    put(" ");
    number(local.tm_hour);
    put("_");
    number(local.tm_min);
    put("_");
    number(local.tm_sec);
    put(".dmp");
    out[at] = '\0';
}

// The record's name for the moment of the fault.
void NameRecord(std::time_t now, char* name, size_t size) { FormatName(LocalAt(now), name, size); }

}  // namespace

long CrashUtcOffsetAt(std::time_t t) {
    long offset = g_offsetChanges[0].offset;
    for (int i = 1; i < g_offsetChangeCount; ++i) {
        if (t >= g_offsetChanges[i].from) offset = g_offsetChanges[i].offset;
    }
    return offset;
}

std::string CrashRecordName(const std::tm& local) {
    char name[260];
    FormatName(local, name, sizeof name);
    return name;
}

int InstallCrashHandler() {
    if (g_installed) return 1;
    TakeOffsetChanges(std::time(nullptr));
    platform::InstallFaultHandler(NameRecord);
    g_installed = true;
    return 1;
}

int RemoveCrashHandler() {
    if (!g_installed) return 1;
    platform::RemoveFaultHandler();
    g_installed = false;
    return 1;
}
