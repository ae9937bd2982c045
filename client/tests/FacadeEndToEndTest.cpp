// The facade against the testbed's messaging server, its lookup and its file
// server, over loopback. Two client processes, each built on QXIMClient alone,
// exchange text, image, voice and location messages and read their conversation
// lists; discussions, groups, chat rooms, the blacklist and user information run
// through their bridges against the server's state; scripted failures reach the
// error blocks once. Each case runs in its own process; the second client is this
// program again, started for the one case "FacadePeer.Run".
#include "ClientTestSupport.h"
#include "ConnectOutcomes.h"
#include "JumpingClock.h"
#include "MediaTestbed.h"
#include "MessagingServer.h"
#include "PeerProcess.h"
#include "PlatformFake.h"
#include "QXIMClient.h"
#include "QXSettingManager.h"
#include "QexonClient.h"
#include "QmtpWork.h"
#include "QxClock.h"
#include "QxEnv.h"
#include "QxPngFixtures.h"
#include "QxPrivateFiles.h"
#include "QxSdk.h"
#include "Storage.h"
#include "TestImages.h"
#include "Updown.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Strings = std::vector<std::string>;

using clienttest::Eventually;
using clienttest::Log;

class ServerConnectRecorder : public QXConnectDelegate {
public:
    explicit ServerConnectRecorder(Log& log) : log_(log) {}
    void responseConnectSuccess(const std::string& id) override { log_.add("connected " + id); }
    void responseConnectError(int64_t code) override {
        log_.add("connect error " + std::to_string(code));
    }

private:
    Log& log_;
};

class ServerStatusRecorder : public QXConnectionStatusDelegate {
public:
    explicit ServerStatusRecorder(Log& log) : log_(log) {}
    void responseConnectionStatus(int64_t status) override {
        log_.add("status " + std::to_string(status));
    }

private:
    Log& log_;
};

class ServerSendRecorder : public QXSendMessageDelegate {
public:
    explicit ServerSendRecorder(Log& log) : log_(log) {}
    void responseSendMessageStatus(int64_t status, int64_t, const std::any& object) override {
        log_.add(std::any_cast<std::string>(object) + " " + std::to_string(status));
    }
    void responseError(int32_t status, int64_t, const std::any& object) override {
        log_.add(std::any_cast<std::string>(object) + " upload error " + std::to_string(status));
    }

private:
    Log& log_;
};

class Receiver : public QXReceiveMessageDelegate {
public:
    void responseOnReceived(const std::shared_ptr<QXMessage>& message, int32_t,
                            const std::any&) override {
        std::lock_guard<std::mutex> hold(lock);
        messages.push_back(message);
    }
    std::vector<std::shared_ptr<QXMessage>> get() {
        std::lock_guard<std::mutex> hold(lock);
        return messages;
    }
    std::mutex lock;
    std::vector<std::shared_ptr<QXMessage>> messages;
};

// The loopback knobs of the stack, the same in both processes.
void TuneStack() {
    qx::SetResolver(qx::ResolveLoopbackOnly);
    qx::SetLoopTurnMs(50);
    // A test ends its channel without the second a phone gives its DISCONNECT.
    qx::SetDisconnectLingerMs(20);
    QexonClient::SetDeliverySpacingMs(0);
    QexonClient::SetTickPeriodMs(20);
}

