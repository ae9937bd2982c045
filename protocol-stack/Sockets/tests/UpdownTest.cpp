// The media transfers against the testbed's file server: the upload's bytes and
// progress, the download's progress, resume and every failure, each final
// result reported exactly once.
#include "Updown.h"

#include "FileServer.h"
#include "LoopbackSockets.h"
#include "QxEnv.h"
#include "lookup/NavLookup.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One final report as handed to Error, which carries success as well as failure: code 0 comes with
// "success" for an upload and "ok" for a download.
struct Result {
    int code;
    std::string text;
};

// Stands in for the caller of a transfer. The callbacks may run on the transfer's thread while the
// test thread reads, so one lock guards the three lists, and the getters return copies. A test has
// to call Wait before its recorder goes out of scope, because the transfer reports through a plain
// pointer to it.
class TransferRecorder : public IUpdownCallback {
public:
    void OnProgress(int percent) override {
        std::lock_guard<std::mutex> g(lock_);
        progress_.push_back(percent);
    }
    void Error(int code, const char* text) override {
        std::lock_guard<std::mutex> g(lock_);
        // A null text is stored as an empty string, because building a std::string from null is
        // undefined.
        results_.push_back({code, text ? text : ""});
        // Notified with the lock still held: Wait needs that lock to return, so a test cannot
        // destroy the recorder on its stack while notify_all is running.
        done_.notify_all();
    }
    void OnData(unsigned length, const char* data) override {
        std::lock_guard<std::mutex> g(lock_);
        // Built from pointer and length, since the test data contains zero bytes and would be cut
        // short if read as a C string.
        data_.push_back(std::string(data, length));
    }
    // Waits for the final result, then a little for a second one that must not come.
    Result Wait() {
        std::unique_lock<std::mutex> g(lock_);
        // The wait releases the lock, so callbacks can get in. The 20 seconds only bound a failing
        // case; they must stay well above the transfer time-out that SetUp sets, or a slow but
        // correct failure would count as no result.
        done_.wait_for(g, std::chrono::seconds(20), [&] { return !results_.empty(); });
        // This wait normally runs its full 50 ms, as its condition holds only when a second result
        // arrives. Every passing call to Wait therefore costs that long.
        done_.wait_for(g, std::chrono::milliseconds(50), [&] { return results_.size() > 1; });
        EXPECT_EQ(results_.size(), 1u) << "the final result must come exactly once";
        // With no result the check above has already failed the test. The made-up code -999 then
        // keeps the caller's comparisons failing too, instead of reading an empty vector.
        return results_.empty() ? Result{-999, "none"} : results_[0];
    }
    std::vector<int> Progress() {
        std::lock_guard<std::mutex> g(lock_);
        return progress_;
    }
    std::vector<std::string> Data() {
        std::lock_guard<std::mutex> g(lock_);
        return data_;
    }

private:
    std::mutex lock_;
    std::condition_variable done_;
    std::vector<int> progress_;
    std::vector<Result> results_;
    std::vector<std::string> data_;
};

// Fills a buffer with bytes that repeat only after 251 positions: 7, 138, 18 and so on. The cut
// points used here, such as 1000 and 3000, are not multiples of 251, so a piece that is lost,
// doubled or joined at the wrong offset changes the content and not just the length.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        s[i] = char((i * 131 + 7) % 251);
    }
    return s;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A missing file reads as an empty string, which lets a test poll for a file that has not been
// written yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test its own file server and its own resume directory, and points the process-wide
// transfer and lookup settings at them. Those settings outlive a test, so whatever SetUp or a test
// body changes has to be put back in TearDown.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path() / "kuvo-updown-XXXXXX";
        // mkdtemp replaces the six X characters inside the string's own buffer, so the string must
        // be writable and is taken by value here.
        dir_ = mkdtemp(pattern.data());
        updown::SetResumeDirectory(dir_);
        // Short enough that the silent server's cases end soon, long enough that a loaded
        // machine does not starve the in-process file server past it.
        updown::SetTransferTimeoutMs(2000);
        updown::ResetRemembered();
        // The reset comes before the parse below; the other way round it would wipe the upload
        // server that the parse has just stored.
        ResetNavState();
        // The lookup names the upload server as it would in the field.
        std::string host;
        int port = 0;
        // Only the uploadServer entry matters to the transfers. The host and port handed back
        // belong to the parse's signature and are not used afterwards.
        ASSERT_EQ(ParseNavXml("<navi><server>127.0.0.1:1</server><uploadServer>" +
                                  files_.HostPort() + "</uploadServer></navi>",
                              &host, &port),
                  0);
    }
    void TearDown() override {
        updown::SetResumeDirectory("");
        updown::SetTransferTimeoutMs(0);
        // Undoes the failing resolver that the unresolvable upload case installs, so that later
        // tests resolve names normally.
        qx::SetResolver(nullptr);
        ResetNavState();
        std::string cmd = "rm -rf " + dir_;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Builds the path where the transfer code keeps the partial body of a key. The name is derived
    // from the whole address, query included, so this works only while DownloadUrl gives the same
    // address for the same key within a test.
    std::string ResumeFile(const std::string& key) {
        return dir_ + "/" + updown::ResumeName(files_.DownloadUrl(key)) + ".tmp";
    }

    testbed::FileServer files_;
    std::string dir_;
};

