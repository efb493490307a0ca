/*
 * Installs one SA_SIGINFO handler for five fatal signals on a preallocated alternate stack,
 * keeping each replaced disposition at the same index as its signal in kSignals. On a fault,
 * WriteRecord gets a file name from the namer and writes a record with plain system calls through
 * Writer: signal, address, thread and process, a backtrace and /proc/self/maps. The process then
 * exits. When the record cannot be written, the replaced disposition is restored and the signal
 * handed to it. InstallFaultHandler must run first so that g_namer is set before any fault
 * arrives.
 */
#include "platform/fault_handler.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Indexed like kSignals. InstallFaultHandler fills it; RemoveFaultHandler and OnFault put its
// entries back.
struct sigaction g_previous[kSignalCount];
bool g_installed = false;
CrashRecordNamer g_namer = nullptr;
// Reserved statically so the handler has a stack to run on even when the fault came from
// exhausting the thread's own stack.
alignas(16) char g_alternateStack[64 * 1024];

// A small fixed buffer written out in pieces: everything here must be safe inside a signal handler, so
// no allocation, no stdio and no locale.
struct Writer {
    int fd;
    // Cleared at the first failed or empty write. Later writes are skipped, and WriteRecord then
    // reports the record as not written.
    bool ok = true;
    void Text(const char* text) { Bytes(text, strlen(text)); }
    void Bytes(const char* data, size_t size) {
        while (ok && size > 0) {
            ssize_t n = ::write(fd, data, size);
            if (n <= 0) {
                ok = false;
                return;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
    }
    void Decimal(long long value) {
        char digits[24];
        int at = sizeof digits;
        bool negative = value < 0;
        // Negated in unsigned arithmetic so the most negative long long does not overflow. 24
        // bytes hold its 19 digits plus the sign. Example: -42 fills "42" from the end, then '-'
        // is put in front.
        unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value) : value;
        do {
            digits[--at] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) digits[--at] = '-';
        Bytes(digits + at, sizeof digits - at);
    }
    void Hex(unsigned long long value) {
        // 18 bytes hold 16 hex digits and the "0x" prefix. Example: 255 becomes "0xff".
        char digits[18];
        int at = sizeof digits;
        do {
            digits[--at] = "0123456789abcdef"[value & 15];
            value >>= 4;
        } while (value != 0);
        digits[--at] = 'x';
        digits[--at] = '0';
        Bytes(digits + at, sizeof digits - at);
    }
};

const char* SignalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

bool WriteRecord(int signal, siginfo_t* info) {
    char name[260];
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The namer must terminate name within its 260 bytes; the name is built from the current
    // second.
    g_namer(now.tv_sec, name, sizeof name);
    // A link in the record's place is removed, never written through (only calls that are safe in a
    // signal handler here).
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    // ELOOP from O_NOFOLLOW means the name is a symbolic link. It is unlinked, and O_EXCL makes
    // the second open fail if anything reappears under the name meanwhile.
    if (fd < 0 && errno == ELOOP && ::unlink(name) == 0)
        fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    Writer out{fd};
    out.Text("ORL crash record\nsignal: ");
    out.Decimal(signal);
    out.Text(" (");
    out.Text(SignalName(signal));
    out.Text(")\nfault address: ");
    // A null info is printed as 0x0.
    out.Hex(reinterpret_cast<unsigned long long>(info != nullptr ? info->si_addr : nullptr));
    out.Text("\nthread: ");
    out.Decimal(static_cast<long long>(::syscall(SYS_gettid)));
    out.Text("\nprocess: ");
    out.Decimal(static_cast<long long>(::getpid()));
    out.Text("\n\nbacktrace (module(+offset) [address]):\n");
    void* frames[64];
    int count = backtrace(frames, 64);
    // backtrace_symbols_fd writes straight to fd, bypassing Writer, so its failures do not clear
    // ok.
    if (out.ok) backtrace_symbols_fd(frames, count, fd);
    out.Text("\nmemory map:\n");
    int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buffer[4096];
        ssize_t n;
        while (out.ok && (n = ::read(maps, buffer, sizeof buffer)) > 0)
            out.Bytes(buffer, static_cast<size_t>(n));
        ::close(maps);
    }
    bool closed = ::close(fd) == 0;
    // A failed close also counts as not written, so the replaced disposition gets its turn.
    return out.ok && closed;
}

void OnFault(int signal, siginfo_t* info, void*) {
    // An exit status of 128 plus the signal number matches how a shell reports death by that
    // signal. _exit skips atexit handlers and stdio flushing.
    if (WriteRecord(signal, info)) ::_exit(128 + signal);
    // Not written: the previous disposition handles the signal. A fault re-raises itself when the
    // handler returns; the others are raised again.
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == signal) ::sigaction(signal, &g_previous[i], nullptr);
    }
    // A non-positive si_code marks a signal sent by kill or raise; such a signal would not recur
    // on return, so it is raised again.
    if (signal == SIGABRT || signal == SIGFPE || (info != nullptr && info->si_code <= 0)) ::raise(signal);
}

}  // namespace

void InstallFaultHandler(CrashRecordNamer namer) {
    // A second install would overwrite g_previous with this very handler.
    if (g_installed) return;
    g_namer = namer;
    // The first backtrace loads the unwinder; do it now, not inside the handler.
    void* warmUp[1];
    backtrace(warmUp, 1);

    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = OnFault;
    // SA_ONSTACK runs the handler on g_alternateStack, which sigaltstack registered above. The
    // empty mask blocks no extra signals while it runs.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
    g_installed = true;
}

void RemoveFaultHandler() {
    if (!g_installed) return;
    // Only the dispositions are put back; the alternate stack stays registered.
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed = false;
}

}  // namespace platform