void StopStack() {
    QXIMClient::sharedQXIMClient().disconnect();
    EXPECT_TRUE(QmtpShutdown(2, 10000));
    QxResetClient();
    CStorage::ResetInstance();
    EXPECT_TRUE(QmtpResetProcessState());
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string Describe(const QXMessage& m) {
    std::string line = "recv " + m.objectName + " from " + m.senderUserId;
    if (auto text = std::dynamic_pointer_cast<QXTextMessage>(m.content))
        line += " text=" + text->content.value_or("");
    if (auto image = std::dynamic_pointer_cast<QXImageMessage>(m.content))
        line +=
            std::string(" remote=") +
            (image->imageUrl && image->imageUrl->rfind("http://127.0.0.1", 0) == 0 ? "yes" : "no");
    if (auto voice = std::dynamic_pointer_cast<QXVoiceMessage>(m.content))
        line += " duration=" + std::to_string(voice->duration) + " wav=" +
                (voice->wavAudioData && voice->wavAudioData->size() > 44 &&
                         std::equal(voice->wavAudioData->begin(), voice->wavAudioData->begin() + 4,
                                    "RIFF")
                     ? "yes"
                     : "no");
    if (auto place = std::dynamic_pointer_cast<QXLocationMessage>(m.content))
        line += " name=" + place->locationName.value_or("") +
                " lat=" + std::to_string(static_cast<int>(place->location.latitude * 1000));
    return line;
}

// --- the second client ---

// Runs only when started by a test below: connects with the given token, waits for
// four messages, downloads the image, reads its conversation list, keeps a draft,
// answers, and writes what it saw to the descriptor it was given, one line each.
TEST(FacadePeer, Run) {
    if (Env("QX_PEER_TOKEN").empty())
        GTEST_SKIP() << "started only by the two-client test";
    int out = std::stoi(Env("QX_PEER_FD"));
    auto say = [out](const std::string& line) {
        std::string text = line + "\n";
        EXPECT_EQ(write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    TuneStack();
    static auto* platform = new qxfake::Platform(Env("QX_PEER_DOCS"));
    (void)platform;
    auto& client = QXIMClient::sharedQXIMClient();
    QXIMClient::init("kuvo-test", std::nullopt);
    Receiver receiver;
    client.setReceiveMessageDelegate(&receiver, {});
    Log log;
    QXIMClient::connect(Env("QX_PEER_TOKEN"), std::make_shared<ServerConnectRecorder>(log));
    ASSERT_EQ(log.wait(1), Strings{"connected bob"});
    say("connected bob");

    ASSERT_TRUE(Eventually([&] { return receiver.get().size() >= 4; }));
    for (const auto& m : receiver.get())
        say(Describe(*m));
    for (const auto& m : receiver.get())
        if (auto image = std::dynamic_pointer_cast<QXImageMessage>(m->content)) {
            struct Download : QXDownloadMediaDelegate {
                Log& log;
                explicit Download(Log& l) : log(l) {}
                void responseProgress(int32_t, const std::any&) override {}
                void responseSuccess(const std::string& path) override {
                    std::ifstream in(path, std::ios::binary);
                    std::string bytes((std::istreambuf_iterator<char>(in)), {});
                    log.add(std::string("downloaded jpeg=") +
                            (bytes.rfind("\xFF\xD8", 0) == 0 ? "yes" : "no"));
                }
                void responseError(int32_t status, const std::any&) override {
                    log.add("download error " + std::to_string(status));
                }
            };
            client.downloadMedia(1, "ann", 1, image->imageUrl, std::make_shared<Download>(log), {});
            say(log.wait(2).back());
        }
    auto list = client.getConversationList({1});
    ASSERT_TRUE(list);
    for (const auto& c : *list)
        say("conversation " + c->targetId + " unread=" + std::to_string(c->unreadMessageCount));
    say("total " + std::to_string(client.getTotalUnreadCount()));
    EXPECT_TRUE(client.saveTextMessageDraft(1, "ann", std::string("see you at 8")));
    say("draft " + client.getTextMessageDraft(1, "ann").value_or("(none)"));
    EXPECT_TRUE(client.clearMessagesUnreadStatus(1, "ann"));
    say("total after reading " + std::to_string(client.getTotalUnreadCount()));

    client.sendMessage(1, "ann", QXTextMessage::messageWithContent(std::string("got 4")),
                       std::make_shared<ServerSendRecorder>(log), std::string("reply"));
    say(log.wait(3).back());
    StopStack();
    say("done");
}

// --- the first client and the server ---

class FacadeEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path() / "qxfacade-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // The homes are made as the client makes its folders: 0700 (the privacy
        // test walks them).
        ASSERT_TRUE(qx::MakePrivateFolder(root + "/ann"));
        ASSERT_TRUE(qx::MakePrivateFolder(root + "/bob"));
        TuneStack();
        updown::SetTransferTimeoutMs(2000);
        server.AddUser("ann", "Ann", "p/ann");
        server.AddUser("bob", "Bob", "p/bob");
        server.AddUser("cat", "Cat", "");
        setenv("KUVO_QX_NAV_URL", server.LookupUrl().c_str(), 1);
        static auto* platform = new qxfake::Platform(root + "/ann");
        fake = platform;
    }
    void TearDown() override {
        StopStack();
        updown::SetTransferTimeoutMs(0);
        std::filesystem::remove_all(root);
    }
    void Connect(const std::string& user) {
        QXIMClient::init("kuvo-test", std::nullopt);
        client().setReceiveMessageDelegate(&receiver, {});
        QXIMClient::connect(server.IssueToken(user), std::make_shared<ServerConnectRecorder>(log));
        ASSERT_EQ(log.wait(1), Strings{"connected " + user});
        log.lines.clear();
    }
    static QXIMClient& client() { return QXIMClient::sharedQXIMClient(); }
    QXErrorBlock Error(const std::string& what) {
        return [this, what](int64_t code) { log.add(what + " error " + std::to_string(code)); };
    }
    QXCompletionBlock Done(const std::string& what) {
        return [this, what] { log.add(what + " done"); };
    }
    // The first answer of the user's connect in the reconnection rule's table below.
    enum class First { SilentServer, RefusedPort, ServerUnavailable, BadToken };
    void FollowTheRule(First first);
    // Whose login the moments of the table below are told from: the back-off's, after her
    // connect found the server unavailable, or her own connect's.
    enum class Login { BackOffs, Hers };
    enum class Moment { BeforeTheLogin, WhileHerInformationIsRead, AfterHerInformationIsRead };
    void AnswerHerConnectOnce(Login login, Moment moment);
    // The last line once n lines are there.
    std::string Next(size_t n) {
        auto lines = log.wait(n);
        EXPECT_EQ(lines.size(), n);
        return lines.empty() ? "" : lines.back();
    }

    testbed::MessagingServer server;
    testbed::MediaTestbed media{server};
    std::string root;
    qxfake::Platform* fake = nullptr;
    Receiver receiver;
    Log log;
};

// The second client as a child process; its lines come through a pipe.
class Peer : public testbed::PeerProcess {
public:
    Peer(const std::string& token, const std::string& documents)
        : PeerProcess("FacadePeer.Run", {"QX_PEER_TOKEN=" + token, "QX_PEER_DOCS=" + documents,
                                         "QX_PEER_FD=" + std::to_string(kLinesFd)}) {
        EXPECT_TRUE(started());
    }
};

TEST_F(FacadeEndToEndTest, TwoClientsExchangeEveryContentAndSeeTheirConversations) {
    Peer bob(server.IssueToken("bob"), root + "/bob");
    ASSERT_EQ(bob.line(), "connected bob");
    Connect("ann");
    EXPECT_EQ(client().getCurrentUserInfo().name(), "Ann");
    EXPECT_TRUE(std::filesystem::is_directory(root + "/ann/ann/QXImageCache"));

    auto sends = std::make_shared<ServerSendRecorder>(log);
    auto text = QXTextMessage::messageWithContent(std::string("on my way"));
    auto sentText = client().sendMessage(1, "bob", text, sends, std::string("text"));
    ASSERT_TRUE(sentText);
    EXPECT_GT(sentText->messageId, 0);
    EXPECT_EQ(Next(1), "text 0");

    auto picture = std::make_shared<QXImage>(TestImage(1600, 1200));
    auto image = QXImageMessage::messageWithImage(picture);
    auto sentImage = client().sendMessage(1, "bob", image, sends, std::string("image"));
    ASSERT_TRUE(sentImage);
    EXPECT_EQ(sentImage->sentStatus, QXSentStatusSending);
    std::string full = root + "/ann/ann/QXImageCache/Image_" + std::to_string(sentImage->messageId);
    EXPECT_TRUE(std::filesystem::exists(full));
    EXPECT_EQ(Next(2), "image 0");

    auto voice = QXVoiceMessage::messageWithAudio(TestWav(1000), 1);
    client().sendMessage(1, "bob", voice, sends, std::string("voice"));
    EXPECT_EQ(Next(3), "voice 0");
    auto place = QXLocationMessage::messageWithLocationImage(nullptr, {31.2304, 121.4737},
                                                             std::string("People's Square"));
    client().sendMessage(1, "bob", place, sends, std::string("location"));
    EXPECT_EQ(Next(4), "location 0");

    // The upload copy went to the file server, not the full-size picture. Bob's lines up to
    // his end; the first that does not come within its wait ends them, so that a peer stuck
    // costs one wait, not one a line past the case's bound.
    const Strings expected = {
        "recv QX:TxtMsg from ann text=on my way",
        "recv QX:ImgMsg from ann remote=yes",
        "recv QX:VcMsg from ann duration=1 wav=yes",
        "recv QX:LBSMsg from ann name=People's Square lat=31230",
        "downloaded jpeg=yes",
        "conversation ann unread=4",
        "total 4",
        "draft see you at 8",
        "total after reading 0",
        "reply 0",
        "done",
    };
    Strings said;
    for (std::string line; said.size() < expected.size() && !(line = bob.line()).empty();)
        said.push_back(line);
    EXPECT_EQ(said, expected);
    EXPECT_EQ(bob.finish(said.size() == expected.size() ? 30000 : 0), 0);

    ASSERT_TRUE(Eventually([&] { return receiver.get().size() == 1; }));
    EXPECT_EQ(Describe(*receiver.get()[0]), "recv QX:TxtMsg from bob text=got 4");
    auto conversation = client().getConversation(1, "bob");
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->unreadMessageCount, 1);
    EXPECT_EQ(client().getTotalUnreadCount(), 1);
    auto history = client().getLatestMessages(1, "bob", 10);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 5u);
    EXPECT_EQ(history->front()->objectName, "QX:TxtMsg"); // newest first: the reply
    auto storedImage = std::dynamic_pointer_cast<QXImageMessage>((*history)[3]->content);
    ASSERT_TRUE(storedImage);
    EXPECT_EQ(storedImage->imageUrl.value_or("").rfind("http://127.0.0.1", 0), 0u)
        << "the stored content names the remote copy once it is up";
}

