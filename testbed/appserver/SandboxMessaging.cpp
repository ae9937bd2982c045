// The sandbox's messaging seeds: the chat users (shared with the messaging server as every
// account is), their portraits, the demo account's conversations waiting for its first sync,
// and the replier that answers every plain private text after a short pause (automatic texts
// of a booking are left to the bot, SandboxBookings.cpp).
//
// Sync never hands a sender its own messages, so the seeded history is what others sent the
// demo account: private texts from five partners, three groups with unread texts, a
// discussion whose latest message is an invitation notice, and the two system
// conversations. Every seed carries a fixed send time, spread over four days, so a client
// that kept its store from an earlier run recognises them instead of counting them again.
// The demo account's longer chat with the replier, both sides of it, cannot come by sync:
// `make run` writes it into the client's store (replierChat, kuvo-seedchat), in place of
// the replier's one text synced from here (the chat's last line).
#include "Sandbox.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace testbed {

namespace {

// Midnight of 1 December 2026 in Beijing; the seeds' days count from there.
constexpr int64_t kSeedDay0 = 1796054400000;
constexpr int64_t kHourMs = 3600 * 1000;

int64_t seedTime(int day, int hour, int minute, int second = 0) {
    return kSeedDay0 + (day * 24 + hour) * kHourMs + minute * 60 * 1000 + second * 1000;
}

QString textOf(const payload::Down& message) {
    if (message.objectName != "QX:TxtMsg")
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(message.content))
        .object()
        .value("content")
        .toString();
}

// A text whose extra is a route marker: an object whose "mmg_type" is "route".
bool isRouteMarked(const payload::Down& message) {
    if (message.objectName != "QX:TxtMsg")
        return false;
    const QJsonValue extra =
        QJsonDocument::fromJson(QByteArray::fromStdString(message.content)).object().value("extra");
    const QJsonDocument marker = QJsonDocument::fromJson(extra.toString().toUtf8());
    return marker.isObject() && marker.object().value("mmg_type") == QLatin1String("route");
}

} // namespace

Sandbox::ChatPlace Sandbox::replierPlace() {
    // Where the demo track starts, sent just before "早上好 ☀ 我已经到东门了".
    return {seedTime(-2, 7, 19, 0), 39.908692, 116.397477, "天安门"};
}

// A lake under hills at dusk, drawn (no text: no fonts are needed).
QByteArray Sandbox::replierPicturePng() {
    QImage image(960, 720, QImage::Format_RGB32);
    // A new QImage holds whatever memory held; the hills leave a wedge of the left edge
    // under the sky's band unpainted, which is sky at the horizon.
    image.fill(QColor(255, 225, 170));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 400);
    sky.setColorAt(0, QColor(255, 170, 110));
    sky.setColorAt(1, QColor(255, 225, 170));
    painter.fillRect(0, 0, 960, 400, sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 245, 200));
    painter.drawEllipse(QPointF(700, 250), 60, 60);
    painter.setBrush(QColor(70, 120, 90));
    painter.drawPolygon(QPolygonF{{0, 420},
                                  {180, 250},
                                  {330, 380},
                                  {520, 220},
                                  {760, 400},
                                  {960, 300},
                                  {960, 440},
                                  {0, 440}});
    QLinearGradient lake(0, 420, 0, 720);
    lake.setColorAt(0, QColor(60, 130, 170));
    lake.setColorAt(1, QColor(20, 60, 100));
    painter.fillRect(0, 430, 960, 290, lake);
    painter.setBrush(QColor(255, 240, 200, 120));
    for (int i = 0; i < 6; ++i)
        painter.drawRect(QRectF(640 + i * 8, 460 + i * 30, 120 - i * 16, 6));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

