// The file server and the signalling server beside a messaging server: its
// lookup reply names both, and its "qnTkn" and "qnUrl" answers come from the
// file server, so that clients reach them the way they reach the real ones.
#pragma once

#include "FileServer.h"
#include "MessagingServer.h"
#include "SignalServer.h"

namespace testbed {

struct MediaTestbed {
    explicit MediaTestbed(MessagingServer& messaging) : messaging_(messaging) {
        messaging.SetMediaService(
            [this] { return files.IssueToken(); },
            [this](const std::string& key) { return files.DownloadUrl(key); });
        messaging.SetLookupServers(files.HostPort(), signal.HostPort());
        signal.SetOnlineCheck(
            [&messaging](const std::string& userId) { return messaging.Online(userId); });
    }
    ~MediaTestbed() {
        signal.SetOnlineCheck(nullptr);
        messaging_.SetMediaService(nullptr, nullptr);
    }
    MediaTestbed(const MediaTestbed&) = delete;
    MediaTestbed& operator=(const MediaTestbed&) = delete;

    FileServer files;
    SignalServer signal;

private:
    MessagingServer& messaging_;
};

} // namespace testbed
