/*
 * Runs nginx as a child process that serves fixed bodies from files, and fetches single bodies
 * over HTTP. startNginx() asks the kernel for a port, writes the files and the configuration,
 * forks, and then polls the first path until a request succeeds. The process id is stored in the
 * caller's ServerChild, whose stop() or destructor ends nginx.
 */
#include "nginx_child.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "load.h"

namespace dravo::bench {
namespace {

// Binding to port 0 makes the kernel choose an unused port, which getsockname() then reads back.
// The socket is closed so that nginx can bind the port itself; -1 means no port was found.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Only answers with status 200 count as requests, so a refused connection or an error page means
// not ready yet.
bool answers(int port, const std::string& path) {
    return runLoad(port, path, 1, std::chrono::milliseconds(50), std::chrono::milliseconds(0)).requests > 0;
}

}  // namespace

std::string findNginx() {
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
        if (access(p, X_OK) == 0) return p;
    return {};
}

bool startNginx(const std::string& bin, const std::string& dir, const std::vector<StaticFile>& files, ServerChild& child,
                int& port) {
    // The readiness check below needs files[0].
    if (files.empty()) return false;
    port = freePort();
    std::ofstream conf(dir + "/nginx.conf");
    // With no daemon and no master process, nginx stays in the forked process, so child.pid is the
    // one that stop() signals and reaps.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\n"
         << "error_log " << dir << "/error.log;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << dir << "/body; proxy_temp_path " << dir << "/proxy;\n"
         << "  fastcgi_temp_path " << dir << "/fcgi; uwsgi_temp_path " << dir << "/uwsgi; scgi_temp_path " << dir
         << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n";
    for (size_t i = 0; i < files.size(); ++i) {
        std::string file = dir + "/file" + std::to_string(i);
        std::ofstream(file, std::ios::binary) << files[i].body;
        conf << "    location = " << files[i].path << " { default_type " << files[i].contentType << "; alias " << file
             << "; }\n";
    }
    conf << "  }\n}\n";
    // Closing writes out the buffered text before nginx reads it.
    conf.close();
    child.pid = fork();
    if (child.pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execl(bin.c_str(), bin.c_str(), "-p", dir.c_str(), "-e", (dir + "/error.log").c_str(), "-c",
              (dir + "/nginx.conf").c_str(), nullptr);
        _exit(127);
    }
    // A hundred tries with 50 ms pauses give nginx at least five seconds.
    for (int i = 0; i < 100; ++i) {
        if (answers(port, files[0].path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    child.stop();
    return false;
}

std::string fetchBody(int port, const std::string& path) {
    std::string in = plainAnswer(port, path);
    size_t end = in.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : in.substr(end + 4);
}

}  // namespace dravo::bench
