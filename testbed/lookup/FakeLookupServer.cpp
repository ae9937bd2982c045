/*
 * Answers HTTP requests on a thread of its own, one connection at a time: accept, read the
 * request, record it, then reply as the current mode says. Mode, XML and recorded requests are
 * shared with the test's thread under one lock. The mode is looked at after the request was read,
 * so a change made meanwhile still applies to it.
 */
#include "FakeLookupServer.h"

#include "LoopbackSockets.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testbed {

FakeLookupServer::FakeLookupServer() {
    // The thread accepts on this socket, so it must be listening before the thread starts.
    listenFd_ = ListenOnLoopback(&port_, 16);
    thread_ = std::thread([this] { Run(); });
}

FakeLookupServer::~FakeLookupServer() {
    {
        // The flag goes up before the wake. A thread woken first could find it still false and go
        // back to waiting.
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.Wake();
    thread_.join();
    // Safe to walk without the lock, because the joined thread can no longer add to the list.
    for (int fd : silent_) {
        ::close(fd);
    }
    ::close(listenFd_);
}

std::string FakeLookupServer::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/navi.xml";
}

std::string FakeLookupServer::NaviXml(const std::string& hostPort, const std::string& upload,
                                      const std::string& voip) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<navi>\n  <server>" + hostPort +
           "</server>\n  <voipServer>" + voip + "</voipServer>\n  <uploadServer>" + upload +
           "</uploadServer>\n</navi>\n";
}

void FakeLookupServer::SetMode(LookupMode mode) {
    std::lock_guard<std::mutex> g(lock_);
    mode_ = mode;
}

void FakeLookupServer::SetXml(const std::string& xml) {
    std::lock_guard<std::mutex> g(lock_);
    xml_ = xml;
}

std::vector<std::string> FakeLookupServer::Requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

void FakeLookupServer::Run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stop_) {
                return;
            }
        }
        const int fd = wake_.AcceptOrWake(listenFd_);
        if (fd >= 0) {
            Serve(fd);
        }
    }
}

void FakeLookupServer::Serve(int fd) {
    // Read the request: headers, then Content-Length bytes of body.
    std::string request;
    char buf[4096];
    // Bounds the read: 400 turns of at most 5 ms waiting each, so a client that sends nothing
    // holds the thread for about two seconds.
    for (int turns = 0; turns < 400; ++turns) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5) != 1) {
            continue;
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        request.append(buf, size_t(n));
        size_t end = request.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t at = request.find("Content-Length: ");
            // 16 is the length of "Content-Length: ". Without that header the body counts as empty
            // and the request ends at its blank line.
            size_t length = at == std::string::npos ? 0 : size_t(atol(request.c_str() + at + 16));
            if (request.size() >= end + 4 + length) {
                break;
            }
        }
    }
    std::lock_guard<std::mutex> g(lock_);
    requests_.push_back(request);
    std::string reply;
    switch (mode_) {
    case LookupMode::Xml:
        reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                std::to_string(xml_.size()) + "\r\nConnection: close\r\n\r\n" + xml_;
        break;
    case LookupMode::ErrorStatus:
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
        break;
    case LookupMode::EmptyServerList:
        reply = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n<navi></navi>";
        break;
    case LookupMode::CutReply:
        // Declares 500 bytes but carries 19, and the close below then ends the body early.
        reply = "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<navi><server>127.0";
        break;
    case LookupMode::Silence:
        // The descriptor passes to silent_ and stays open until destruction. Closing it here would
        // show the client an end of stream instead of silence.
        silent_.push_back(fd);
        return;
    }
    // send may take part of the bytes, so the loop goes on from there. MSG_NOSIGNAL makes a closed
    // peer an error return instead of a SIGPIPE that ends the process.
    for (size_t sent = 0; sent < reply.size();) {
        ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += size_t(n);
    }
    ::close(fd);
}

} // namespace testbed
