// nginx, Debian's web server, run by a test as an ordinary process: it serves a folder over HTTPS on
// a loopback port, with a certificate of an authority of its own, for as long as the object lives.
// Like orl-devserver it appends each answer to STATE/sent.log as "PATH BYTES RANGE"; it also appends
// each answer to STATE/connections.log as "CONNECTION PROTOCOL PATH STATUS", CONNECTION being the
// number nginx gives the connection (and so its one TLS handshake) that carried it.
#pragma once

#include <sys/types.h>

#include <string>

class NginxProcess {
public:
    // Serves root, keeping its configuration, authority and logs in state, over HTTP/1.1 or, with
    // http2, HTTP/2 as well; host and ca stay empty when it did not start.
    NginxProcess(const std::string& root, const std::string& state, bool http2 = false);
    ~NginxProcess();
    // Ends nginx at once with SIGKILL, as a crash or a pulled cable would, in the middle of what it
    // sends; its open connections break off.
    void Stop();
    NginxProcess(const NginxProcess&) = delete;
    NginxProcess& operator=(const NginxProcess&) = delete;

    std::string host;  // "https://localhost:PORT"
    std::string ca;    // the authority's PEM file

private:
    pid_t m_pid = -1;
};
