#pragma once
// Stops and restarts the sandbox's messaging server from outside the process: SIGUSR1 makes
// it a hung service (connections kept, nothing answered), SIGUSR2 makes it answer again.
// `make run` prints both commands, so a send made while the service is stopped can be
// watched failing at its acknowledgement time-out and then resent on the same connection.
//
// Given a rebook action, SIGHUP runs it too: the sandbox's bot books a demo route again.
//
// The signal handler only writes the signal's number into a pipe; the switch reads it on the
// thread it was made on (an event loop must run there). One switch at a time per process.

#include <QObject>
#include <QString>
#include <csignal>
#include <functional>

class QSocketNotifier;

namespace testbed {

class MessagingServer;

class MessagingSwitch : public QObject {
public:
    static constexpr int StopSignal = SIGUSR1;
    static constexpr int RestartSignal = SIGUSR2;
    static constexpr int RebookSignal = SIGHUP;

    // `say` hears one line for each change ("messaging server stopped: ..." and
    // "messaging server restarted: ...") and the line each rebook answers.
    MessagingSwitch(MessagingServer& server, std::function<void(const QString&)> say,
                    std::function<QString()> rebook = {});
    ~MessagingSwitch() override; // the default handlers are back
    MessagingSwitch(const MessagingSwitch&) = delete;
    MessagingSwitch& operator=(const MessagingSwitch&) = delete;

    // False when the pipe or a handler could not be set up (then nothing is switched).
    bool armed() const { return m_notifier != nullptr; }
    // The two shell commands that work this process's switch.
    static QString stopCommand();
    static QString restartCommand();
    static QString rebookCommand();

private:
    void drain();

    MessagingServer& m_server;
    std::function<void(const QString&)> m_say;
    std::function<QString()> m_rebook;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace testbed