const std::vector<Sandbox::ChatLine>& Sandbox::replierChat() {
    // Bursts of lines under a minute apart share one time band; a pause of a minute or
    // more opens the next. Ten lines make a page of the chat, so a newcomer pages back
    // through six of them.
    constexpr bool him = false, me = true;
    static const std::vector<ChatLine> lines{
        {seedTime(-3, 7, 2, 0), him,
         "你好，我是顺路小王，在柯沃上看到你的路线，每天早上去滨江对吧？"},
        {seedTime(-3, 7, 2, 40), him, "我住西溪湿地那边，正好顺路 😊"},
        {seedTime(-3, 7, 5, 10), me, "对的，我七点半从文一西路出发"},
        {seedTime(-3, 7, 5, 45), him, "太好了！能搭你的车吗？车费按平台的算就行"},
        {seedTime(-3, 7, 6, 20), him, "我一般在小区东门等，门口有个公交站"},
        {seedTime(-3, 7, 30, 0), me, "可以的，明天先试一次"},
        {seedTime(-3, 7, 30, 35), him, "好嘞 👍 明早见"},
        {seedTime(-3, 7, 31, 0), him, "☀ 天气预报说明天是晴天"},
        {seedTime(-2, 7, 20, 0), him, "早上好 ☀ 我已经到东门了"},
        {seedTime(-2, 7, 20, 30), him, "穿灰色外套，背一个黑色双肩包"},
        {seedTime(-2, 7, 24, 0), me, "马上到，白色的车"},
        {seedTime(-2, 7, 24, 40), him, "看到了 ☝ 我在路灯下面"},
        {seedTime(-2, 18, 10, 0), him, "今天谢谢你！车里很干净，开得也稳 😄"},
        {seedTime(-2, 18, 10, 45), him, "拼车须知我看过了，你也可以看看：www.example.com/carpool"},
        {seedTime(-2, 18, 12, 0), me, "不客气，明天同一时间？"},
        {seedTime(-2, 18, 12, 30), him, "没问题"},
        {seedTime(-2, 18, 13, 5), him, "对了，我电话是13912345678，有事直接打给我"},
        {seedTime(-1, 7, 15, 0), him, "今天下雨了 🌧 我在门卫室里面等你"},
        {seedTime(-1, 7, 15, 50), him, "到了叫我一声就行"},
        {seedTime(-1, 7, 26, 0), me, "到了"},
        {seedTime(-1, 7, 26, 20), him, "来了来了 🏃"},
        {seedTime(-1, 12, 5, 0), him, "中午吃饭了吗？公司楼下新开了一家面馆 🍜"},
        {seedTime(-1, 12, 5, 40), him,
         "味道还不错，推荐他们家的牛肉面，汤是熬了一上午的，分量也足"},
        {seedTime(-1, 12, 40, 0), me, "下次去试试"},
        {seedTime(-1, 17, 55, 0), him, "今晚我加班，回去不用等我了"},
        {seedTime(-1, 17, 55, 30), him, "明早照常 ☝"},
        {seedTime(0, 7, 18, 0), him, "早 ☀"},
        {seedTime(0, 7, 18, 25), him, "今天我可能晚两分钟，电梯在检修"},
        {seedTime(0, 7, 25, 0), me, "没事，我在门口等你"},
        {seedTime(0, 7, 27, 10), him, "到了到了，不好意思 🙏"},
        {seedTime(0, 20, 30, 0), him, "周末你跑不跑长途？我想去千岛湖玩两天"},
        {seedTime(0, 20, 31, 10), him, "可以一起分摊油费和过路费 ⛽"},
        {seedTime(0, 20, 45, 0), me, "周六可能要去，到时候在讨论组里说吧"},
        {seedTime(0, 20, 45, 40), him, "好 👌 我建个讨论组"},
        {seedTime(1, 7, 16, 0), him, "早上好，今天东门在修路，我在西门等你可以吗？"},
        {seedTime(1, 7, 16, 30), him, "西门对面有个便利店 🏪"},
        {seedTime(1, 7, 21, 0), me, "好的，西门"},
        {seedTime(1, 7, 29, 0), him, "看到你的车了 ☝"},
        {seedTime(1, 18, 20, 0), him, "今天路上好堵 🚗🚗🚗"},
        {seedTime(1, 18, 20, 50), him, "听说文一路那边出了个小事故"},
        {seedTime(1, 18, 22, 0), him, "明天要不要早十分钟出发？"},
        {seedTime(1, 18, 30, 0), me, "可以，七点二十"},
        {seedTime(1, 18, 30, 30), him, "收到 👍"},
        {seedTime(2, 7, 19, 0), him, "早 ☀☀ 今天太阳真好"},
        {seedTime(2, 7, 19, 20), him, "我到西门了"},
        {seedTime(2, 7, 20, 0), him, "带了两个包子，给你留了一个 🥟"},
        {seedTime(2, 7, 23, 0), me, "哈哈谢谢"},
        {seedTime(2, 12, 30, 0), him, "下午公司有事，我可能要六点半才能走"},
        {seedTime(2, 12, 30, 40), him, "你要是先走就不用管我 😊"},
        {seedTime(2, 18, 35, 0), him, "我好了，你还在公司吗？"},
        {seedTime(2, 18, 35, 30), him, "在的话我去停车场找你"},
        {seedTime(2, 18, 36, 0), me, "在的，B2层"},
        {seedTime(2, 18, 40, 0), him, "到了 ☝ 看到你了"},
        {seedTime(2, 21, 10, 0), him, "周六的千岛湖讨论组建好了，你看一下时间"},
        {seedTime(2, 21, 10, 40), him, "酒店我订好了，离湖边走路五分钟"},
        {seedTime(2, 21, 11, 20), him, "", 4},
        {seedTime(2, 21, 12, 0), him, "要是有事可以打我电话 13912345678"},
        {seedTime(3, 7, 30, 0), him, "早上好！明天还是七点半小区门口出发吗？"},
        // The bot booked the demo account's owner route (after the media kuvo-seedchat writes
        // before the last line): the request waits for an answer.
        {seedTime(3, 7, 44, 0), him, BookingRequestText, 0, DemoOwnerRouteId},
    };
    return lines;
}

