// The end of a program while large pictures decode in the background, as when the window
// closes at that moment, against the end of the same program with nothing running: the time
// from the moment the program starts to end (main's end sequence, as the client's) to the
// moment the process is gone. The decodes stop at their next step, so the end takes hardly
// longer; an end that waits for the decode under way takes most of a decode more. The figure
// held is what the decodes add to the end, against one decode of the picture in the same run.
// Each end is a child process of its own, the two kinds taken in turn; the figures are their
// medians.
//
//   exit_bench            the figures
//   exit_bench child ...  one end (what the bench starts)
#include "../BenchFigures.h"
#include "Dispatch.h"
#include "HttpTransport.h"
#include "ImageLoader.h"
#include "LargePhotos.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRounds = 9;

double secondsNow() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return double(at.tv_sec) + double(at.tv_nsec) / 1e9;
}

// The child: decodes the picture at `picturePath` over and over in the background when there
// is one, a tenth of a second into the first decode writes the moment to `stampPath`, and ends
// as the client's main ends.
int endOnce(int argc, char** argv, const char* picturePath, const char* stampPath) {
    platform::configureEventLoop();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    static std::atomic<bool> begun{false};
    QFile picture(QString::fromLocal8Bit(picturePath));
    if (picture.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = picture.readAll();
        platform::BackgroundQueue::async([bytes] {
            begun = true;
            for (int i = 0; i < 24; ++i) {
                QImage image = platform::ImageLoader::decode(bytes);
                platform::MainQueue::async([image] {
                    const QPixmap pixmap = QPixmap::fromImage(image);
                    Q_UNUSED(pixmap);
                });
            }
        });
        for (int i = 0; i < 2000 && !begun; ++i)
            QThread::msleep(5);
        if (!begun)
            return 3;
        QThread::msleep(100);
    }
    FILE* stamp = std::fopen(stampPath, "w");
    if (!stamp)
        return 4;
    std::fprintf(stamp, "%.6f\n", secondsNow());
    std::fclose(stamp);
    platform::HttpTransport::shutDown();
    platform::BackgroundQueue::shutDown();
    platform::MainQueue::discardPending();
    return 0;
}

// Starts a child that ends once, and answers the seconds from its stamp to its exit; -1 when it
// failed.
double timeAnEnd(const std::string& picture, const std::string& stamp) {
    std::remove(stamp.c_str());
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const char* argv[] = {"/proc/self/exe", "child", picture.c_str(), stamp.c_str(), nullptr};
        execv("/proc/self/exe", const_cast<char**>(argv));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    const double exited = secondsNow();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    FILE* file = std::fopen(stamp.c_str(), "r");
    double stamped = 0;
    const bool read = file && std::fscanf(file, "%lf", &stamped) == 1;
    if (file)
        std::fclose(file);
    return read ? exited - stamped : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "child")
        return endOnce(1, argv, argv[2], argv[3]);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        bench::failed("no temporary folder");
        return bench::status();
    }
    // As large as a picture may be, a progressive JPEG decoded at its size: a decode that is
    // read whole before its first row comes out.
    const std::string picture = folder.filePath("large.jpg").toStdString();
    const std::string nothing = folder.filePath("none").toStdString();
    const std::string stamp = folder.filePath("ended").toStdString();
    std::vector<double> decodes;
    {
        int argc0 = 1;
        QCoreApplication app(argc0, argv);
        QFile file(QString::fromStdString(picture));
        const QByteArray bytes = kuvotest::photoJpeg(kuvotest::detailedPhoto());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            bench::failed("the picture could not be written");
            return bench::status();
        }
        for (int i = 0; i < 3; ++i) {
            const double began = secondsNow();
            if (platform::ImageLoader::decode(bytes).isNull()) {
                bench::failed("the picture did not decode");
                return bench::status();
            }
            decodes.push_back(secondsNow() - began);
        }
    }
    std::vector<double> idle, decoding;
    for (int round = 0; round < kRounds; ++round) {
        const double quiet = timeAnEnd(nothing, stamp);
        const double busy = timeAnEnd(picture, stamp);
        if (quiet < 0 || busy < 0) {
            bench::failed("an end failed");
            return bench::status();
        }
        idle.push_back(quiet);
        decoding.push_back(busy);
    }
    const double idleEnd = median(idle), decodingEnd = median(decoding), decode = median(decodes);
    bench::figure("decode_ms", decode * 1000, "-", 1);
    bench::figure("idle_end_ms", idleEnd * 1000, "-", 1);
    bench::figure("decoding_end_ms", decodingEnd * 1000, "-", 1);
    bench::figure("decoding_end_vs_idle_end", decodingEnd / idleEnd, "info");
    bench::figure("end_added_by_decodes_vs_decode", (decodingEnd - idleEnd) / decode, "<=0.2", 3);
    return bench::status();
}
