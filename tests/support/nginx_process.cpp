/*
 * Starts nginx as a child process that serves a folder over TLS on a loopback port, and ends it
 * with the object. The constructor makes a new authority and server certificate in the state
 * folder, picks a free port, writes a one-process configuration with two access logs, spawns nginx
 * and polls the port until it accepts. host and ca are set only after that, so an empty host means
 * some step failed. The destructor stops nginx with SIGTERM and reaps it; Stop kills it with
 * SIGKILL and clears the pid, so the destructor then does nothing.
 */
#include "support/nginx_process.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "devcert/dev_certificate.h"

extern char** environ;

namespace {

// A loopback port that nothing listens on at the moment.
int FreePort() {
    // Binding with the port left at zero lets the kernel pick an unused port, which getsockname
    // reads back; 0 comes back when socket, bind or getsockname fails.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// True only when a TCP connect to the port succeeds; no TLS handshake is made, so it shows only
// that something listens.
bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

NginxProcess::NginxProcess(const std::string& root, const std::string& state, bool http2) {
    std::filesystem::create_directories(state + "/temp");
    // The credentials are freed right after the PEM files are written; all three files must be
    // written for nginx to start.
    DevCredentials credentials = MakeDevCredentials("ORL nginx test authority");
    bool written = WriteAuthorityPem(credentials, state + "/ca.pem") &&
                   WriteServerPem(credentials, state + "/server.pem", state + "/server.key");
    FreeDevCredentials(credentials);
    int port = FreePort();
    // Nothing is spawned here, so m_pid stays -1 and host stays empty; Stop and the destructor
    // then do nothing.
    if (!written || port == 0) return;
    // A small send buffer keeps what nginx has sent close to what its client has taken: an nginx that
    // is stopped leaves the rest of its answer unsent, as a server that goes down does, instead of
    // megabytes queued in the loopback's buffers.
    const char* sendBuffer = " sndbuf=64k";
    {
        // One process (no workers to change user), everything below state, the tree as static files.
        std::ofstream conf(state + "/nginx.conf");
        // daemon off and master_process off keep nginx in the foreground as the spawned process
        // itself, so kill and waitpid reach the process that serves; the two log_format lines give
        // the line layouts of sent.log and connections.log.
        conf << "daemon off;\nmaster_process off;\nerror_log " << state << "/error.log;\npid " << state
             << "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n"
             << "  include /etc/nginx/mime.types;\n  types { text/html asp; }\n"
             << "  default_type application/octet-stream;\n"
             << "  log_format sent '$uri $body_bytes_sent $http_range';\n"
             << "  access_log " << state << "/sent.log sent;\n"
             << "  log_format connections '$connection $server_protocol $uri $status';\n"
             << "  access_log " << state << "/connections.log connections;\n"
             << "  client_body_temp_path " << state << "/temp;\n  proxy_temp_path " << state << "/temp;\n"
             << "  fastcgi_temp_path " << state << "/temp;\n  uwsgi_temp_path " << state << "/temp;\n"
             << "  scgi_temp_path " << state << "/temp;\n  sendfile on;\n"
             << "  server {\n    listen 127.0.0.1:" << port << (http2 ? " ssl http2" : " ssl") << sendBuffer
             << ";\n    server_name localhost;\n"
             << "    ssl_certificate " << state << "/server.pem;\n    ssl_certificate_key " << state
             << "/server.key;\n    root " << root << ";\n  }\n}\n";
    }
    std::vector<std::string> args{"/usr/sbin/nginx",   "-p", state, "-c", state + "/nginx.conf", "-e",
                                  state + "/error.log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The path is used as given, not looked up on PATH; on failure m_pid is set back to -1.
    if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        m_pid = -1;
        return;
    }
    // Polls every 10 ms, at most 500 times, so nginx gets about five seconds to start listening.
    for (int i = 0; i < 500 && !Accepts(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // m_pid is kept when the port never accepts, so the destructor still ends the process.
    if (!Accepts(port)) return;
    host = "https://localhost:" + std::to_string(port);
    ca = state + "/ca.pem";
}

NginxProcess::~NginxProcess() {
    if (m_pid <= 0) return;
    // waitpid reaps the child, so no zombie is left behind.
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
}

void NginxProcess::Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    // Clearing the pid keeps the destructor from signalling a pid that was already reaped and may
    // have been reused.
    m_pid = -1;
}
