// A fake navigation (server lookup) HTTP server on 127.0.0.1: answers the XML
// reply, an error status, an empty server list, a cut reply, or stays silent,
// and records every request it read.
#pragma once

#include "LoopbackSockets.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

enum class LookupMode {
    Xml,             // 200 with the configured XML
    ErrorStatus,     // 404
    EmptyServerList, // 200 with <navi></navi>
    CutReply,        // Content-Length larger than what is sent, then close
    Silence,         // read the request, never answer, keep the connection
};

class FakeLookupServer {
public:
    FakeLookupServer();
    ~FakeLookupServer();
    FakeLookupServer(const FakeLookupServer&) = delete;
    FakeLookupServer& operator=(const FakeLookupServer&) = delete;

    uint16_t Port() const { return port_; }
    std::string Url() const; // "http://127.0.0.1:<port>/navi.xml"

    void SetMode(LookupMode mode);
    // The XML answered in Xml mode.
    void SetXml(const std::string& xml);
    // A reply naming one messaging server.
    static std::string NaviXml(const std::string& hostPort,
                               const std::string& upload = "127.0.0.1:8088",
                               const std::string& voip = "127.0.0.1:9000");

    std::vector<std::string> Requests();

private:
    void Run();
    void Serve(int fd);

    std::mutex lock_; // guards the fields below but the thread
    LookupMode mode_ = LookupMode::Xml;
    std::string xml_;
    std::vector<std::string> requests_;
    std::vector<int> silent_;
    bool stop_ = false;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    WakePipe wake_; // tells the thread to look at stop_
    std::thread thread_;
};

} // namespace testbed
