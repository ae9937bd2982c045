#pragma once
// Stops and restarts the sandbox's messaging server from outside the process, as either of the
// two outages a client meets: SIGUSR1 makes it a hung service (connections kept, nothing
// answered), SIGURG a server process that is restarting (every connection closed, the port
// refusing connections while it stays the server's); SIGUSR2 makes it serve again, on the
// same connections after the first, on the same port after the second. `make run` prints the
// commands, so a send made while the service is stopped can be watched failing at its
// acknowledgement time-out and then resent on the same connection, and a client dropped by a
// restart can be watched connecting again by itself.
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
    // Not sent by a terminal or the kernel to this process, and ignored by default, so a
    // command typed for a sandbox that has ended harms no process.
    static constexpr int RefuseSignal = SIGURG;
    static constexpr int RestartSignal = SIGUSR2;
    static constexpr int RebookSignal = SIGHUP;

    // `say` hears one line for each change ("messaging server stopped: ...", "messaging
    // server down: ..." and "messaging server restarted: ...") and the line each rebook
    // answers.
    MessagingSwitch(MessagingServer& server, std::function<void(const QString&)> say,
                    std::function<QString()> rebook = {});
    ~MessagingSwitch() override; // the default handlers are back
    MessagingSwitch(const MessagingSwitch&) = delete;
    MessagingSwitch& operator=(const MessagingSwitch&) = delete;

    // False when the pipe or a handler could not be set up (then nothing is switched).
    bool armed() const { return m_notifier != nullptr; }
    // The shell commands that work this process's switch.
    static QString stopCommand();
    static QString refuseCommand();
    static QString restartCommand();
    static QString rebookCommand();

private:
    void drain();
    // The signals this switch answers, each set to `handler`; false at the first that fails.
    bool handle(void (*handler)(int)) const;

    MessagingServer& m_server;
    std::function<void(const QString&)> m_say;
    std::function<QString()> m_rebook;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace testbed