// Image messages whose thumbnails' chunks claim 1.5 GB, pushed by the server as a peer's: each
// arrives and is listed, without a thumbnail, at what a whole picture's read costs (a 98-byte
// one took nine seconds of a core and 1.5 GB); those whose thumbnails are whole, with a chunk
// of every kind the format names or with 10 MB of text, arrive and are listed with it.
TEST_F(FacadeEndToEndTest, AReceivedThumbnailCostsWhatItsPixelsNeedWhateverItsChunksClaim) {
    // What each message cost the thread that took it in: its CPU from the message before.
    struct Arrivals : QXReceiveMessageDelegate {
        void responseOnReceived(const std::shared_ptr<QXMessage>& message, int32_t,
                                const std::any&) override {
            std::lock_guard<std::mutex> hold(lock);
            messages.push_back(message);
            cpu.push_back(qxtest::ThreadCpuSeconds());
            threads.push_back(std::this_thread::get_id());
        }
        size_t size() {
            std::lock_guard<std::mutex> hold(lock);
            return messages.size();
        }
        std::mutex lock;
        std::vector<std::shared_ptr<QXMessage>> messages;
        std::vector<double> cpu;
        std::vector<std::thread::id> threads;
    } arrivals;
    Connect("ann");
    client().setReceiveMessageDelegate(&arrivals, {});
    int64_t sendTime = 1000;
    const auto push = [&](const qxtest::Bytes& picture, const std::string& what) {
        const std::string content =
            R"({"content":")" + QXUtilities::base64EncodedStringFrom(picture) +
            R"(","imageUri":"http://127.0.0.1/p.png","extra":")" + what + R"("})";
        server.PushMessage("ann", {"bob", 1, std::nullopt, "QX:ImgMsg", content, ++sendTime, 0x30});
    };
    // The first message starts the count of the thread's CPU.
    push(qxtest::OnePixelPng(), "first");
    ASSERT_TRUE(Eventually([&] { return arrivals.size() == 1; }));

    const std::vector<qxtest::ClaimingPng> pictures = qxtest::ClaimingPngs();
    int64_t grown = 0;
    {
        qxtest::PeakResident peak;
        for (const qxtest::ClaimingPng& picture : pictures)
            push(picture.bytes, picture.what);
        ASSERT_TRUE(Eventually([&] { return arrivals.size() == 1 + pictures.size(); }, 60000))
            << arrivals.size();
        grown = peak.grown();
    }
    EXPECT_LT(grown, 20 << 20) << grown / (1 << 20) << " MB more";
    // One channel takes every message in, on its thread.
    EXPECT_EQ(std::count(arrivals.threads.begin(), arrivals.threads.end(), arrivals.threads[0]),
              std::ptrdiff_t(arrivals.threads.size()));
    push(qxtest::TextCarryingPng(), "10 MB of text");
    ASSERT_TRUE(Eventually([&] { return arrivals.size() == 2 + pictures.size(); }, 60000));

    const auto thumbnailShown = [](const std::shared_ptr<QXMessage>& message) {
        const auto image = std::dynamic_pointer_cast<QXImageMessage>(message->content);
        const auto& thumbnail = image ? image->thumbnailImage : nullptr;
        return thumbnail && thumbnail->width == 1 && thumbnail->height == 1 &&
               std::abs(thumbnail->pixels[0] - qxtest::kPixel[0]) <= 1 &&
               std::abs(thumbnail->pixels[1] - qxtest::kPixel[1]) <= 1 &&
               std::abs(thumbnail->pixels[2] - qxtest::kPixel[2]) <= 1;
    };
    const auto extra = [](const std::shared_ptr<QXMessage>& message) {
        const auto image = std::dynamic_pointer_cast<QXImageMessage>(message->content);
        return image ? image->extra.value_or("") : "";
    };
    // As they arrived, and as the chat lists them, newest first.
    const auto listed = client().getLatestMessages(1, "bob", int32_t(pictures.size() + 2));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), pictures.size() + 2);
    for (size_t i = 0; i <= pictures.size(); ++i) {
        const std::string what = i < pictures.size() ? pictures[i].what : "10 MB of text";
        const bool whole = i < pictures.size() ? pictures[i].whole : true;
        SCOPED_TRACE(what);
        const auto& arrived = arrivals.messages[i + 1];
        const auto& stored = (*listed)[pictures.size() - i];
        EXPECT_EQ(extra(arrived), what);
        EXPECT_EQ(extra(stored), what);
        EXPECT_EQ(thumbnailShown(arrived), whole);
        EXPECT_EQ(thumbnailShown(stored), whole);
        if (i < pictures.size() && arrivals.threads[i + 1] == arrivals.threads[i])
            EXPECT_LT(arrivals.cpu[i + 1] - arrivals.cpu[i], 0.1) << "s of CPU";
    }
}

TEST_F(FacadeEndToEndTest, AFailedUploadIsStoredFailedAndAContentWithoutPayloadIsNeverStored) {
    Connect("ann");
    auto sends = std::make_shared<ServerSendRecorder>(log);
    media.files.Script({testbed::FileFailure::ServerError});
    auto image = QXImageMessage::messageWithImage(std::make_shared<QXImage>(TestImage(64, 48)));
    auto sent = client().sendMessage(1, "bob", image, sends, std::string("image"));
    ASSERT_TRUE(sent);
    ASSERT_GT(sent->messageId, 0);
    ASSERT_EQ(log.wait(1).size(), 1u);
    EXPECT_EQ(log.get()[0].rfind("image upload error ", 0), 0u) << log.get()[0];
    auto stored = client().getLatestMessages(1, "bob", 10);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front()->sentStatus, QXSentStatusFailed) << "marked failed in the store";

    // A text without content, a bare content and a place that is no number have nothing to
    // deliver: neither stored nor sent, failed, and the delegate hears it once, before the
    // send returns.
    log.lines.clear();
    const double nowhere = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string name;
        std::shared_ptr<QXMessageContent> content;
    } cases[] = {
        {"empty", std::make_shared<QXTextMessage>()},
        {"bare", std::make_shared<QXMessageContent>()},
        {"nowhere", QXLocationMessage::messageWithLocationImage(nullptr, {nowhere, 116.4}, "远方")},
    };
    for (const Case& c : cases) {
        const size_t before = log.size();
        auto failed = client().sendMessage(1, "bob", c.content, sends, c.name);
        ASSERT_TRUE(failed) << c.name;
        EXPECT_EQ(failed->messageId, 0) << c.name;
        EXPECT_EQ(failed->sentStatus, QXSentStatusFailed) << c.name;
        ASSERT_EQ(log.size(), before + 1) << c.name;
        EXPECT_EQ(log.get().back(), c.name + " upload error 10002");
    }
    // A text sent after them is acknowledged, and nothing more came for them meanwhile.
    client().sendMessage(1, "bob", QXTextMessage::messageWithContent("after"), sends,
                         std::string("after"));
    const Strings heard = log.wait(std::size(cases) + 1);
    ASSERT_EQ(heard.size(), std::size(cases) + 1);
    EXPECT_EQ(heard.back(), "after 0");
    EXPECT_EQ(client().getLatestMessages(1, "bob", 10)->size(), 2u);
}

// What the client holds (the device token, the user's messages and pictures, the
// connect token) is the user's alone: under the common umask 022 every file the
// stack and the client library write below the home is 0600 and every folder 0700.
TEST_F(FacadeEndToEndTest, EveryFileAndFolderTheClientWritesIsPrivate) {
    umask(022);
    Connect("ann");
    const std::string documents = root + "/ann";
    client().setDeviceToken(std::vector<uint8_t>{0x0a, 0x1b});
    auto defaults = qxplatform::fileUserDefaults(documents + "/prefs/qxuserdefaults");
    defaults->setString("Qexon_SDK_DeviceToken", "0a1b");
    ASSERT_TRUE(defaults->synchronize());
    QXSettingManager settings(documents);
    settings.createSettingFile();
    ASSERT_TRUE(settings.createDirectoryWithName("named/deeper"));

    // A sent picture (kept full size in the image cache), its download, and a download
    // cut short that leaves a resume file.
    auto sends = std::make_shared<ServerSendRecorder>(log);
    auto image = QXImageMessage::messageWithImage(std::make_shared<QXImage>(TestImage(320, 240)));
    client().sendMessage(1, "bob", image, sends, std::string("image"));
    ASSERT_EQ(Next(1), "image 0");
    log.lines.clear();
    std::vector<std::optional<std::string>> remote;
    for (const char* key : {"peer/one.jpg", "peer/two.jpg"}) {
        media.files.Put(key, std::string(5000, 'j'));
        remote.push_back(media.files.DownloadUrl(key));
    }
    struct Download : QXDownloadMediaDelegate {
        Log& log;
        explicit Download(Log& l) : log(l) {}
        void responseProgress(int32_t, const std::any&) override {}
        void responseSuccess(const std::string&) override { log.add("downloaded"); }
        void responseError(int32_t status, const std::any&) override {
            log.add("download error " + std::to_string(status));
        }
    };
    client().downloadMedia(1, "bob", 1, remote[0], std::make_shared<Download>(log), {});
    EXPECT_EQ(Next(1), "downloaded");
    media.files.Script({testbed::FileFailure::CutBody, 100});
    client().downloadMedia(1, "bob", 1, remote[1], std::make_shared<Download>(log), {});
    EXPECT_EQ(Next(2).rfind("download error", 0), 0u) << log.get().back();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the resume file follows
    StopStack();

    Strings open, files;
    for (auto it = std::filesystem::recursive_directory_iterator(documents);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ASSERT_EQ(lstat(it->path().c_str(), &st), 0);
        unsigned mode = st.st_mode & 07777;
        std::string name = it->path().string().substr(documents.size());
        files.push_back(name);
        if (S_ISDIR(st.st_mode) ? mode != 0700 : mode != 0600)
            open.push_back(name + " " + std::to_string(mode >> 6) +
                           std::to_string((mode >> 3) & 7) + std::to_string(mode & 7));
    }
    EXPECT_EQ(open, Strings{}) << "every file 0600, every folder 0700";
    auto has = [&](const std::string& part) {
        return std::any_of(files.begin(), files.end(),
                           [&](const std::string& f) { return f.find(part) != std::string::npos; });
    };
    for (const char* part : {"qxuserdefaults", "/setting", "/named/deeper", "/QXImageCache/Image_",
                             "/Cache/", "/storage", "navcache"})
        EXPECT_TRUE(has(part)) << part << " was written";
}

