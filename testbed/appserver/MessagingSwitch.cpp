/*
 * Carries process signals into the Qt event loop through a pipe: the handler writes one byte, a
 * notifier wakes the loop, and drain() reads the bytes and calls the messaging server in the order
 * they came. The constructor sets up the pipe, the handlers and the notifier in that order;
 * m_notifier stays null if a step fails, and the destructor then has nothing to undo.
 */
#include "MessagingSwitch.h"

#include "MessagingServer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace testbed {

namespace {

// At file scope because a signal handler gets no object to work on. A read end of -1 means that no
// switch holds the pipe.
int switchPipe[2] = {-1, -1};

// Limited to write(), which is allowed in a signal handler. errno is restored because the
// interrupted code may be about to read it.
extern "C" void onSwitchSignal(int signal) {
    const int saved = errno;
    const char number = char(signal);
    [[maybe_unused]] ssize_t n = ::write(switchPipe[1], &number, 1);
    errno = saved;
}

bool install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(signal, &action, nullptr) == 0;
}

} // namespace

MessagingSwitch::MessagingSwitch(MessagingServer& server, std::function<void(const QString&)> say,
                                 std::function<QString()> rebook)
    : m_server(server), m_say(std::move(say)), m_rebook(std::move(rebook)) {
    // A second switch stops here, unarmed, and leaves the first one's pipe alone. O_NONBLOCK keeps
    // the handler from stalling on a full pipe and lets drain() stop at an empty one.
    if (switchPipe[0] >= 0 || ::pipe2(switchPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    if (!handle(onSwitchSignal)) {
        // Some handlers may already be installed, so they are taken back before the pipe they
        // write to is closed.
        handle(SIG_DFL);
        ::close(switchPipe[0]);
        ::close(switchPipe[1]);
        switchPipe[0] = switchPipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(switchPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
}

MessagingSwitch::~MessagingSwitch() {
    if (!m_notifier)
        return;
    // The handlers go first, so that none writes to a closed descriptor, then the notifier, while
    // the descriptor it watches is still open.
    handle(SIG_DFL);
    delete m_notifier;
    ::close(switchPipe[0]);
    ::close(switchPipe[1]);
    switchPipe[0] = switchPipe[1] = -1;
}

bool MessagingSwitch::handle(void (*handler)(int)) const {
    for (int signal : {StopSignal, RefuseSignal, RestartSignal}) {
        if (!install(signal, handler))
            return false;
    }
    // Without a rebook action SIGHUP is left untouched and keeps its usual effect.
    return !m_rebook || install(RebookSignal, handler);
}

QString MessagingSwitch::stopCommand() {
    return QStringLiteral("kill -USR1 %1").arg(QCoreApplication::applicationPid());
}

QString MessagingSwitch::refuseCommand() {
    return QStringLiteral("kill -URG %1").arg(QCoreApplication::applicationPid());
}

QString MessagingSwitch::restartCommand() {
    return QStringLiteral("kill -USR2 %1").arg(QCoreApplication::applicationPid());
}

QString MessagingSwitch::rebookCommand() {
    return QStringLiteral("kill -HUP %1").arg(QCoreApplication::applicationPid());
}

void MessagingSwitch::drain() {
    char numbers[16];
    ssize_t n;
    // Reads until the pipe is empty, so several signals can be served by one wake-up: a stop
    // followed by a restart calls Stop() and then Restart().
    while ((n = ::read(switchPipe[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (numbers[i] == StopSignal) {
                m_server.Stop();
                m_say(QStringLiteral("messaging server stopped: it answers nothing until it is "
                                     "restarted with %1")
                          .arg(restartCommand()));
            } else if (numbers[i] == RefuseSignal) {
                m_server.Refuse();
                m_say(QStringLiteral("messaging server down: its connections are closed and its "
                                     "port refuses new ones until it is restarted with %1")
                          .arg(restartCommand()));
            } else if (numbers[i] == RestartSignal) {
                m_server.Restart();
                m_say(QStringLiteral("messaging server restarted: answering again"));
            } else if (numbers[i] == RebookSignal && m_rebook) {
                m_say(m_rebook());
            }
        }
    }
}

} // namespace testbed