const char* kKey = "image/jpeg/QX-2026-12-12_7_1765500000";

TEST_F(TransferTest, UploadSendsTheMultipartBytesAndReportsProgressPerPiece) {
    std::string token = files_.IssueToken();
    // Sized so that the whole request is 10593 bytes: pieces 4096, 4096, 2401.
    std::string empty =
        updown::BuildUploadRequest("127.0.0.1", files_.Port(), token, kKey, "image/jpeg", "", 0);
    // A first guess that ignores one effect: the empty request states a shorter Content-Length
    // than the full one, so the header grows along with the data.
    size_t size = 10593 - empty.size();
    // The Content-Length grows by digits with the data; settle it.
    std::string data;
    // Each pass builds the request and takes its excess off the size. If the length field grows
    // from three digits to five, the first pass is 2 bytes over, the second fits and the third
    // changes nothing. The data kept is that of the last pass, so the size must have settled
    // before it; the assertion below checks this. An undershoot works too, since the unsigned
    // subtraction wraps and adds the difference back.
    for (int i = 0; i < 3; ++i) {
        data = Pattern(size);
        std::string full = updown::BuildUploadRequest("127.0.0.1", files_.Port(), token, kKey,
                                                      "image/jpeg", data.data(), data.size());
        size -= full.size() - 10593;
    }
    std::string expected = updown::BuildUploadRequest("127.0.0.1", files_.Port(), token, kKey,
                                                      "image/jpeg", data.data(), data.size());
    ASSERT_EQ(expected.size(), 10593u);

    TransferRecorder r;
    UploadFile(token.c_str(), kKey, data.data(), int64_t(data.size()), "image/jpeg", &r);
    Result result = r.Wait();
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.text, "success");
    // 1 and 2 come before any piece is counted. The pieces then end at 4096, 8192 and 10593 bytes,
    // or 38.7, 77.3 and 100 percent of the request, reported as 39, 77 and 100. Another piece size
    // or another request length changes this list.
    EXPECT_EQ(r.Progress(), (std::vector<int>{1, 2, 39, 77, 100}));
    ASSERT_EQ(files_.Requests().size(), 1u);
    // Compares the whole request byte for byte, so a header that is added, dropped or moved fails
    // here even if the server still accepts the upload.
    EXPECT_EQ(files_.Requests()[0], expected);
    EXPECT_EQ(files_.Get(kKey), data);
}

TEST(UploadLayout, RequestHeadPreambleAndClosingAreExact) {
    std::string request =
        updown::BuildUploadRequest("upload.qexon.com", 80, "T0K", "a/b", "audio/amr", "xyz", 3);
    // The boundary itself starts with two dashes. The multipart format puts two more in front of
    // each delimiter, so those lines start with four, while the Content-Type header shows the
    // boundary with its own two.
    const std::string b = "--TPHT4146T0L400U2468SS88M7L31SYTOAB4";
    std::string preamble =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nT0K\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\na/b\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"a/b\"\r\nContent-Type: audio/amr\r\n\r\n";
    std::string closing = "\r\n--" + b + "--";
    // Two bytes of line break, two dashes, the 37 characters of the boundary and two final dashes
    // make 43. No line break follows, and one added there would make the Content-Length below
    // wrong.
    ASSERT_EQ(closing.size(), 43u);
    // The Content-Length covers the body alone: preamble, the 3 data bytes and the 43 closing
    // bytes. The Host header names the port even when it is 80.
    std::string expected = "POST / HTTP/1.1\r\nHost: upload.qexon.com:80\r\nContent-Type: "
                           "multipart/form-data; boundary=" +
                           b + "\r\nContent-Length: " + std::to_string(preamble.size() + 3 + 43) +
                           "\r\n\r\n" + preamble + "xyz" + closing;
    EXPECT_EQ(request, expected);
}

// One row of the failure table. Without a script the server behaves normally, an empty text means
// that some text must come but its wording is left open, and progress is the exact list expected.
struct UploadFailureCase {
    const char* name;
    int64_t size;
    std::optional<testbed::FileFailure> script;
    bool validToken;
    bool unresolvable;
    bool refused;
    int code;
    std::string text;
    std::vector<int> progress;
};

