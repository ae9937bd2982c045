// kuvo-seedchat: writes the demo account's chat with the sandbox's replier into the client's
// message store, for `make run` before it starts the client. Sync cannot bring that chat:
// it never hands a sender its own messages, and a received message takes the time it
// arrives, so neither the demo's bubbles nor the time bands of the replier's would show.
//
// It goes the client's own way: the messaging client under the app's key and home
// (KUVO_HOME), logged in with the demo's messaging token (which opens the store), each line
// written with insertMessage while the clock reads the line's send time, in place of the one
// text of the chat that the login's sync brought. A store that holds more of the chat is left
// as it is, so every run after the first writes no line: it is looked at below the newest
// page, never read as the user would (that marks the chat read). Only the address of the
// replier's picture in the seeded media follows each run's file server, whose port changes.
//
// Before the chat's last line the replier's media follow: a picture (its address on the
// sandbox's file server), a card with a phone number in its digest, and an information
// notice.
//
//   kuvo-seedchat --token <demo's messaging token> --partner <replier's user id>
//                 [--picture-url <the replier's picture on the file server>]
// with KUVO_QX_NAV_URL naming the sandbox's messaging lookup.
#include "HeldWallClock.h"
#include "KuvoConfig.h"
#include "QXIM.h"
#include "QXIMClient.h"
#include "QXMediaMessages.h"
#include "QXNotificationMessages.h"
#include "QmtpWork.h"
#include "QxSdk.h"
#include "Sandbox.h"
#include "Storage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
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

// A map-like picture of the replier's place (streets, a park, the pin in the middle), packed
// as the client library takes pictures. Drawn here: the seeder has no map view.
std::shared_ptr<const QXImage> placePicture() {
    QImage picture(360, 207, QImage::Format_RGB888);
    picture.fill(QColor(242, 239, 233));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(200, 20, 120, 70), QColor(200, 226, 190));
    p.setPen(QPen(Qt::white, 10));
    p.drawLine(0, 120, 360, 120);
    p.drawLine(140, 0, 140, 207);
    p.setPen(QPen(Qt::white, 5));
    p.drawLine(0, 50, 360, 40);
    p.drawLine(270, 0, 290, 207);
    p.setPen(QPen(QColor(166, 52, 34), 2));
    p.setBrush(QColor(233, 87, 63));
    QPainterPath pin;
    pin.moveTo(180, 104);
    pin.cubicTo(176, 88, 160, 80, 160, 64);
    pin.arcTo(QRectF(160, 44, 40, 40), 180, -180);
    pin.cubicTo(200, 80, 184, 88, 180, 104);
    p.drawPath(pin);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(180, 64), 8, 8);
    p.end();
    auto image = std::make_shared<QXImage>();
    image->width = picture.width();
    image->height = picture.height();
    image->channels = 3;
    const size_t row = size_t(picture.width()) * 3;
    for (int y = 0; y < picture.height(); ++y)
        image->pixels.insert(image->pixels.end(), picture.constScanLine(y),
                             picture.constScanLine(y) + row);
    return image;
}

// The picture's pixels as the client library takes them: RGB rows, packed.
std::shared_ptr<const QXImage> contentImage(const QImage& picture) {
    if (picture.isNull())
        return nullptr;
    const QImage packed = picture.convertToFormat(QImage::Format_RGB888);
    auto image = std::make_shared<QXImage>();
    image->width = packed.width();
    image->height = packed.height();
    image->channels = 3;
    const size_t row = size_t(packed.width()) * 3;
    image->pixels.resize(row * size_t(packed.height()));
    for (int y = 0; y < packed.height(); ++y)
        std::memcpy(image->pixels.data() + row * size_t(y), packed.constScanLine(y), row);
    return image;
}

// The replier's media: a picture, a card with a phone number, an information notice.
std::vector<std::shared_ptr<QXMessageContent>> replierMedia(const std::string& pictureUrl) {
    std::vector<std::shared_ptr<QXMessageContent>> media;
    if (!pictureUrl.empty()) {
        const QByteArray png = testbed::Sandbox::replierPicturePng();
        auto picture = QXImageMessage::messageWithImage(contentImage(QImage::fromData(png)));
        if (picture) {
            picture->originalImage = nullptr; // only the thumbnail is stored
            picture->imageUrl = pictureUrl;
            media.push_back(picture);
        }
    }
    media.push_back(QXRichContentMessage::messageWithTitle(
        "周六千岛湖拼车 · 还有两个空位", "周六早七点西门出发，往返每人¥80，报名请致电13912345678",
        pictureUrl.empty() ? std::nullopt : std::optional<std::string>(pictureUrl), std::nullopt));
    media.push_back(QXInfomationNotificationMessage::notificationWithMessage(
        "顺路小王 已加入“千岛湖周末”讨论组", std::nullopt));
    return media;
}

// Above every message id: a page read below it is the newest page, without the marking of the
// conversation as read that asking for the newest page (getLatestMessages) does.
constexpr int64_t kAboveEveryId = std::numeric_limits<int64_t>::max();

