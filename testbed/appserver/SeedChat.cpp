// kuvo-seedchat: writes the demo account's chat with the sandbox's replier into the client's
// message store, for `make run` before it starts the client. Sync cannot bring that chat:
// it never hands a sender its own messages, and a received message takes the time it
// arrives, so neither the demo's bubbles nor the time bands of the replier's would show.
//
// It goes the client's own way: the messaging client under the app's key and home
// (KUVO_HOME), logged in with the demo's messaging token (which opens the store), each line
// written with insertMessage while the clock reads the line's send time, in place of the one
// text of the chat that the login's sync brought. A store that holds more of the chat is left
// as it is, so every run after the first writes nothing.
//
//   kuvo-seedchat --token <demo's messaging token> --partner <replier's user id>
// with KUVO_QX_NAV_URL naming the sandbox's messaging lookup.
#include "HeldWallClock.h"
#include "KuvoConfig.h"
#include "QXIM.h"
#include "QXIMClient.h"
#include "QXMediaMessages.h"
#include "QmtpWork.h"
#include "Sandbox.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <atomic>
#include <cmath>
#include <optional>

namespace {

// A WAV of 8 kHz mono 16-bit PCM: a soft 440 Hz tone of that many seconds, rising and
// falling like a voice.
QXData toneWav(int seconds) {
    const uint32_t samples = uint32_t(seconds) * 8000;
    QXData wav;
    auto put = [&wav](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav.push_back(uint8_t(value >> (8 * i)));
    };
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    put(36 + samples * 2, 4);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(8000, 4);
    put(16000, 4);
    put(2, 2);
    put(16, 2);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put(samples * 2, 4);
    for (uint32_t i = 0; i < samples; ++i) {
        const double t = i / 8000.0;
        const double swell = 0.5 - 0.5 * std::cos(2 * M_PI * t / 1.3);
        put(uint32_t(uint16_t(int16_t(9000 * swell * std::sin(2 * M_PI * 440 * t)))), 2);
    }
    return wav;
}

struct Connected : QXConnectDelegate {
    std::atomic<int> state{0}; // 1 connected, 2 refused
    std::string userId;        // written before state
    void responseConnectSuccess(const std::string& id) override {
        userId = id;
        state = 1;
    }
    void responseConnectError(int64_t) override { state = 2; }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kuvo-seedchat");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Writes the demo account's chat with the sandbox's replier into the client's store.");
    parser.addHelpOption();
    const QCommandLineOption tokenOption("token", "The demo account's messaging token.", "token");
    const QCommandLineOption partnerOption("partner", "The replier's user id.", "id");
    parser.addOption(tokenOption);
    parser.addOption(partnerOption);
    parser.process(app);
    QTextStream err(stderr);
    const std::string token = parser.value(tokenOption).toStdString();
    const std::string partner = parser.value(partnerOption).toStdString();
    if (token.empty() || partner.empty()) {
        err << "kuvo-seedchat: --token and --partner are needed" << Qt::endl;
        return 2;
    }

    static testbed::HeldWallClock clock; // outlives every thread of the messaging client
    qx::SetClock(&clock);
    QXIM::installClientPlatform();
    QXIMClient::init(kuvo::kMessagingAppKey, std::nullopt);
    auto connected = std::make_shared<Connected>();
    QXIMClient::connect(token, connected);
    QElapsedTimer waited;
    waited.start();
    while (connected->state.load() == 0 && waited.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    auto& client = QXIMClient::sharedQXIMClient();
    int status = 0;
    if (connected->state.load() != 1) {
        err << "kuvo-seedchat: the messaging server did not log the demo account in" << Qt::endl;
        status = 1;
    } else {
        // The login's sync brings the replier's latest text from the server, the chat's last
        // line: it is written again in its place, after the lines before it. A chat of more
        // than that one text was seeded by an earlier run, or chatted in since.
        std::optional<QXMessageList> held;
        waited.restart();
        while ((!(held = client.getLatestMessages(1, partner, 2)) || held->empty()) &&
               waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (held && held->size() > 1) {
            QTextStream(stdout) << "the chat with the replier is in the store already" << Qt::endl;
        } else {
            if (held && held->size() == 1)
                client.deleteMessages({held->front()->messageId});
            int written = 0;
            for (const testbed::Sandbox::ChatLine& line : testbed::Sandbox::replierChat()) {
                clock.Hold(line.sentMs);
                std::shared_ptr<QXMessageContent> content;
                if (line.voiceSeconds > 0)
                    content = QXVoiceMessage::messageWithAudio(toneWav(line.voiceSeconds),
                                                               line.voiceSeconds);
                else
                    content = QXTextMessage::messageWithContent(line.text);
                auto message = client.insertMessage(
                    1, partner, line.fromDemo ? connected->userId : partner, content);
                if (message && message->messageId > 0)
                    ++written;
            }
            clock.Hold(0);
            QTextStream(stdout) << "seeded the chat with the replier: " << written << " messages"
                                << Qt::endl;
            if (written == 0)
                status = 1;
        }
    }
    client.disconnect();
    QmtpShutdown(2, 5000);
    return status;
}
