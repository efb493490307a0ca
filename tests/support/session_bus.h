// A private D-Bus session bus (dbus-daemon) for tests, for as long as the object lives.
#pragma once

#include <sys/types.h>

#include <string>

class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    // The bus's address for DBUS_SESSION_BUS_ADDRESS, empty when the bus could not be started.
    std::string address;

private:
    pid_t m_pid = 0;
};