// Answers private texts on a thread of its own, each `ReplyDelayMs` after it arrived. The
// delivery observer only queues (it runs on the messaging server's thread); the answers are
// sent with no lock of this object held, since sending runs the observer again.
struct Sandbox::Replier {
    Replier(MessagingServer& messaging, std::string id)
        : messaging(messaging), id(std::move(id)), thread([this] { run(); }) {}
    ~Replier() {
        {
            std::lock_guard<std::mutex> g(lock);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }

    void answerLater(std::string to, std::string content) {
        {
            std::lock_guard<std::mutex> g(lock);
            due.push_back({std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(Sandbox::ReplyDelayMs),
                           std::move(to), std::move(content)});
        }
        wake.notify_all();
    }

    struct Answer {
        std::chrono::steady_clock::time_point at;
        std::string to, content;
    };

    void run() {
        std::unique_lock<std::mutex> g(lock);
        while (!stop) {
            if (due.empty()) {
                wake.wait(g);
            } else if (std::chrono::steady_clock::now() < due.front().at) {
                wake.wait_until(g, due.front().at);
            } else {
                Answer next = std::move(due.front());
                due.pop_front();
                g.unlock();
                messaging.Send(id, 1, next.to, "QX:TxtMsg", next.content, 3);
                g.lock();
            }
        }
    }

    MessagingServer& messaging;
    const std::string id;
    std::mutex lock; // guards `due` and `stop`
    std::condition_variable wake;
    std::deque<Answer> due; // in the order they fall due: every delay is the same
    bool stop = false;
    std::thread thread; // last: starts once the fields above exist
};

void Sandbox::seedMessaging() {
    const QString base = m_server.baseUrl().toString();
    // Portraits are drawn when first asked for, then kept.
    const auto servePortrait = [this](const QString& path, const QString& name,
                                      const QColor& colour) {
        auto bytes = std::make_shared<QByteArray>();
        m_server.setHandler(path, [bytes, name, colour](const RecordedRequest&) {
            if (bytes->isEmpty())
                *bytes = letterPicture(name, colour);
            return Reply::json(*bytes, 200, "image/png");
        });
    };
    const auto seeded = [&](const char* phone, const QString& nickName, const char* gender,
                            const QColor& colour) {
        Account account;
        account.password = QLatin1String(DemoPassword);
        const int id = m_nextId++;
        const QString avatar = QStringLiteral("avatar/%1.png").arg(id);
        account.profile = {{"id", id},
                           {"phone_number", QLatin1String(phone)},
                           {"nick_name", nickName},
                           {"gender", gender},
                           {"role", "passenger"},
                           {"avatar_img", base + avatar}};
        servePortrait(avatar, nickName, colour);
        return userId(addAccount(QLatin1String(phone), account)).toStdString();
    };
    const std::string replier =
        seeded(ReplierPhone, QStringLiteral("顺路小王"), "male", QColor(74, 144, 217));
    const std::string friendId =
        seeded(FriendPhone, QStringLiteral("拼车阿May"), "female", QColor(232, 106, 146));
    const std::string chen =
        seeded("13800138003", QStringLiteral("西溪小陈"), "male", QColor(120, 170, 90));
    const std::string lily =
        seeded("13800138004", QStringLiteral("滨江Lily"), "female", QColor(232, 163, 61));
    const std::string zhou =
        seeded("13800138005", QStringLiteral("老周开车稳"), "male", QColor(129, 150, 208));
    const std::string demo = userId(m_accounts[QLatin1String(DemoPhone)]).toStdString();
    completeChatAccounts();
    seedBot(QString::fromStdString(replier), QString::fromStdString(friendId));

    // The system conversations' senders, known to the messaging server by name and portrait.
    for (const auto& [id, name, colour] :
         {std::tuple{KuvoSender, QStringLiteral("柯沃消息"), QColor(0, 171, 150)},
          std::tuple{SystemSender, QStringLiteral("系统消息"), QColor(90, 110, 140)}}) {
        const QString avatar = QStringLiteral("avatar/%1.png").arg(QLatin1String(id));
        servePortrait(avatar, name, colour);
        m_messaging->AddUser(id, name.toStdString(), (base + avatar).toStdString());
    }

    // Three groups; the demo account is in all of them.
    const std::vector<payload::Group> groups{{"kuvo-commute", "西湖区早班车"},
                                             {"kuvo-binjiang", "滨江下班拼车"},
                                             {"kuvo-weekend", "城西周末自驾"}};
    m_messaging->SetGroups(demo, groups);
    m_messaging->SetGroups(replier, {groups[0]});
    m_messaging->SetGroups(friendId, {groups[0], groups[1]});
    m_messaging->SetGroups(chen, {groups[1], groups[2]});
    m_messaging->SetGroups(lily, {groups[1]});
    m_messaging->SetGroups(zhou, {groups[2]});
    // The discussion the replier started, closed for invitations (only he invites); its
    // latest message says he invited 西溪小陈.
    const std::string discussion = m_messaging->CreateDiscussion(
        replier, QStringLiteral("周末去千岛湖").toStdString(), {demo, friendId, chen}, 1);
    // The one the demo account started, so its settings show the creator's grid.
    const std::string ownDiscussion = m_messaging->CreateDiscussion(
        demo, QStringLiteral("城西拼车群聊").toStdString(), {friendId, lily, zhou});

    constexpr int kStoredAndUnread = 3;
    constexpr int kStoredOnly = 1; // notices: kept, never counted as unread
    struct Seed {
        int64_t time;
        std::string sender;
        int type;
        std::string target;
        std::string objectName;
        std::string content;
        int flag;
    };
    const auto text = [&](int64_t time, const std::string& sender, int type,
                          const std::string& target, const char* words) {
        return Seed{time, sender, type, target, "QX:TxtMsg", TextContent(words), kStoredAndUnread};
    };
    const Seed seeds[] = {
        text(seedTime(0, 7, 10), friendId, 3, groups[0].first, "明早谁的车还有空位？"),
        text(seedTime(0, 18, 5), lily, 3, groups[1].first, "今晚六点半星光大道有顺路去城西的吗？"),
        text(seedTime(0, 18, 9), chen, 3, groups[1].first, "我可以，车上还有两个位置"),
        text(seedTime(1, 9, 20), replier, 2, discussion, "周六早上八点出发，大家看看时间"),
        {seedTime(1, 9, 21), replier, 2, discussion, "QX:DizNtf",
         DiscussionNoticeContent(1, replier, chen), kStoredOnly},
        text(seedTime(1, 10, 5), friendId, 2, ownDiscussion, "下周一起拼车去公司吧"),
        text(seedTime(1, 12, 30), SystemSender, 6, demo,
             "欢迎使用柯沃顺风车！完善个人资料，更快找到顺路的人。"),
        text(seedTime(1, 18, 40), lily, 1, demo, "谢谢你上周载我，这周还能一起吗？"),
        text(seedTime(2, 8, 0), zhou, 3, groups[2].first, "周日去良渚，还有两个空位，一起吗？"),
        text(seedTime(2, 20, 15), friendId, 1, demo, "我今天加班，晚点回，不用等我啦"),
        // The service's own welcome, in the app's message type, then a notice as a text.
        {seedTime(1, 12, 0), KuvoSender, 6, demo, "QI:MyTxtMsg",
         TextContent("欢迎来到柯沃顺风车！上下班顺路拼车，省钱又环保。"), kStoredAndUnread},
        text(seedTime(2, 21, 0), KuvoSender, 6, demo,
             "您的车辆认证已通过审核，现在可以发布车主路线了。"),
        // The chat's last line (kuvo-seedchat writes the lines before it).
        {replierChat().back().sentMs, replier, 1, demo, "QX:TxtMsg",
         markedTextContent(QString::fromUtf8(replierChat().back().text),
                           routeMarker(QLatin1String(replierChat().back().markedRouteId),
                                       QString::fromStdString(demo))),
         kStoredAndUnread},
        text(seedTime(3, 7, 45), chen, 1, demo, "我到公司了，谢谢你的车！"),
        text(seedTime(3, 8, 10), zhou, 1, demo, "你好，我在附近上班，可以搭你的车吗？"),
    };
    for (const Seed& s : seeds) {
        m_messaging->SetFixedSendTime(s.time);
        m_messaging->Send(s.sender, s.type, s.target, s.objectName, s.content, s.flag);
    }
    m_messaging->SetFixedSendTime(0);

    // The replier answers each private text sent to him; the observer runs on the messaging
    // server's thread and only hands the answer to the replier's own thread.
    m_replier = std::make_shared<Replier>(*m_messaging, replier);
    Replier* answers = m_replier.get();
    m_messaging->SetDeliveryObserver([answers, replier](const Delivery& d) {
        if (d.recipient != replier || d.message.type != 1 || d.message.senderId == replier)
            return;
        // Automatic texts of a booking get no plain answer: the bot plays its side itself.
        if (isRouteMarked(d.message))
            return;
        const QString said = textOf(d.message);
        const QString reply = said.isEmpty() ? QStringLiteral("［自动回复］收到，稍后联系你。")
                                             : QStringLiteral("［自动回复］收到：%1").arg(said);
        answers->answerLater(d.message.senderId, TextContent(reply.toStdString()));
    });
}

} // namespace testbed
