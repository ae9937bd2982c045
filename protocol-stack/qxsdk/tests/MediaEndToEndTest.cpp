// Chat media through the flat entry points against the testbed's messaging
// and file servers: an image and a voice file go up and come back, downloads
// resume after a cut and hit the cache, and every failure is reported once.
#include "CommandTestSupport.h"
#include "FileCommands.h"
#include "MediaTestbed.h"
#include "MessagingServer.h"
#include "QmtpWork.h"
#include "QxEnv.h"
#include "QxPrivateFiles.h"
#include "QxSdk.h"
#include "Storage.h"
#include "Updown.h"
#include "lookup/NavLookup.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace {

using Strings = std::vector<std::string>;

// The object deletes itself in OnResponse, so it has to come from new and can be answered once at
// most. The shared list outlives it, which lets SetUp read the answer after the listener is gone.
class ConnectOnce : public ConnectAckListener {
public:
    explicit ConnectOnce(CallsPtr calls) : calls_(std::move(calls)) {}
    void OnResponse(int32_t code, const char*) override {
        calls_->Add("connect " + std::to_string(code));
        delete this;
    }

private:
    CallsPtr calls_;
};

// Records progress and the one result, then frees itself as the facade's do.
class MediaRecorder : public ImageListener {
public:
    MediaRecorder(CallsPtr results, CallsPtr progress)
        : results_(std::move(results)), progress_(std::move(progress)) {}
    // Progress goes into a list of its own, so Result can insist on exactly one entry in results
    // however often progress was reported.
    void OnProgress(int32_t percent) override { progress_->Add(std::to_string(percent)); }
    void OnComplete(int32_t status, const char* text) override {
        // Status and text are joined by one space, as in "404 /path", and the tests cut the text
        // off after that space. A null text is written as "(null)" because a std::string must not
        // be built from a null pointer.
        results_->Add(std::to_string(status) + " " + (text ? text : "(null)"));
        delete this;
    }

private:
    CallsPtr results_, progress_;
};