// Whether a picture address names the same file as `current` on a file server of an earlier
// run: the same path on another loopback port.
bool earlierRunsAddress(const QString& address, const QUrl& current) {
    const QUrl url(address);
    return url.isValid() && url.scheme() == QLatin1String("http") && url.host() == current.host() &&
           url.port() != current.port() && url.path() == current.path();
}

// The seeded media of the replier name his picture on the file server of the run that wrote
// them, which is gone: their address is moved to this run's. Only the replier's messages
// whose picture address is that picture on another loopback port change, and only in that
// address; every other byte of the store stays as it was. Answers how many moved.
int followFileServer(const std::string& partner, const std::string& pictureUrl) {
    const QUrl current(QString::fromStdString(pictureUrl));
    CStorage* store = CStorage::GetInstance();
    if (!current.isValid() || current.scheme() != QLatin1String("http") || !store->IsOpen())
        return 0;
    int moved = 0;
    int64_t below = kAboveEveryId;
    for (;;) {
        const auto rows = store->ReadMessages(partner.c_str(), 1, nullptr, below, 200);
        if (!rows || rows->empty())
            break;
        for (const StoredMessage& row : *rows) {
            below = std::min(below, row.id);
            if (!row.received || row.senderId != partner)
                continue;
            const QJsonObject content =
                QJsonDocument::fromJson(QByteArray::fromStdString(row.content)).object();
            const QString address = content.value("imageUri").toString();
            if (!earlierRunsAddress(address, current))
                continue;
            // The address as it stands in the stored text, quoted: nothing else is touched.
            const std::string from = '"' + address.toStdString() + '"';
            const std::string to = '"' + pictureUrl + '"';
            std::string text = row.content;
            bool replaced = false;
            for (size_t at = text.find(from); at != std::string::npos;
                 at = text.find(from, at + to.size())) {
                text.replace(at, from.size(), to);
                replaced = true;
            }
            if (replaced && UpdateContent(row.id, text.c_str()))
                ++moved;
        }
    }
    return moved;
}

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
    const QCommandLineOption pictureOption("picture-url", "The replier's picture's address.",
                                           "url");
    parser.addOption(tokenOption);
    parser.addOption(partnerOption);
    parser.addOption(pictureOption);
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
        // than that one text was seeded by an earlier run, or chatted in since. Its unread
        // lines stay unread for the user: the newest page is looked at below every id.
        std::optional<QXMessageList> held;
        waited.restart();
        while (
            (!(held = client.getHistoryMessages(1, partner, kAboveEveryId, 2)) || held->empty()) &&
            waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (held && held->size() > 1) {
            const int moved = followFileServer(partner, parser.value(pictureOption).toStdString());
            QString line = QStringLiteral("the chat with the replier is in the store already");
            if (moved > 0)
                line += QStringLiteral("; %1 of its pictures moved to this run's file server")
                            .arg(moved);
            QTextStream(stdout) << line << Qt::endl;
        } else {
            if (held && held->size() == 1)
                client.deleteMessages({held->front()->messageId});
            int written = 0;
            // The place goes in among the lines at its time: the store lists in writing order.
            const testbed::Sandbox::ChatPlace place = testbed::Sandbox::replierPlace();
            bool placeWritten = false;
            const auto writePlace = [&] {
                placeWritten = true;
                clock.Hold(place.sentMs);
                auto sent = client.insertMessage(
                    1, partner, partner,
                    QXLocationMessage::messageWithLocationImage(
                        placePicture(), {place.latitude, place.longitude}, place.name));
                if (sent && sent->messageId > 0)
                    ++written;
            };
            const auto& lines = testbed::Sandbox::replierChat();
            for (const testbed::Sandbox::ChatLine& line : lines) {
                if (!placeWritten && line.sentMs > place.sentMs)
                    writePlace();
                if (&line == &lines.back() && lines.size() > 1) {
                    // The media, a few minutes after the line before the last.
                    int64_t at = lines[lines.size() - 2].sentMs + 8 * 60 * 1000;
                    for (const auto& content :
                         replierMedia(parser.value(pictureOption).toStdString())) {
                        clock.Hold(at);
                        at += 60 * 1000;
                        auto message = client.insertMessage(1, partner, partner, content);
                        if (message && message->messageId > 0)
                            ++written;
                    }
                }
                clock.Hold(line.sentMs);
                std::shared_ptr<QXMessageContent> content;
                if (line.voiceSeconds > 0)
                    content = QXVoiceMessage::messageWithAudio(toneWav(line.voiceSeconds),
                                                               line.voiceSeconds);
                else if (line.markedRouteId) {
                    // The bot's booking request, marked as the app marks it.
                    auto text = QXTextMessage::messageWithContent(line.text);
                    text->setExtra(
                        testbed::Sandbox::routeMarker(QLatin1String(line.markedRouteId),
                                                      QString::fromStdString(connected->userId))
                            .toStdString());
                    content = text;
                } else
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