TEST_F(FacadeEndToEndTest, DraftsAndInsertedMessagesShowInTheList) {
    Connect("ann");
    auto theirs = client().insertMessage(1, "cat", "cat",
                                         QXTextMessage::messageWithContent(std::string("hello")));
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->messageDirection, QXMessageDirectionReceive);
    EXPECT_EQ(theirs->sentStatus, QXSentStatusReceived);
    auto mine = client().insertMessage(1, "cat", "ann",
                                       QXTextMessage::messageWithContent(std::string("hi")));
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->messageDirection, QXMessageDirectionSend);
    EXPECT_EQ(mine->sentStatus, QXSentStatusSent);
    // No text is an empty draft, which reads as none.
    EXPECT_TRUE(client().saveTextMessageDraft(1, "cat", std::nullopt));
    EXPECT_FALSE(client().getTextMessageDraft(1, "cat"));
    EXPECT_TRUE(client().saveTextMessageDraft(1, "cat", std::string("later")));
    auto list = client().getConversationList({1});
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]->draft, "later");
    // The other user's message is counted as unread, with its sender kept.
    EXPECT_EQ((*list)[0]->unreadMessageCount, 1);
    auto history = client().getLatestMessages(1, "cat", 5);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ((*history)[1]->senderUserId, "cat");
    EXPECT_EQ((*history)[1]->messageDirection, QXMessageDirectionReceive);
    EXPECT_EQ((*history)[1]->sentStatus, QXSentStatusReceived);
    EXPECT_TRUE(client().clearTextMessageDraft(1, "cat"));
    EXPECT_FALSE(client().getTextMessageDraft(1, "cat"));
    EXPECT_FALSE(client().getConversationList({}));
    EXPECT_FALSE(client().getHistoryMessages(1, "cat", -2, 5));
    EXPECT_FALSE(client().getHistoryMessages(1, "cat", -1, 0));
}

TEST_F(FacadeEndToEndTest, DiscussionsRunThroughTheirBridges) {
    Connect("ann");
    std::shared_ptr<QXDiscussion> made;
    client().createDiscussion(
        "Morning commute to the tech park", {"bob", "cat"},
        [&](std::shared_ptr<QXDiscussion> d) {
            made = d;
            log.add("created");
        },
        Error("create"));
    ASSERT_EQ(Next(1), "created");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->discussionName, "Morning commute to t"); // 20 units
    auto state = server.Discussion(made->discussionId);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->name, "Morning commute to t");

    client().setDiscussionName(made->discussionId,
                               std::string("A much longer name for the carpool of the team"),
                               Done("rename"), Error("rename"));
    EXPECT_EQ(Next(2), "rename done");
    EXPECT_EQ(server.Discussion(made->discussionId)->name,
              "A much longer name for the carpool of th"); // 40 units

    client().setDiscussionInviteStatus(made->discussionId, false, Done("invite"), Error("invite"));
    EXPECT_EQ(Next(3), "invite done");
    EXPECT_EQ(server.Discussion(made->discussionId)->inviteStatus, 1);

    server.AddUser("dan", "Dan", "");
    client().removeMemberFromDiscussion(
        made->discussionId, "cat",
        [&](std::shared_ptr<QXDiscussion> d) {
            log.add("members " + std::to_string(d ? d->memberIdList.size() : 0));
        },
        Error("remove"));
    EXPECT_EQ(Next(4), "members 2");

    client().quitDiscussion(
        made->discussionId,
        [&](std::shared_ptr<QXDiscussion> d) { log.add(d ? "quit with" : "quit"); }, Error("quit"));
    EXPECT_EQ(Next(5), "quit");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log.size(), 5u) << "every answer came once";
}