class UploadFailureTest : public TransferTest,
                          public ::testing::WithParamInterface<UploadFailureCase> {};

TEST_P(UploadFailureTest, ReportsItsCodeAndTextOnce) {
    const UploadFailureCase& c = GetParam();
    std::string token = c.validToken ? files_.IssueToken() : "forged";
    if (c.script) {
        files_.Script({*c.script, 0});
    }
    if (c.unresolvable) {
        std::string host;
        int port = 0;
        // Parsing a second time replaces the upload server that SetUp had named, so this must come
        // after SetUp and before the upload starts.
        ParseNavXml("<navi><server>127.0.0.1:1</server><uploadServer>nowhere.invalid:8080"
                    "</uploadServer></navi>",
                    &host, &port);
        // Fails the lookup inside the process, so the case does not depend on the machine's DNS
        // and ends without a network delay.
        qx::SetResolver([](const std::string&, in_addr*) {
            errno = EHOSTUNREACH;
            return false;
        });
    }
    // A closed port could become some other test's listener meanwhile.
    const testbed::RefusingPort refusing;
    // The port object is declared outside this block so that it lives until the transfer has
    // ended. Moved inside, it would be gone before the upload connects.
    if (c.refused) {
        ASSERT_NE(refusing.Port(), 0);
        std::string host;
        int port = 0;
        ParseNavXml("<navi><server>127.0.0.1:1</server><uploadServer>127.0.0.1:" +
                        std::to_string(refusing.Port()) + "</uploadServer></navi>",
                    &host, &port);
    }
    // For the case of size 0 the data pointer is still not null, so it is the size that is refused
    // there and not a missing buffer.
    std::string data = Pattern(size_t(c.size));
    TransferRecorder r;
    UploadFile(token.c_str(), kKey, data.data(), c.size, "image/jpeg", &r);
    Result result = r.Wait();
    EXPECT_EQ(result.code, c.code);
    if (!c.text.empty()) {
        EXPECT_EQ(result.text, c.text);
    } else {
        EXPECT_FALSE(result.text.empty());
    }
    EXPECT_EQ(r.Progress(), c.progress);
    EXPECT_FALSE(files_.Get(kKey).has_value()) << "nothing is kept on a failed upload";
}

// The three flags in a row are validToken, unresolvable and refused. Cases that reach the server
// show progress 1 and 2, and those that fail earlier show none. 100 is absent from every row, so
// it may only be reported for an upload that succeeds. The refused connection's text names a fixed
// host, not the loopback address that was tried. The last argument turns the names into test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadFailureTest,
    ::testing::Values(
        UploadFailureCase{"ZeroBytes", 0, {}, true, false, false, 4001, "data size is 0", {}},
        UploadFailureCase{
            "Unauthorized", 100, {}, false, false, false, 401, "Unauthorized", {1, 2}},
        UploadFailureCase{"ServerError",
                          100,
                          testbed::FileFailure::ServerError,
                          true,
                          false,
                          false,
                          500,
                          "Internal Server Error",
                          {1, 2}},
        UploadFailureCase{"Silence",
                          100,
                          testbed::FileFailure::Silence,
                          true,
                          false,
                          false,
                          3001,
                          "recv data error.",
                          {1, 2}},
        UploadFailureCase{"HeaderAbove64KiB",
                          100,
                          testbed::FileFailure::HugeHeader,
                          true,
                          false,
                          false,
                          3001,
                          "recv data error.",
                          {1, 2}},
        UploadFailureCase{"Unresolvable", 100, {}, true, true, false, 3001, "", {}},
        UploadFailureCase{"ConnectRefused",
                          100,
                          {},
                          true,
                          false,
                          true,
                          3001,
                          "can not connect to upload.qexon.com",
                          {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, DownloadReportsProgressTwiceAt100AndTheWholeBodyOnce) {
    std::string file = Pattern(20000);
    files_.Put(kKey, file);
    TransferRecorder r;
    std::string url = files_.DownloadUrl(kKey);
    DownloadFile(url.c_str(), &r);
    Result result = r.Wait();
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.text, "ok");
    // The body has to arrive in one OnData call; handing it over in pieces would break this even
    // if the bytes were right.
    ASSERT_EQ(r.Data().size(), 1u);
    EXPECT_EQ(r.Data()[0], file);
    std::vector<int> p = r.Progress();
    // How many reports come in between depends on how the socket splits the 20000 bytes, so only
    // the two at each end and the rising order are fixed. The order check allows equal neighbours,
    // which the two closing 100s need.
    ASSERT_GE(p.size(), 4u);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[p.size() - 1], 100);
    EXPECT_EQ(p[p.size() - 2], 100);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    ASSERT_EQ(files_.Requests().size(), 1u);
    std::string path = url.substr(url.find('/', 7));
    EXPECT_EQ(
        files_.Requests()[0],
        "GET " + path +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"
            "\r\nUser-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_9_3) AppleWebKit/537.36 "
            "(KHTML, like Gecko) Chrome/35.0.1916.153 Safari/537.36\r\nAccept-Encoding: "
            "gzip,deflate,sdch\r\nAccept-Language: zh-CN,zh;q=0.8\r\n\r\n");
}

