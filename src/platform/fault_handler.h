// The fault handler under the crash record: SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT are caught on
// an alternate stack, and the record (signal, fault address, thread, backtrace with module offsets,
// memory map) is written to the file the launcher names. Written: the process ends quietly. Not
// written: the disposition the handler replaced runs.
#pragma once

#include <cstddef>
#include <ctime>

namespace platform {

// Writes the record's file name for the moment now into name (size bytes with the terminator). It
// runs inside the signal handler: no allocation, no locks, no stdio, no locale.
using CrashRecordNamer = void (*)(std::time_t now, char* name, size_t size);

// Installs the handler, keeping the dispositions it replaces; a second call changes nothing.
void InstallFaultHandler(CrashRecordNamer namer);
// Puts the kept dispositions back.
void RemoveFaultHandler();

}  // namespace platform