// Builds the four JPEG start bytes followed by a pattern. As 37 is odd, the pattern takes 256
// different values before it repeats, so a piece joined at the wrong place shows up in a
// comparison: a shift of 4000 bytes moves it by 160 steps. A size below four still gives four
// bytes.
std::string Jpeg(size_t size) {
    std::string s = "\xff\xd8\xff\xe0";
    for (size_t i = s.size(); i < size; ++i)
        s += char((i * 37) % 256);
    return s;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison with the expected bytes and not as an exception.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a fresh server pair, a client logged in as "me" and empty result lists. The
// switches set in SetUp belong to the process and not to the fixture, so TearDown has to undo what
// the next test must not inherit.
class MediaEndToEndTest : public StoreDir {
protected:
    void SetUp() override {
        StoreDir::SetUp();
        qx::SetResolver(qx::ResolveLoopbackOnly);
        qx::SetLoopTurnMs(50);
        // A test ends its channel without the second a phone gives its DISCONNECT.
        qx::SetDisconnectLingerMs(20);
        updown::SetTransferTimeoutMs(500);
        updown::ResetRemembered();
        // The lookup address comes from this test's own server object, and has to be set before
        // connect needs it.
        SetDefaultNavUrl(server.LookupUrl());
        QexonClient::SetTickPeriodMs(20);
        server.AddUser("me", "Me", "");
        token = server.IssueToken("me");
        results = std::make_shared<Calls>();
        progress = std::make_shared<Calls>();
        ASSERT_NE(InitClient("app", "com.example", "dev", root.c_str(), root.c_str()), nullptr);
        auto acks = std::make_shared<Calls>();
        // The answer is awaited through the shared list, since the listener itself may already be
        // freed when the wait ends. A fatal failure here skips the test body, but TearDown still
        // runs.
        connectTo(token.c_str(), new ConnectOnce(acks));
        ASSERT_TRUE(Eventually([&] { return !acks->Get().empty(); }));
        ASSERT_EQ(acks->Get(), Strings{"connect 0"});
    }
    void TearDown() override {
        // The order matters: the channel is ended and its work shut down before the client and the
        // storage are reset, so nothing still running uses them. The base fixture, set up first,
        // is torn down last.
        disconnect(2);
        EXPECT_TRUE(QmtpShutdown(2, 10000));
        QxResetClient();
        CStorage::ResetInstance();
        EXPECT_TRUE(QmtpResetProcessState());
        updown::SetTransferTimeoutMs(0);
        StoreDir::TearDown();
    }
    // The one result of the next media call.
    std::string Result() {
        // Waits for the first answer, then 30 ms more so that a wrong second one has time to
        // arrive and break the count. Emptying both lists lets the next command start from
        // nothing; an answer later than that would be counted against the next command.
        EXPECT_TRUE(Eventually([&] { return !results->Get().empty(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Strings got = results->Get();
        EXPECT_EQ(got.size(), 1u) << "one OnComplete per command";
        results->list.clear();
        progress->list.clear();
        return got.empty() ? std::string() : got[0];
    }
    // Make a new listener for each command: it deletes itself on completion, so a pointer used
    // twice would dangle. The listeners share the fixture's two lists.
    MediaRecorder* Listener() { return new MediaRecorder(results, progress); }
    // The path ends in a slash so that a file name can be appended directly. "private" is the
    // folder for conversation category 1, which the commands in these tests pass as their second
    // argument.
    std::string CacheDir(const std::string& target, const char* media) const {
        return root + "/me/Cache/private/" + target + "/" + media + "/";
    }
    // Turns a key into a single file name, since a slash would otherwise open further folders:
    // "image/jpeg/QX-cut" becomes "image_jpeg_QX-cut".
    static std::string Underscored(std::string key) {
        for (auto& c : key)
            if (c == '/')
                c = '_';
        return key;
    }

    // The server must stay declared before media, which is built from it: members are constructed
    // in this order and destroyed in reverse.
    testbed::MessagingServer server;
    testbed::MediaTestbed media{server};
    std::string token;
    CallsPtr results, progress;
};

TEST_F(MediaEndToEndTest, ImageAndVoiceGoUpAndComeBackThroughTheCache) {
    struct Case {
        int type;
        const char* mime;
        const char* folder;
        std::string bytes;
    } cases[] = {{1, "image/jpeg", "image", Jpeg(30000)},
                 {2, "audio/amr", "video", "#!AMR\n" + std::string(700, 'a')}};
    for (const Case& c : cases) {
        // The length is passed separately, so the data is treated as bytes and may hold zeros, as
        // the image pattern does.
        SendFileWithUrl("u2", 1, c.type, c.bytes.data(), int64_t(c.bytes.size()), Listener());
        std::string sent = Result();
        ASSERT_EQ(sent.rfind("0 http://127.0.0.1:", 0), 0u) << sent;
        // Drops the "0 " in front, leaving the bare address that the later downloads use.
        std::string url = sent.substr(2);
        // The key the client chose, as the file server keeps it.
        std::string key = FileKeyOfUrl(url);
        ASSERT_EQ(key.rfind(std::string(c.mime) + "/QX-", 0), 0u) << key;
        EXPECT_EQ(media.files.Get(key), c.bytes);
        EXPECT_EQ(url, media.files.DownloadUrl(key));
        // The upload also leaves a copy in the cache of the conversation it was sent to, under the
        // key with its slashes replaced.
        EXPECT_EQ(ReadWholeFile(CacheDir("u2", c.folder) + Underscored(key)), c.bytes);

        // Another conversation has no copy: the address is fetched over HTTP.
        size_t requests = media.files.Requests().size();
        DownFileWithUrl("u3", 1, c.type, url.c_str(), Listener());
        std::string path = CacheDir("u3", c.folder) + Underscored(key);
        EXPECT_EQ(Result(), "0 " + path);
        EXPECT_EQ(ReadWholeFile(path), c.bytes);
        // Exactly one more request shows that the file really was fetched. The repeat below must
        // leave the count where it is.
        EXPECT_EQ(media.files.Requests().size(), requests + 1);

        // The second time it comes from the cache, without a request.
        DownFileWithUrl("u3", 1, c.type, url.c_str(), Listener());
        EXPECT_EQ(Result(), "0 " + path);
        EXPECT_EQ(media.files.Requests().size(), requests + 1);
    }
}

TEST_F(MediaEndToEndTest, UploadFailuresReportTheCachePathAndCacheNothing) {
    std::string image = Jpeg(5000);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int code;
        // Tells whether the file server should see a request before the command fails. A refused
        // token stops it earlier, while a refused address comes after the upload, so that case
        // counts one request although it ends in 404.
        bool uploads;
    } cases[] = {
        {"TokenRefused",
         [&] {
             server.Script("qnTkn", {testbed::Failure::Status, 3001, ""});
         },
         3001, false},
        {"UploadServerError",
         [&] {
             media.files.Script({testbed::FileFailure::ServerError, 0});
         },
         500, true},
        {"AddressRefused",
         [&] {
             server.Script("qnUrl", {testbed::Failure::Status, 404, ""});
         },
         404, true},
    };
    for (const Case& c : cases) {
        size_t before = media.files.Requests().size();
        c.arrange();
        SendFileWithUrl("u2", 1, 1, image.data(), int64_t(image.size()), Listener());
        std::string result = Result();
        // Only the start of the path can be compared, because the client chooses the rest of the
        // key from the date, a random number and the time.
        std::string prefix =
            std::to_string(c.code) + " " + CacheDir("u2", "image") + "image_jpeg_QX-";
        EXPECT_EQ(result.rfind(prefix, 0), 0u) << c.name << ": " << result;
        EXPECT_EQ(media.files.Requests().size(), before + (c.uploads ? 1 : 0)) << c.name;
        // The reported path is what follows the first space. It names where the copy would have
        // been, and no file may exist there.
        EXPECT_FALSE(std::filesystem::exists(result.substr(result.find(' ') + 1))) << c.name;
    }
}

TEST_F(MediaEndToEndTest, DownloadResumesAfterACutAndFailuresLeaveNoCacheFile) {
    std::string file = Jpeg(9000);
    media.files.Put("image/jpeg/QX-cut", file);
    std::string url = media.files.DownloadUrl("image/jpeg/QX-cut");
    std::string path = CacheDir("u2", "image") + "image_jpeg_QX-cut";
    // The first transfer is cut after 4000 of the 9000 bytes, so the second has to ask for the
    // remaining 5000 with "Range: bytes=4000-".
    media.files.Script({testbed::FileFailure::CutBody, 4000});
    DownFileWithUrl("u2", 1, 1, url.c_str(), Listener());
    EXPECT_EQ(Result().rfind("3001 ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the resume file is written last
    DownFileWithUrl("u2", 1, 1, url.c_str(), Listener());
    EXPECT_EQ(Result(), "0 " + path);
    // Comparing the whole file catches a second part that was written at the wrong offset as well
    // as a missing one.
    EXPECT_EQ(ReadWholeFile(path), file);
    EXPECT_NE(media.files.Requests().back().find("Range: bytes=4000-"), std::string::npos);

    // This key was not put on the server, so its address is well formed but leads to a 404.
    std::string missing = media.files.DownloadUrl("image/jpeg/QX-none");
    DownFileWithUrl("u2", 1, 1, missing.c_str(), Listener());
    EXPECT_EQ(Result().rfind("404 ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(CacheDir("u2", "image") + "image_jpeg_QX-none"));
}

// A downloaded file appears in the cache whole, by a rename of a file written
// beside it: a reader never finds it half written under its name.
TEST_F(MediaEndToEndTest, DownloadedFileAppearsWholeByARename) {
    std::string file = Jpeg(9000);
    media.files.Put("image/jpeg/QX-whole", file);
    const std::string dir = CacheDir("u2", "image");
    // The folder must exist before it can be watched, and the watch must be in place before the
    // download starts, or early events would be lost. The trailing slash is cut off for this call.
    ASSERT_TRUE(qx::MakePrivateFolder(dir.substr(0, dir.size() - 1))); // as the client makes it
    // Non-blocking, so that the read loop ends once the queue is empty instead of waiting for
    // further events.
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);
    std::string url = media.files.DownloadUrl("image/jpeg/QX-whole");
    DownFileWithUrl("u2", 1, 1, url.c_str(), Listener());
    EXPECT_EQ(Result(), "0 " + dir + "image_jpeg_QX-whole");
    std::vector<uint32_t> seen;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        // One read can return several events of different sizes: a fixed header followed by len
        // bytes of name. The step must add both, or the next header would be read from the middle
        // of a name.
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            // Events for other names, such as the file written beside the final one, are passed
            // over. The name may be padded with zeros, and building a string from it stops at the
            // first.
            if (event->len > 0 && std::string(event->name) == "image_jpeg_QX-whole")
                seen.push_back(event->mask & (IN_CREATE | IN_MODIFY | IN_MOVED_TO));
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    // One move into place and nothing else: a create or modify event under the final name would
    // mean that a reader could have opened it unfinished.
    EXPECT_EQ(seen, std::vector<uint32_t>{IN_MOVED_TO});
    EXPECT_EQ(ReadWholeFile(dir + "image_jpeg_QX-whole"), file);
}

// A download whose transfer thread cannot start is answered once with 3001, and
// the command that asked for it is not touched after it was freed (the address
// sanitizer would stop the test).
TEST_F(MediaEndToEndTest, DownloadWhoseThreadCannotStartFailsOnce) {
    media.files.Put("image/jpeg/QX-nothread", Jpeg(100));
    std::string url = media.files.DownloadUrl("image/jpeg/QX-nothread");
    updown::SetThreadStartsRefused(true);
    DownFileWithUrl("u2", 1, 1, url.c_str(), Listener());
    std::string result = Result();
    // The switch is turned back before the checks. Result has no fatal assertion that could return
    // early, so later tests do not inherit the refusal.
    updown::SetThreadStartsRefused(false);
    EXPECT_EQ(result, "3001 could not create thread");
    EXPECT_FALSE(std::filesystem::exists(CacheDir("u2", "image") + "image_jpeg_QX-nothread"));
}

TEST_F(MediaEndToEndTest, BadArgumentsAndUnsafeIdsAreRefusedOnce) {
    std::string image = Jpeg(100);
    // Five refusals follow: a null target, a length of zero, type 4 for an upload, a null address,
    // and type 0 for a download. Each must still answer its listener, which would otherwise not be
    // freed.
    SendFileWithUrl(nullptr, 1, 1, image.data(), 100, Listener());
    EXPECT_EQ(Result(), "10002 Parameter error!");
    SendFileWithUrl("u2", 1, 1, image.data(), 0, Listener());
    EXPECT_EQ(Result(), "10002 Parameter error!");
    SendFileWithUrl("u2", 1, 4, image.data(), 100, Listener());
    EXPECT_EQ(Result(), "10002 Parameter error!");
    DownFileWithUrl("u2", 1, 1, nullptr, Listener());
    EXPECT_EQ(Result(), "10002 Parameter error!");
    DownFileWithUrl("u2", 1, 0, "http://127.0.0.1:1/x", Listener());
    EXPECT_EQ(Result(), "10002 Parameter error!");

    // A target id that would climb out of the cache: the upload still reports
    // its address and nothing is written outside; a download reports "ok".
    SendFileWithUrl("../../escape", 1, 1, image.data(), 100, Listener());
    EXPECT_EQ(Result().rfind("0 http://", 0), 0u);
    media.files.Put("k", image);
    std::string url = media.files.DownloadUrl("k");
    DownFileWithUrl("../../escape", 1, 1, url.c_str(), Listener());
    EXPECT_EQ(Result(), "0 ok");
    EXPECT_FALSE(std::filesystem::exists(root + "/escape"));
    // Two steps up from root/me/Cache/private lead to root/me, so this is where an unchecked
    // target id would have put its folder.
    EXPECT_FALSE(std::filesystem::exists(root + "/me/escape"));
}

TEST(MediaPaths, CacheAndKeyRules) {
    // A folder of this run's own: test programs of another tree may run beside it.
    std::string folder = std::filesystem::temp_directory_path() / "kuvo-media-paths-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer, and root is
    // copied only after the call.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string root = folder;
    EXPECT_EQ(MediaCachePath(root, "u1", 1, "u2", 1, "image/jpeg/QX-1"),
              root + "/u1/Cache/private/u2/image/image_jpeg_QX-1");
    // Asking for a path also creates its folders, so the caller can write the file straight away.
    EXPECT_TRUE(std::filesystem::is_directory(root + "/u1/Cache/private/u2/image"));
    // A slash in the target becomes an underscore, so the id stays one folder name. Two dots are
    // refused with an empty path, whether as user, inside a target such as "x..y", or as the key.
    EXPECT_EQ(MediaCachePath(root, "u1", 1, "a/b", 1, "k"), root + "/u1/Cache/private/a_b/image/k");
    EXPECT_EQ(MediaCachePath(root, "..", 1, "u2", 1, "k"), "");
    EXPECT_EQ(MediaCachePath(root, "u1", 1, "x..y", 1, "k"), "");
    EXPECT_EQ(MediaCachePath(root, "u1", 1, "u2", 1, ".."), "");
    // An empty path is also the answer when the folder cannot be created, as here below /proc.
    EXPECT_EQ(MediaCachePath("/proc/no-such/dir", "u1", 1, "u2", 1, "k"), "");
    std::filesystem::remove_all(root);

    // For a full address the query is dropped, the part after the last slash is taken, and only
    // then is %2F decoded. Decoding first would cut "abc/def" down to "def". Text without a scheme
    // loses its query but keeps its escapes.
    EXPECT_EQ(FileKeyOfUrl("http://h/p/abc%2Fdef?e=1"), "abc/def");
    EXPECT_EQ(FileKeyOfUrl("abc%2Fdef?e=1"), "abc%2Fdef");
    EXPECT_EQ(FileKeyOfUrl("http://h/k"), "k");
}

} // namespace