TEST_F(TransferTest, CutDownloadLeavesAResumeFileAndTheNextOneAsksForTheRest) {
    std::string file = Pattern(5000);
    files_.Put(kKey, file);
    std::string url = files_.DownloadUrl(kKey);
    // The script covers one request: the first download is cut after 3000 of 5000 bytes, and the
    // second, for which nothing is scripted, is served normally.
    files_.Script({testbed::FileFailure::CutBody, 3000});
    {
        TransferRecorder r;
        DownloadFile(url.c_str(), &r);
        EXPECT_EQ(r.Wait().code, 3001);
        // A partial body is not handed to the caller; it goes to the resume file only.
        EXPECT_TRUE(r.Data().empty());
    }
    // The resume file is written after the final report: wait for it.
    for (int i = 0; i < 200 && ReadFile(ResumeFile(kKey)).size() != 3000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(ReadFile(ResumeFile(kKey)), file.substr(0, 3000));
    TransferRecorder r;
    DownloadFile(url.c_str(), &r);
    Result result = r.Wait();
    EXPECT_EQ(result.code, 0);
    ASSERT_EQ(r.Data().size(), 1u);
    EXPECT_EQ(r.Data()[0], file);
    // The range is the last header, followed by the blank line. It has no end, so it asks for
    // everything from offset 3000, the first byte not yet held.
    EXPECT_NE(files_.Requests().back().find("\r\nRange: bytes=3000-\r\n\r\n"), std::string::npos);
    // Success must remove the partial file, or a later download of the same address would continue
    // from outdated bytes.
    EXPECT_FALSE(Exists(ResumeFile(kKey)));
}

TEST_F(TransferTest, ResumeFromAFileOf1000BytesCompletesWith206) {
    std::string file = Pattern(5000);
    files_.Put(kKey, file);
    {
        // The block closes the stream, and so flushes the 1000 bytes, before the download looks
        // for the file.
        std::ofstream out(ResumeFile(kKey), std::ios::binary);
        out << file.substr(0, 1000);
    }
    TransferRecorder r;
    std::string url = files_.DownloadUrl(kKey);
    DownloadFile(url.c_str(), &r);
    EXPECT_EQ(r.Wait().code, 0);
    ASSERT_EQ(r.Data().size(), 1u);
    EXPECT_EQ(r.Data()[0], file);
    EXPECT_NE(files_.Requests().back().find("Range: bytes=1000-"), std::string::npos);
    EXPECT_FALSE(Exists(ResumeFile(kKey)));
}

TEST_F(TransferTest, A200ToARangeRequestDiscardsTheResumedPrefix) {
    std::string file = Pattern(5000);
    files_.Put(kKey, file);
    {
        std::ofstream out(ResumeFile(kKey), std::ios::binary);
        // Wrong bytes make a mistake visible: a transfer that kept the prefix would return a body
        // starting with Z. A 200 means the whole file follows from offset 0, so nothing held
        // before may stay.
        out << std::string(1000, 'Z'); // bytes that are not the file's
    }
    files_.Script({testbed::FileFailure::IgnoreRange, 0});
    TransferRecorder r;
    std::string url = files_.DownloadUrl(kKey);
    DownloadFile(url.c_str(), &r);
    EXPECT_EQ(r.Wait().code, 0);
    ASSERT_EQ(r.Data().size(), 1u);
    EXPECT_EQ(r.Data()[0], file);
}

// One row of the download failure table. cutAt counts the body bytes sent before a cut and is 0
// where it does not apply. An empty text is not checked at all, unlike in the upload table.
struct DownloadFailureCase {
    const char* name;
    std::optional<testbed::FileFailure> script;
    size_t cutAt;
    bool resumeFirst; // a 1000-byte resume file exists before the download
    bool known;       // the key is on the server
    int code;
    std::string text;
    bool leavesResume;
};

class DownloadFailureTest : public TransferTest,
                            public ::testing::WithParamInterface<DownloadFailureCase> {};

TEST_P(DownloadFailureTest, ReportsItsCodeOnceAndLeavesResumeOnlyWhenUsable) {
    const DownloadFailureCase& c = GetParam();
    std::string file = Pattern(5000);
    if (c.known) {
        files_.Put(kKey, file);
    }
    if (c.script) {
        files_.Script({*c.script, c.cutAt});
    }
    if (c.resumeFirst) {
        std::ofstream out(ResumeFile(kKey), std::ios::binary);
        out << file.substr(0, 1000);
    }
    TransferRecorder r;
    std::string url = files_.DownloadUrl(kKey);
    DownloadFile(url.c_str(), &r);
    Result result = r.Wait();
    EXPECT_EQ(result.code, c.code);
    if (!c.text.empty()) {
        EXPECT_EQ(result.text, c.text);
    }
    EXPECT_TRUE(r.Data().empty());
    // The resume file is settled only after the final report. Several rows expect no file, and
    // absence cannot be polled for, so the test waits a fixed time before it looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Exists(ResumeFile(kKey)), c.leavesResume);
}

// A partial body is kept only if it can be continued. The same cut at 3000 leaves a file when the
// server supports ranges and none when it does not. In RangeStartWrong a 1000-byte file exists
// beforehand and must be gone afterwards, since the reply did not continue where it ended. HTTP
// refusals report the server's own status code, the other failures 3001.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFailureTest,
    ::testing::Values(DownloadFailureCase{"NotFound", {}, 0, false, false, 404, "", false},
                      DownloadFailureCase{"ServerError", testbed::FileFailure::ServerError, 0,
                                          false, true, 500, "", false},
                      DownloadFailureCase{"Silence", testbed::FileFailure::Silence, 0, false, true,
                                          3001, "", false},
                      DownloadFailureCase{"CutWithoutRanges", testbed::FileFailure::CutBodyNoRanges,
                                          3000, false, true, 3001, "", false},
                      DownloadFailureCase{"CutWithRanges", testbed::FileFailure::CutBody, 3000,
                                          false, true, 3001, "", true},
                      DownloadFailureCase{"LengthAboveWhatIsSent",
                                          testbed::FileFailure::LongerLength, 0, false, true, 3001,
                                          "", true},
                      DownloadFailureCase{"RangeStartWrong", testbed::FileFailure::WrongRangeStart,
                                          0, true, true, 3001, "range mismatch", false},
                      DownloadFailureCase{"HeaderAbove64KiB", testbed::FileFailure::HugeHeader, 0,
                                          false, true, 3001, "header too large", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The list covers a scheme other than http, a missing host, a missing path, an empty host before a
// port, a port above 65535, a port with a letter in it, and a path with a ".." step.
TEST_F(TransferTest, AddressesThatCannotBeFetchedFailOnce) {
    for (const char* url :
         {"ftp://127.0.0.1/x", "http://", "http://127.0.0.1", "http://:80/x",
          "http://127.0.0.1:99999/x", "http://127.0.0.1:8x/x", "http://127.0.0.1/a/../b"}) {
        TransferRecorder r;
        DownloadFile(url, &r);
        EXPECT_EQ(r.Wait().code, 3001) << url;
    }
    EXPECT_TRUE(files_.Requests().empty());
}

TEST(HttpResponseReader, BoundsWhatThePeerAnnounces) {
    using Feed = Qexon::CHttpResponse::Feed;
    // Each reply is fed in a single call. feed is the reader's verdict after it, and total the
    // full size it has understood, which is recorded even when the verdict is Bad: one byte over
    // 64 MiB (67108864) still shows as 67108865. For a 206 the total is the number after the
    // slash, so "2-3/4" gives 4 although only 2 bytes follow.
    struct Case {
        const char* name;
        std::string reply;
        std::string prefix;
        bool askedRange;
        Feed feed;
        int64_t total;
    } cases[] = {
        {"NotHttp", "FTP/1.0 200 OK\r\n\r\n", "", false, Feed::Bad, 0},
        {"NoHeaderEndYet", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", "", false, Feed::More, 0},
        {"Above64MiB", "HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n", "", false, Feed::Bad,
         67108865},
        {"Exactly64MiB", "HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n", "", false,
         Feed::More, 67108864},
        {"NegativeLength", "HTTP/1.1 404 X\r\nContent-Length: -200\r\n\r\n", "", false, Feed::More,
         0},
        {"RangeWithoutSlash", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-1\r\n\r\n", "", false,
         Feed::More, 0},
        {"PrefixPastTotal", "HTTP/1.1 206 P\r\nContent-Range: bytes 10-9/10\r\n\r\n",
         std::string(10, 'p'), true, Feed::Bad, 10},
        {"BytesBeyondTotalDropped", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcdef", "", false,
         Feed::Complete, 2},
        {"ResumedPrefixFirst", "HTTP/1.1 206 P\r\nContent-Range: bytes 2-3/4\r\n\r\ncd", "ab", true,
         Feed::Complete, 4},
    };
    for (const Case& c : cases) {
        // An empty prefix is passed as null, meaning a download that resumes nothing.
        Qexon::CHttpResponse response(c.prefix.empty() ? nullptr : &c.prefix, c.askedRange);
        EXPECT_EQ(response.Add(c.reply.data(), c.reply.size()), c.feed) << c.name;
        EXPECT_EQ(response.Total(), c.total) << c.name;
        if (c.feed == Feed::Complete) {
            // Guards the case with six body bytes against an announced length of two: the surplus
            // must not be counted as received.
            EXPECT_LE(response.Received(), response.Total()) << c.name;
        }
    }
    // A refusal announces a length but gets no body buffer: later bytes are dropped.
    Qexon::CHttpResponse refused;
    std::string head = "HTTP/1.1 404 Not Found\r\nContent-Length: 6\r\n\r\nab";
    EXPECT_EQ(refused.Add(head.data(), head.size()), Feed::More);
    EXPECT_EQ(refused.Status(), 404);
    // These four bytes fill the announced length of 6, yet the answer stays More because a
    // refusal's bytes are not counted. A caller has to judge a refusal by Status and cannot wait
    // for Complete.
    EXPECT_EQ(refused.Add("cdef", 4), Feed::More);
    EXPECT_EQ(refused.Received(), 0);

    std::string prefix = "ab";
    Qexon::CHttpResponse whole(&prefix, true);
    std::string reply = "HTTP/1.1 206 P\r\nContent-Range: bytes 2-3/4\r\n\r\ncd";
    ASSERT_EQ(whole.Add(reply.data(), reply.size()), Feed::Complete);
    // The two resumed bytes come first and the two received ones after them, which makes the four
    // of the total.
    EXPECT_EQ(std::string(whole.Body().data(), 4), "abcd");
}

// A transfer whose thread cannot start is refused at once, once, with 3001.
TEST_F(TransferTest, TransferThatCannotStartItsThreadFails3001) {
    // A switch for the whole process. It can be cleared straight after the two calls because the
    // refusal is decided inside them, and it is cleared before the checks so that later tests can
    // start threads again.
    updown::SetThreadStartsRefused(true);
    std::string data = Pattern(100);
    TransferRecorder up, down;
    UploadFile(files_.IssueToken().c_str(), kKey, data.data(), 100, "image/jpeg", &up);
    std::string url = files_.DownloadUrl(kKey);
    DownloadFile(url.c_str(), &down);
    updown::SetThreadStartsRefused(false);
    for (TransferRecorder* r : {&up, &down}) {
        Result result = r->Wait();
        EXPECT_EQ(result.code, 3001);
        EXPECT_EQ(result.text, "could not create thread");
        // Not even the first progress value is reported, as no work has begun.
        EXPECT_TRUE(r->Progress().empty());
    }
    EXPECT_TRUE(files_.Requests().empty());
}

// The work StartThread runs in the tests below: notes its thread, then waits for the test
// to let it go.
struct ThreadWork {
    std::mutex lock;
    std::condition_variable changed;
    // Holds one entry per piece in the order they started; a piece's index here is also its number
    // for release.
    std::vector<std::thread::id> ranOn;
    // How many pieces may finish, counted from the first one started: piece n, counting from 0,
    // goes on once this is above n.
    int released = 0;
    int finished = 0;

    // Takes and returns void pointers because that is the form of function StartThread accepts;
    // self is the ThreadWork, which must outlive each piece started on it.
    static void* Run(void* self) {
        auto* work = static_cast<ThreadWork*>(self);
        std::unique_lock<std::mutex> g(work->lock);
        // Read before the push, so the first piece gets 0 and needs Release(1), and the second
        // gets 1 and needs Release(2).
        const size_t mine = work->ranOn.size();
        work->ranOn.push_back(std::this_thread::get_id());
        work->changed.notify_all();
        // The wait gives up the lock, so other pieces can start meanwhile. After 20 seconds the
        // piece goes on without a release, so a failed test does not leave a thread stuck for
        // good.
        work->changed.wait_for(g, std::chrono::seconds(20),
                               [&] { return work->released > int(mine); });
        ++work->finished;
        // Signalled under the lock, because the test may destroy this object as soon as it sees
        // the last piece finished.
        work->changed.notify_all();
        return nullptr;
    }
    // The condition runs with the lock held, so it may read the fields directly but must not call
    // Release or WaitFor, which would lock again. The result is false if it does not hold within
    // 20 seconds.
    template <typename F> bool WaitFor(F done) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(20), done);
    }
    // Sets the total instead of adding to it: Release(2) after Release(1) lets one more piece go,
    // not two.
    void Release(int count) {
        std::lock_guard<std::mutex> g(lock);
        released = count;
        changed.notify_all();
    }
};

// A piece counts itself finished before its thread goes back to waiting, so a test has to poll for
// the idle state. 4000 rounds of 5 ms give it about 20 seconds.
bool WaitForIdleThreads(int at_least) {
    for (int i = 0; i < 4000 && updown::IdleThreads() < at_least; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return updown::IdleThreads() >= at_least;
}

// A piece of work that comes after another has finished runs on a thread that waited for
// it, instead of on a thread made and ended for it.
TEST(StartThread, WorkAfterWorkRunsOnAThreadThatWaited) {
    ThreadWork work;
    // Given ahead of the start, so the first piece runs straight through.
    work.Release(1);
    ASSERT_TRUE(StartThread(&ThreadWork::Run, &work));
    ASSERT_TRUE(work.WaitFor([&] { return work.finished == 1; }));
    // Without this wait the second piece could start before the first thread is free again, and a
    // new thread would rightly be made for it.
    ASSERT_TRUE(WaitForIdleThreads(1));
    const int made = updown::ThreadsMade();
    ASSERT_TRUE(StartThread(&ThreadWork::Run, &work));
    // The second piece is still held here, as its number is 1 and only one is released. The thread
    // count is thus compared while it runs.
    ASSERT_TRUE(work.WaitFor([&] { return work.ranOn.size() == 2; }));
    EXPECT_EQ(updown::ThreadsMade(), made);
    work.Release(2);
    ASSERT_TRUE(work.WaitFor([&] { return work.finished == 2; }));
}

// Pieces of work that run at the same time each have a thread, however many threads wait
// (a call's end request runs while the call still waits for its reply).
TEST(StartThread, WorkNeverWaitsForOtherWork) {
    ThreadWork work;
    constexpr int kPieces = 7; // more than the threads that are kept
    for (int i = 0; i < kPieces; ++i) {
        ASSERT_TRUE(StartThread(&ThreadWork::Run, &work));
    }
    // Every piece has started while none may finish yet.
    ASSERT_TRUE(work.WaitFor([&] { return work.ranOn.size() == size_t(kPieces); }));
    work.Release(kPieces);
    ASSERT_TRUE(work.WaitFor([&] { return work.finished == kPieces; }));
    std::vector<std::thread::id> threads = work.ranOn;
    std::sort(threads.begin(), threads.end());
    // unique only drops equal neighbours, hence the sort. All seven threads were alive at the same
    // moment, so no id can have been reused and seven different ids mean seven threads.
    EXPECT_EQ(std::unique(threads.begin(), threads.end()) - threads.begin(), kPieces);
}

TEST(DownloadNames, ResumeNamesAreADigestOfTheWholeAddress) {
    const std::string common = "http://127.0.0.1:8080/image%2Fjpeg%2F" + std::string(80, 'n');
    std::string a = updown::ResumeName(common + "A?e=5");
    std::string b = updown::ResumeName(common + "B?e=5");
    std::string query = updown::ResumeName(common + "A?e=6");
    // 32 hexadecimal digits, however long the address is, so the name fits a file system's limit
    // and holds no slash or other character from the address.
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_NE(a, b);
    // The query counts too: the same path with another e value gets its own file.
    EXPECT_NE(a, query);
    EXPECT_EQ(a, updown::ResumeName(common + "A?e=5"));
}

// One status-line reader for both directions: only a three-digit code in its
// place is read, and only 200 (upload) or 200 and 206 (download) succeed.
TEST_F(TransferTest, StatusLinesOtherThanTheAcceptedCodesFail) {
    // The lines cover letters for a code, one digit, letters after the digits, a second space,
    // four digits, a minus sign and no code at all. The last one, 000, has the right shape and
    // must still fail.
    for (const char* line :
         {"HTTP/1.1 abc OK", "HTTP/1.1 0 OK", "HTTP/1.1 200abc OK", "HTTP/1.1  200 OK",
          "HTTP/1.1 2000 OK", "HTTP/1.1 -200 OK", "HTTP/1.1", "HTTP/1.1 000 OK"}) {
        // Scripted anew for each transfer, because one script serves one request.
        files_.Script({testbed::FileFailure::StatusLine, 0, line});
        std::string data = Pattern(100);
        TransferRecorder up;
        UploadFile(files_.IssueToken().c_str(), kKey, data.data(), 100, "image/jpeg", &up);
        Result sent = up.Wait();
        EXPECT_EQ(sent.code, 3001) << line;
        EXPECT_EQ(sent.text, "recv data error.") << line;

        files_.Put(kKey, "abcd");
        files_.Script({testbed::FileFailure::StatusLine, 0, line});
        TransferRecorder down;
        std::string url = files_.DownloadUrl(kKey);
        DownloadFile(url.c_str(), &down);
        Result got = down.Wait();
        EXPECT_EQ(got.code, 3001) << line;
        EXPECT_FALSE(got.text.empty()) << line;
        EXPECT_TRUE(down.Data().empty()) << line;
    }
    // A readable code other than the accepted ones is the failure itself.
    files_.Script({testbed::FileFailure::StatusLine, 0, "HTTP/1.1 201 Created"});
    std::string data = Pattern(100);
    TransferRecorder up;
    UploadFile(files_.IssueToken().c_str(), kKey, data.data(), 100, "image/jpeg", &up);
    Result sent = up.Wait();
    EXPECT_EQ(sent.code, 201);
    EXPECT_EQ(sent.text, "Created");
    files_.Script({testbed::FileFailure::StatusLine, 0, "HTTP/1.1 204 No Content"});
    TransferRecorder down;
    std::string url = files_.DownloadUrl(kKey);
    DownloadFile(url.c_str(), &down);
    EXPECT_EQ(down.Wait().code, 204);
}

// Two addresses that share far more than a file name's worth of characters
// keep resume files of their own: the second download never continues the
// first one's bytes.
TEST_F(TransferTest, ResumeFilesOfSimilarAddressesAreKeptApart) {
    const std::string common = "image/jpeg/" + std::string(80, 'n');
    const std::string first = Pattern(5000);
    std::string second = first;
    // Reversed, the second file has the same length but other content, so a mix-up shows in the
    // bytes and would not show in the size.
    std::reverse(second.begin(), second.end());
    files_.Put(common + "A", first);
    files_.Put(common + "B", second);
    files_.Script({testbed::FileFailure::CutBody, 3000});
    TransferRecorder cut;
    std::string urlA = files_.DownloadUrl(common + "A");
    DownloadFile(urlA.c_str(), &cut);
    EXPECT_EQ(cut.Wait().code, 3001);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(Exists(dir_ + "/" + updown::ResumeName(urlA) + ".tmp"));

    TransferRecorder other;
    std::string urlB = files_.DownloadUrl(common + "B");
    DownloadFile(urlB.c_str(), &other);
    EXPECT_EQ(other.Wait().code, 0);
    EXPECT_EQ(other.Data(), std::vector<std::string>{second});
    // Without a Range header the second download began at offset 0 and did not pick up the 3000
    // bytes kept for the first address.
    EXPECT_EQ(files_.Requests().back().find("Range:"), std::string::npos);
}

// The end of messaging comes while a download waits on a server that never answers, and
// an upload on one that never answers either, each with the field's time-out: both fail at
// once, each heard once, the end waits for no time-out, the threads kept for later work end
// too, and nothing starts after it (a transfer then fails inside its call).
TEST_F(TransferTest, TheEndCutsTransfersWaitingOnASilentServerAndStartsNoMore) {
    // A failed ASSERT leaves the test at once, so the resuming sits in a destructor; a plain call
    // at the end would be skipped and transfers would stay ended for the tests that follow.
    struct TakenUpAgain {
        ~TakenUpAgain() { updown::ResumeTransfers(); } // for the next tests
    } takenUpAgain;
    // Replaces the 2 seconds from SetUp. With those, the transfers could fail by their own
    // time-out and the test would pass without the end having cut anything.
    updown::SetTransferTimeoutMs(60000);
    files_.Put(kKey, Pattern(5000));
    // Scripted twice, once for the download and once for the upload.
    files_.Script({testbed::FileFailure::Silence});
    files_.Script({testbed::FileFailure::Silence});
    TransferRecorder down, up;
    const std::string url = files_.DownloadUrl(kKey);
    DownloadFile(url.c_str(), &down);
    const std::string data = Pattern(100);
    UploadFile(files_.IssueToken().c_str(), kKey, data.data(), int64_t(data.size()), "image/jpeg",
               &up);
    // Both requests must have reached the server before the end is called, so that it meets
    // transfers that are waiting for a reply and not ones still connecting.
    const auto asked = [&] { return files_.Requests().size() == 2; };
    for (int i = 0; i < 2000 && !asked(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(asked());
    // Well within the transfers' time-out, generous for a loaded machine.
    EXPECT_TRUE(updown::EndTransfers(20000));
    EXPECT_NE(down.Wait().code, 0);
    EXPECT_NE(up.Wait().code, 0);
    // Checked without polling: the kept threads must already be gone when EndTransfers returns.
    EXPECT_EQ(updown::IdleThreads(), 0);

    TransferRecorder late;
    const int made = updown::ThreadsMade();
    DownloadFile(url.c_str(), &late);
    EXPECT_EQ(late.Wait().code, 3001);
    // An unchanged count shows that the late download failed without a thread being made for it.
    EXPECT_EQ(updown::ThreadsMade(), made);
}

} // namespace