TEST_F(FacadeEndToEndTest, GroupsChatRoomsBlacklistAndUsers) {
    Connect("ann");
    client().syncGroups({QXGroup("g1", "Drivers", ""), QXGroup("g2", "Riders", "")}, Done("sync"),
                        Error("sync"));
    EXPECT_EQ(Next(1), "sync done");
    client().joinGroup("g3", std::string("Weekend"), Done("join"), Error("join"));
    EXPECT_EQ(Next(2), "join done");
    client().quitGroup("g1", Done("quit"), Error("quit"));
    EXPECT_EQ(Next(3), "quit done");
    std::set<std::string> groups;
    for (const auto& g : server.Groups("ann"))
        groups.insert(g.first);
    EXPECT_EQ(groups, (std::set<std::string>{"g2", "g3"}));

    client().joinChatRoom("lobby", 0, Done("room"), Error("room"));
    EXPECT_EQ(Next(4), "room done");
    EXPECT_EQ(server.RoomMembers("lobby").count("ann"), 1u);
    client().joinChatRoom("lobby", -1, Done("room"), Error("room")); // does nothing
    client().quitChatRoom("lobby", Done("leave"), Error("leave"));
    EXPECT_EQ(Next(5), "leave done");
    EXPECT_EQ(server.RoomMembers("lobby").count("ann"), 0u);

    client().addToBlacklist("cat", Done("black"), Error("black"));
    EXPECT_EQ(Next(6), "black done");
    client().getBlacklistStatus(
        "cat", [&](int32_t s) { log.add("status " + std::to_string(s)); }, Error("status"));
    EXPECT_EQ(Next(7), "status 101");
    client().getBlacklist(
        [&](std::optional<std::vector<std::string>> ids) {
            log.add("list " + (ids && ids->size() == 1 ? (*ids)[0] : std::string("?")));
        },
        Error("list"));
    EXPECT_EQ(Next(8), "list cat");
    client().removeFromBlacklist("cat", Done("white"), Error("white"));
    EXPECT_EQ(Next(9), "white done");
    // A user who blacklisted the sender refuses the message.
    server.AddToBlacklist("bob", "ann");
    client().sendMessage(1, "bob", QXTextMessage::messageWithContent(std::string("hi")),
                         std::make_shared<ServerSendRecorder>(log), std::string("to bob"));
    EXPECT_EQ(Next(10), "to bob 405");

    client().getUserInfo(
        "bob", [&](std::shared_ptr<QXUserInfo> u) { log.add("user " + u->name()); }, Error("user"));
    EXPECT_EQ(Next(11), "user Bob");

    // The notification switch: 1 = notifications on, 0 = blocked.
    auto notify = [&](int32_t status) { log.add("notify " + std::to_string(status)); };
    client().setConversationNotificationStatus(1, "cat", true, notify, Error("block"));
    EXPECT_EQ(Next(12), "notify 0");
    EXPECT_TRUE(server.PushBlocked("ann", 'P', "cat"));
    client().getConversationNotificationStatus(1, "cat", notify, Error("query"));
    EXPECT_EQ(Next(13), "notify 0");
    client().setConversationNotificationStatus(1, "cat", false, notify, Error("unblock"));
    EXPECT_EQ(Next(14), "notify 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log.size(), 14u) << "every answer came once";
}

TEST_F(FacadeEndToEndTest, ScriptedFailuresReachTheErrorBlocksOnce) {
    Connect("ann");
    struct Case {
        const char* topic;
        std::function<void()> call;
        const char* heard;
    };
    auto ignoreDiscussion = [](std::shared_ptr<QXDiscussion>) {};
    const Case cases[] = {
        {"addBlack", [&] { client().addToBlacklist("cat", Done("black"), Error("black")); },
         "black error 500"},
        {"joinGrp", [&] { client().joinGroup("g1", std::nullopt, Done("join"), Error("join")); },
         "join error 500"},
        {"joinChrm", [&] { client().joinChatRoom("r1", 5, Done("room"), Error("room")); },
         "room error 500"},
        {"crDiz",
         [&] { client().createDiscussion("x", {"bob"}, ignoreDiscussion, Error("create")); },
         "create error 500"},
        {"userInf",
         [&] {
             client().getUserInfo(
                 "nobody", [](std::shared_ptr<QXUserInfo>) {}, Error("user"));
         },
         "user error 500"},
        {"pdOpen",
         [&] { client().setDiscussionInviteStatus("d1", true, nullptr, Error("invite")); },
         "invite error 500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        log.lines.clear();
        server.Script(c.topic, {testbed::Failure::Status, 500, ""});
        c.call();
        EXPECT_EQ(log.wait(1), Strings{c.heard});
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(log.size(), 1u);
    }
}

using testbed::JumpingClock;

// The stack's clock for one case, jumped as the case says. It outlives the channel threads, and
// is unset however the case ends, only once they are gone.
class JumpedStackClock {
public:
    JumpedStackClock() { qx::SetClock(&clock()); }
    ~JumpedStackClock() {
        QXIMClient::sharedQXIMClient().disconnect();
        QmtpShutdown(2, 10000);
        qx::SetClock(nullptr);
        QexonClient::SetChannelMadeProbe(nullptr);
    }
    JumpedStackClock(const JumpedStackClock&) = delete;
    JumpedStackClock& operator=(const JumpedStackClock&) = delete;
    void jump(int64_t ms) { clock().Jump(ms); }
    // Minutes pass until no channel is left, and none comes for a while: every channel the
    // client made has given up. False when channels still come after an hour and a half.
    bool untilEveryChannelGaveUp() {
        int quiet = 0;
        for (int turn = 0; turn < 600 && quiet < 10; ++turn) {
            clock().Jump(11'000);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            quiet = QmtpLiveChannels() == 0 ? quiet + 1 : 0;
        }
        return quiet == 10;
    }

private:
    static JumpingClock& clock() {
        static JumpingClock jumping;
        return jumping;
    }
};

// A long outage, as `make run` shows it with no status delegate set, of either kind it plays:
// a hung server (five minutes without a ping answer drop the connection, the attempts after it
// go unanswered) and a restarting one (the connection is closed, the attempts after it are
// refused). The channel gives up; once the server serves again on its port, the facade
// connects after its back-off (30 s of the platform's clock) and a text goes out. The second
// outage, after the first is over, goes as the first.
TEST_F(FacadeEndToEndTest, AfterALongServerStopMessagingIsBackWithinTheBackOff) {
    JumpedStackClock clock;
    Connect("ann");
    const uint16_t port = server.QmtpPort();
    for (const bool restarting : {false, true}) {
        SCOPED_TRACE(restarting ? "a restarting server" : "a hung server");
        log.lines.clear();
        if (restarting)
            server.Refuse();
        else
            server.Stop();
        ASSERT_TRUE(clock.untilEveryChannelGaveUp()) << "the channel never gave up";
        EXPECT_FALSE(server.Online("ann"));
        server.Restart();
        ASSERT_EQ(server.QmtpPort(), port);
        fake->dispatcher->advance(30'000);
        EXPECT_TRUE(Eventually([&] { return server.Online("ann"); })) << "no connection again";
        ASSERT_TRUE(Eventually([&] { return client().getCurrentConnectionstatus() == 0; }));
        auto sends = std::make_shared<ServerSendRecorder>(log);
        const std::string text = restarting ? "back after the restart" : "back after the hang";
        client().sendMessage(1, "bob", QXTextMessage::messageWithContent(text), sends,
                             std::string("text"));
        EXPECT_EQ(Next(1), "text 0");
        auto inbox = server.Inbox("bob");
        ASSERT_FALSE(inbox.empty());
        EXPECT_NE(inbox.back().content.find("\"" + text + "\""), std::string::npos)
            << inbox.back().content;
    }
}

// The user's connect finds no server (it is down when the app starts): the connect hears the
// failure, and the channels after it come from the back-off, not one as soon as the last has
// given up. Once the server is back, the back-off's attempt connects, and the user's connect
// hears of it: the app goes on as connected.
TEST_F(FacadeEndToEndTest, AConnectThatFindsNoServerIsTriedAgainAfterTheBackOff) {
    JumpedStackClock clock;
    static std::atomic<int> made{0};
    made = 0;
    QexonClient::SetChannelMadeProbe([](CQmtpWork*) { ++made; });
    const std::string token = server.IssueToken("ann");
    server.Stop();
    QXIMClient::init("kuvo-test", std::nullopt);
    QXIMClient::connect(token, std::make_shared<ServerConnectRecorder>(log));
    // The channel's attempts go unanswered until it gives up; then none is made.
    ASSERT_TRUE(clock.untilEveryChannelGaveUp()) << "channels kept coming";
    EXPECT_EQ(made.load(), 1);
    ASSERT_EQ(log.get().size(), 1u);
    EXPECT_EQ(log.get()[0].rfind("connect error ", 0), 0u) << log.get()[0];
    server.Restart();
    fake->dispatcher->advance(30'000);
    EXPECT_TRUE(Eventually([&] { return server.Online("ann"); })) << "no connection after the wait";
    EXPECT_EQ(made.load(), 2);
    const Strings heard = log.wait(2);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1], "connected ann");
    EXPECT_TRUE(client().connected());
    EXPECT_EQ(client().getCurrentConnectionstatus(), 0u);
}

// The reconnection rule end to end. Ann's connect meets a server that cannot serve (silent, a
// port that refuses, CONNACK 3) or refuses her token; then the server comes back, the retry meets
// a refused token, she connects again, another user connects, or she logs out; or she connects
// again before the back-off's wait is over, the server still out, and it comes back after. Where
// no server could serve, the back-off tries after 30 s whoever connected, and she hears of its
// success once; a refusal, hers or the retry's, she hears once and nothing tries again; her own
// connect, another user's or her logout ends the back-off. What her connect and the connection
// status hear, the connected flag, and the CONNECTs and logins the server sees, over ten minutes of
// the clock.
void FacadeEndToEndTest::FollowTheRule(First first) {
    Log logins;
    server.SetLoginLog([&logins](const std::string& id) { logins.add(id); });
    struct Unlog {
        testbed::MessagingServer& server;
        ~Unlog() { server.SetLoginLog(nullptr); }
    } unlog{server};
    const auto connects = [&] { return server.Frames(testbed::qmtp::kConnect).size(); };
    enum class Then {
        ServerBack,
        TokenRefusedOnTheRetry,
        SheConnectsAgain,
        BobConnects,
        LogOut,
        SheConnectsAgainBeforeTheRetry,
    };
    for (Then then : {Then::ServerBack, Then::TokenRefusedOnTheRetry, Then::SheConnectsAgain,
                      Then::BobConnects, Then::LogOut, Then::SheConnectsAgainBeforeTheRetry}) {
        SCOPED_TRACE("then " + std::to_string(static_cast<int>(then)));
        JumpedStackClock clock; // the stack's clock for this row: each row ends the stack
        log.lines.clear();
        Log statuses, bob;
        QXIMClient::init("kuvo-test", std::nullopt);
        client().setConnectionStatusDelegate(std::make_shared<ServerStatusRecorder>(statuses));
        std::string token = server.IssueToken("ann");
        int64_t code = 0;
        switch (first) {
        case First::SilentServer:
            server.Stop();
            code = 900;
            break;
        case First::RefusedPort:
            server.Refuse();
            code = 2003;
            break;
        case First::ServerUnavailable:
            server.Script("CONNECT", {testbed::Failure::Status, 3, ""});
            code = 2003;
            break;
        case First::BadToken:
            token = "not-a-token";
            code = 2004;
            break;
        }
        static std::atomic<int> made{0};
        made = 0;
        QexonClient::SetChannelMadeProbe([](CQmtpWork*) { ++made; });
        QXIMClient::connect(token, std::make_shared<ServerConnectRecorder>(log));
        ASSERT_TRUE(clock.untilEveryChannelGaveUp()) << "channels kept coming";
        ASSERT_EQ(log.get(), Strings{"connect error " + std::to_string(code)});
        // Which first answers the back-off takes on, as the written table says.
        const bool noServer = clienttest::ExpectedOutcomeOf(code) == clienttest::Outcome::NoServer;
        if (then != Then::SheConnectsAgainBeforeTheRetry)
            server.Restart();
        logins.lines.clear();
        const size_t before = connects();

        Strings heard{log.get()[0]};
        Strings loggedIn;
        size_t tried = 0;
        bool connected = false;
        switch (then) {
        case Then::ServerBack:
            fake->dispatcher->advance(30'000);
            if (noServer) {
                heard.push_back("connected ann");
                loggedIn = {"ann"}, tried = 1, connected = true;
            }
            break;
        case Then::TokenRefusedOnTheRetry:
            // Scripted only where a retry is due, so nothing scripted is left to the next row.
            if (noServer)
                server.Script("CONNECT", {testbed::Failure::Status, 4, ""});
            fake->dispatcher->advance(30'000);
            if (noServer) {
                heard.push_back("connect error 2004");
                tried = 1;
            }
            break;
        case Then::SheConnectsAgain:
            fake->dispatcher->advance(10'000);
            QXIMClient::connect(server.IssueToken("ann"),
                                std::make_shared<ServerConnectRecorder>(log));
            heard.push_back("connected ann");
            loggedIn = {"ann"}, tried = 1, connected = true;
            break;
        case Then::BobConnects:
            fake->dispatcher->advance(10'000);
            QXIMClient::connect(server.IssueToken("bob"),
                                std::make_shared<ServerConnectRecorder>(bob));
            EXPECT_EQ(bob.wait(1), Strings{"connected bob"});
            loggedIn = {"bob"}, tried = 1, connected = true;
            break;
        case Then::LogOut:
            fake->dispatcher->advance(10'000);
            client().disconnect(false);
            break;
        case Then::SheConnectsAgainBeforeTheRetry: {
            // 25 s into the back-off's 30 she connects again, the server still out as it was
            // (a token it knows, for a refused one): her connect ends the wait, so no channel
            // of the back-off comes while hers waits.
            fake->dispatcher->advance(25'000);
            if (first == First::ServerUnavailable)
                server.Script("CONNECT", {testbed::Failure::Status, 3, ""});
            const int madeBefore = made.load();
            QXIMClient::connect(server.IssueToken("ann"),
                                std::make_shared<ServerConnectRecorder>(log));
            fake->dispatcher->advance(10'000);
            EXPECT_EQ(made.load(), madeBefore + 1) << "a channel besides hers";
            // Her connect is answered as far as it can be while the server is out (a silent one
            // has her CONNECT, unanswered); then the server is back, and her connect, or what
            // the rule makes of its answer, logs her in.
            switch (first) {
            case First::SilentServer: // unanswered, then the channel's next attempt
                EXPECT_TRUE(Eventually([&] { return connects() > before; }));
                server.Restart();
                heard.push_back("connect error 900"), tried = 2;
                break;
            case First::RefusedPort: // the port refused hers, then the channel's next attempt
                heard.push_back("connect error 2003"), tried = 1;
                EXPECT_EQ(log.wait(heard.size()), heard);
                server.Restart();
                break;
            case First::ServerUnavailable: // unavailable again, then the back-off's
                heard.push_back("connect error 2003"), tried = 2;
                EXPECT_EQ(log.wait(heard.size()), heard);
                break;
            case First::BadToken: // hers
                tried = 1;
                break;
            }
            heard.push_back("connected ann");
            loggedIn = {"ann"}, connected = true;
            // The channel's next attempt and the back-off's wait, both in a few turns.
            for (int turn = 0; turn < 100 && log.size() < heard.size(); ++turn) {
                fake->dispatcher->advance(1'000);
                clock.jump(3'000);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            break;
        }
        }
        // What is due comes (a later attempt would only come after the real time this waits).
        log.wait(heard.size(), 3000);
        ASSERT_TRUE(Eventually([&] { return connects() >= before + tried; }));
        ASSERT_TRUE(Eventually([&] { return client().connected() == connected; }));
        // Nothing more: not in ten minutes of the platform's clock, nor of the stack's.
        fake->dispatcher->advance(600'000);
        if (!connected) {
            EXPECT_TRUE(clock.untilEveryChannelGaveUp());
        }
        EXPECT_EQ(log.get(), heard);
        EXPECT_EQ(logins.get(), loggedIn);
        EXPECT_EQ(connects(), before + tried);
        EXPECT_EQ(client().connected(), connected);
        EXPECT_EQ(server.Online("ann"), loggedIn == Strings{"ann"});
        if (connected) {
            EXPECT_EQ(client().getCurrentConnectionstatus(), 0u);
        }
        // A refusal on the retry is a status too, heard once; the user's own refusal is not.
        const Strings told = statuses.get();
        EXPECT_EQ(std::count(told.begin(), told.end(), "status 9"),
                  then == Then::TokenRefusedOnTheRetry && noServer ? 1 : 0);
        if (loggedIn == Strings{"ann"}) {
            EXPECT_EQ(client().getCurrentUserInfo().userId, "ann");
        }
        client().setConnectionStatusDelegate(nullptr);
        StopStack();
        fake->dispatcher->advance(600'000);
    }
}

TEST_F(FacadeEndToEndTest, TheReconnectionRuleAfterASilentServer) {
    FollowTheRule(First::SilentServer);
}

TEST_F(FacadeEndToEndTest, TheReconnectionRuleAfterARefusedPort) {
    FollowTheRule(First::RefusedPort);
}

TEST_F(FacadeEndToEndTest, TheReconnectionRuleAfterTheServerSaidItIsUnavailable) {
    FollowTheRule(First::ServerUnavailable);
}

TEST_F(FacadeEndToEndTest, TheReconnectionRuleAfterABadToken) {
    FollowTheRule(First::BadToken);
}

// Every connect of a user is answered once, whatever comes after it. A login is made, by the
// back-off after her connect found the server unavailable (she heard that, and is owed word of
// the connection), or by her own connect; then, before that login is answered, while her own
// information is read, or after, the server kicks her (a login elsewhere), she logs out or
// disconnects, another user connects, she connects again, or she connects with a token the
// server refuses. A kick after the login leaves her connected first and kicked after, in that
// order; what the app does itself (a disconnect, a newer connect) ends her own connect with
// 10010 if it has not been answered, and word owed of the back-off's connection goes with it.
// Each later connect hears its own answer, and the current user stays the one connected last.
void FacadeEndToEndTest::AnswerHerConnectOnce(Login login, Moment moment) {
    const auto queried = [&](const std::string& user, const std::string& topic) {
        for (const auto& f : server.Frames(testbed::qmtp::kQuery))
            if (f.userId == user && f.frame.topic == topic)
                return true;
        return false;
    };
    enum class Then { Kick, LogOut, Disconnect, BobConnects, SheConnectsAgain, ARefusedToken };
    int row = 0;
    for (Then then : {Then::Kick, Then::LogOut, Then::Disconnect, Then::BobConnects,
                      Then::SheConnectsAgain, Then::ARefusedToken}) {
        SCOPED_TRACE("then " + std::to_string(static_cast<int>(then)));
        // A user of her own for each row: her information is read from the server, never
        // from a store an earlier row filled.
        const std::string user = "rider" + std::to_string(++row);
        server.AddUser(user, "Rider", "p/" + user);
        log.lines.clear();
        Log other;
        QXIMClient::init("kuvo-test", std::nullopt);
        Strings heard;
        // Her first connect found the server unavailable, which its channel does not try
        // again; for the kick while her information is read, as it was met, a refused port
        // (the same code, in more time), and every attempt of its channel has ended before the
        // server is back.
        std::optional<JumpedStackClock> clock;
        if (login == Login::BackOffs) {
            const bool refusedPort =
                moment == Moment::WhileHerInformationIsRead && then == Then::Kick;
            if (refusedPort) {
                clock.emplace();
                server.Refuse();
            } else {
                server.Script("CONNECT", {testbed::Failure::Status, 3, ""});
            }
            QXIMClient::connect(server.IssueToken(user),
                                std::make_shared<ServerConnectRecorder>(log));
            ASSERT_EQ(log.wait(1), Strings{"connect error 2003"});
            if (refusedPort) {
                ASSERT_TRUE(clock->untilEveryChannelGaveUp());
                server.Restart();
            }
            ASSERT_TRUE(Eventually([] { return QmtpLiveChannels() == 0; }));
            EXPECT_EQ(log.get(), Strings{"connect error 2003"});
            log.lines.clear();
        }
        client().setConnectionStatusDelegate(std::make_shared<ServerStatusRecorder>(log));
        bool held = true;
        switch (moment) {
        case Moment::BeforeTheLogin:
            server.Script("CONNECT", {testbed::Failure::Late, 0, ""});
            break;
        case Moment::WhileHerInformationIsRead:
            server.Script("userInf", {testbed::Failure::Late, 0, ""});
            break;
        case Moment::AfterHerInformationIsRead:
            held = false;
            break;
        }
        if (login == Login::BackOffs)
            fake->dispatcher->advance(30'000);
        else
            QXIMClient::connect(server.IssueToken(user),
                                std::make_shared<ServerConnectRecorder>(log));
        switch (moment) {
        case Moment::BeforeTheLogin:
            ASSERT_TRUE(server.WaitFor([&] { return server.Online(user); }));
            break;
        case Moment::WhileHerInformationIsRead:
            ASSERT_TRUE(server.WaitFor([&] { return queried(user, "userInf"); }));
            break;
        case Moment::AfterHerInformationIsRead:
            heard.push_back("connected " + user);
            ASSERT_EQ(log.wait(1), heard);
            break;
        }
        // Her own connect not answered yet when the app ends it itself.
        const bool hersWaits = login == Login::Hers && moment != Moment::AfterHerInformationIsRead;
        Strings others;
        bool connected = false;
        std::string current = user; // the current user's id at the end, where it is known
        switch (then) {
        case Then::Kick:
            server.Kick(user, 1);
            if (moment == Moment::WhileHerInformationIsRead)
                heard.push_back("connected " + user);
            heard.push_back("status 6");
            if (moment == Moment::BeforeTheLogin && login == Login::Hers)
                heard.push_back("connect error 1001");
            break;
        case Then::LogOut:
        case Then::Disconnect:
            client().disconnect(then == Then::Disconnect);
            if (hersWaits)
                heard.push_back("connect error 10010");
            if (then == Then::LogOut)
                current.clear();
            break;
        case Then::BobConnects:
        case Then::SheConnectsAgain:
        case Then::ARefusedToken: {
            const std::string who = then == Then::BobConnects ? "bob" : user;
            QXIMClient::connect(then == Then::ARefusedToken ? "not-a-token"
                                                            : server.IssueToken(who),
                                std::make_shared<ServerConnectRecorder>(other));
            if (hersWaits)
                heard.push_back("connect error 10010");
            connected = then != Then::ARefusedToken;
            others = {connected ? "connected " + who : "connect error 2004"};
            if (then == Then::BobConnects)
                current = "bob";
            break;
        }
        }
        if (held)
            server.ReleaseLate();
        EXPECT_EQ(other.wait(others.size()), others);
        log.wait(heard.size());
        // Nothing more: not what was held, not in ten minutes of the platform's clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fake->dispatcher->advance(600'000);
        EXPECT_EQ(log.get(), heard);
        EXPECT_EQ(other.get(), others);
        EXPECT_EQ(client().connected(), connected);
        // Whoever is connected at the end is the current user, with her own name; after a
        // logout there is none, whatever of hers was still being read.
        const QXUserInfo me = client().getCurrentUserInfo();
        if (connected || then == Then::LogOut) {
            EXPECT_EQ(me.userId, current);
        }
        if (connected) {
            EXPECT_EQ(me.name(), current == "bob" ? "Bob" : "Rider");
        }
        client().setConnectionStatusDelegate(nullptr);
        StopStack();
        fake->dispatcher->advance(600'000);
    }
}

TEST_F(FacadeEndToEndTest, TheBackOffsLoginAnswersHerOnceWhateverComesBeforeIt) {
    AnswerHerConnectOnce(Login::BackOffs, Moment::BeforeTheLogin);
}

TEST_F(FacadeEndToEndTest, TheBackOffsLoginAnswersHerOnceWhateverComesWhileHerInformationIsRead) {
    AnswerHerConnectOnce(Login::BackOffs, Moment::WhileHerInformationIsRead);
}

TEST_F(FacadeEndToEndTest, TheBackOffsLoginAnswersHerOnceWhateverComesAfter) {
    AnswerHerConnectOnce(Login::BackOffs, Moment::AfterHerInformationIsRead);
}

TEST_F(FacadeEndToEndTest, HerConnectIsAnsweredOnceWhateverComesBeforeItsLogin) {
    AnswerHerConnectOnce(Login::Hers, Moment::BeforeTheLogin);
}

TEST_F(FacadeEndToEndTest, HerConnectIsAnsweredOnceWhateverComesWhileHerInformationIsRead) {
    AnswerHerConnectOnce(Login::Hers, Moment::WhileHerInformationIsRead);
}

TEST_F(FacadeEndToEndTest, HerConnectIsAnsweredOnceWhateverComesAfter) {
    AnswerHerConnectOnce(Login::Hers, Moment::AfterHerInformationIsRead);
}

// Logged in elsewhere (the server ends the connection with a kick): the session is the other
// device's now. A send fails, marked failed, and brings no connection back; nor do the network's
// return, the back-off's waits or the app's return to the foreground. The user's own connect does.
TEST_F(FacadeEndToEndTest, AfterALoginElsewhereOnlyTheUsersConnectTakesTheSessionBack) {
    Connect("ann");
    const auto logins = [&] { return server.Frames(testbed::qmtp::kConnect).size(); };
    const size_t loginsBefore = logins();
    server.Kick("ann", 1);
    ASSERT_TRUE(Eventually([&] { return client().lastStatusCode() == 1001; }));
    ASSERT_TRUE(Eventually([] { return QmtpLiveChannels() == 0; })) << "the channel stayed";
    const auto backOnline = [&] {
        return server.WaitFor([&] { return server.Online("ann"); }, 1000);
    };

    auto sends = std::make_shared<ServerSendRecorder>(log);
    auto sent = client().sendMessage(1, "bob", QXTextMessage::messageWithContent(std::string("hi")),
                                     sends, std::string("text"));
    ASSERT_TRUE(sent);
    ASSERT_EQ(log.wait(1).size(), 1u);
    EXPECT_NE(log.get()[0], "text 0") << "the send fails";
    auto stored = client().getLatestMessages(1, "bob", 1);
    ASSERT_TRUE(stored && stored->size() == 1u);
    EXPECT_EQ(stored->front()->sentStatus, QXSentStatusFailed);
    EXPECT_FALSE(backOnline()) << "the send took the session back";

    auto& center = qxplatform::NotificationCenter::defaultCenter();
    fake->network->change(std::nullopt);
    fake->dispatcher->runDue();
    fake->network->change(qxfake::kWiFiFlags);
    fake->dispatcher->runDue();
    center.post(qxplatform::kDidEnterBackground);
    center.post(qxplatform::kWillEnterForeground);
    fake->dispatcher->advance(600'000);
    EXPECT_FALSE(backOnline()) << "the network, the back-off or the foreground took it back";
    EXPECT_EQ(logins(), loginsBefore);
    EXPECT_EQ(client().lastStatusCode(), 1001);

    log.lines.clear();
    QXIMClient::connect(server.IssueToken("ann"), std::make_shared<ServerConnectRecorder>(log));
    ASSERT_EQ(log.wait(1), Strings{"connected ann"});
    EXPECT_TRUE(server.Online("ann"));
    EXPECT_TRUE(client().automaticReconnectAllowed());
    client().sendMessage(1, "bob", QXTextMessage::messageWithContent(std::string("back")), sends,
                         std::string("again"));
    EXPECT_EQ(Next(2), "again 0");
}

// A login the server refuses and then closes: the user's connect hears it once, and nothing
// logs in with it again, neither the channel nor the facade (not after its back-off either);
// the connection status does not hear it again. (A server that says it is unavailable is
// tried again: see FollowTheRule.)
TEST_F(FacadeEndToEndTest, ARefusedLoginIsHeardOnceAndNotTriedAgain) {
    QXIMClient::init("kuvo-test", std::nullopt);
    client().setConnectionStatusDelegate(std::make_shared<ServerStatusRecorder>(log));
    const auto logins = [&] { return server.Frames(testbed::qmtp::kConnect).size(); };
    const auto refusing = [&](uint16_t code) {
        server.Script("CONNECT", {testbed::Failure::Status, code, ""});
        return server.IssueToken("ann");
    };
    const struct {
        const char* what;
        std::function<std::string()> token;
        const char* heard;
    } cases[] = {
        {"a token the server does not know", [] { return std::string("not-a-token"); },
         "connect error 2004"},
        {"a code without meaning", [&] { return refusing(10); }, "connect error 2010"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.lines.clear();
        const size_t before = logins();
        QXIMClient::connect(c.token(), std::make_shared<ServerConnectRecorder>(log));
        ASSERT_EQ(log.wait(1), Strings{c.heard});
        ASSERT_TRUE(Eventually([] { return QmtpLiveChannels() == 0; })) << "the channel stayed";
        fake->dispatcher->advance(600'000);
        EXPECT_EQ(QmtpLiveChannels(), 0);
        EXPECT_EQ(logins(), before + 1);
        EXPECT_EQ(log.get(), Strings{c.heard});
    }
}

// The server says it is unavailable when the channel logs in again after a loss: the channel
// does not ask again at once; the status shows it once, and the facade's back-off connects.
TEST_F(FacadeEndToEndTest, AServerUnavailableOnAReconnectionIsLeftToTheBackOff) {
    Connect("ann");
    client().setConnectionStatusDelegate(std::make_shared<ServerStatusRecorder>(log));
    const auto logins = [&] { return server.Frames(testbed::qmtp::kConnect).size(); };
    const size_t before = logins();
    server.Script("CONNECT", {testbed::Failure::Status, 3, ""});
    server.Script("userInf", {testbed::Failure::Reset, 0, ""});
    client().getUserInfo(
        "bob", [](std::shared_ptr<QXUserInfo>) {}, [](int64_t) {});
    ASSERT_TRUE(Eventually([&] { return logins() == before + 1; }));
    ASSERT_TRUE(Eventually([] { return QmtpLiveChannels() == 0; })) << "the channel asked again";
    EXPECT_EQ(logins(), before + 1);
    EXPECT_EQ(log.get(), Strings{"status 8"});
    fake->dispatcher->advance(30'000);
    EXPECT_TRUE(Eventually([&] { return server.Online("ann"); })) << "no connection again";
    EXPECT_EQ(logins(), before + 2);
}

// The server ends her connection: for its own sake (1002), which the back-off takes up after
// its wait, or because she logged in elsewhere (1001), which nothing takes up but her own
// connect. What follows is what the written table says of the code.
TEST_F(FacadeEndToEndTest, AConnectionTheServerEndsIsTakenUpAsItsCodeSays) {
    const auto logins = [&] { return server.Frames(testbed::qmtp::kConnect).size(); };
    const struct {
        uint16_t reason;
        int64_t code;
    } cases[] = {{2, 1002}, {1, 1001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Connect("ann");
        const bool takenUp = clienttest::ExpectedOutcomeOf(c.code) == clienttest::Outcome::NoServer;
        const size_t before = logins();
        server.Kick("ann", c.reason);
        ASSERT_TRUE(Eventually([&] { return client().lastStatusCode() == c.code; }));
        ASSERT_TRUE(Eventually([] { return QmtpLiveChannels() == 0; })) << "the channel stayed";
        fake->dispatcher->advance(29'000);
        EXPECT_FALSE(server.WaitFor([&] { return server.Online("ann"); }, 300))
            << "before the wait";
        fake->dispatcher->advance(1'000);
        EXPECT_EQ(server.WaitFor([&] { return server.Online("ann"); }, takenUp ? 15000 : 1000),
                  takenUp);
        fake->dispatcher->advance(600'000);
        EXPECT_EQ(logins(), before + (takenUp ? 1 : 0));
        EXPECT_EQ(log.get(), Strings{}) << "her connect was answered before";
        client().disconnect();
        ASSERT_TRUE(Eventually([] { return QmtpLiveChannels() == 0; }));
    }
}

TEST_F(FacadeEndToEndTest, ConnectRefusalsAndTheTokenCheck) {
    // Before the library is initialised the connect is answered at once, and so is
    // a reconnection with the token it remembered.
    QXIMClient::connect("whatever", std::make_shared<ServerConnectRecorder>(log));
    client().reconnect([&](int64_t code) { log.add("reconnect " + std::to_string(code)); });
    EXPECT_EQ(log.get(), (Strings{"connect error 10000", "reconnect 10000"}));
    log.lines.clear();
    QXIMClient::init("kuvo-test",
                     std::vector<uint8_t>{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71});
    for (const char* bad : {"", " tok", "tok\n", "\ttok"})
        QXIMClient::connect(bad, std::make_shared<ServerConnectRecorder>(log));
    EXPECT_EQ(log.get(), Strings(4, "connect error -1000"));
    log.lines.clear();
    QXIMClient::connect("not-a-token", std::make_shared<ServerConnectRecorder>(log));
    auto heard = log.wait(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].rfind("connect error ", 0), 0u);
    EXPECT_FALSE(client().connected());
    client().setDeviceToken(std::vector<uint8_t>{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71});
    EXPECT_EQ(fake->defaults->stringForKey("Qexon_SDK_DeviceToken"), "0a1b2c3d4e5f6071");
}

} // namespace
