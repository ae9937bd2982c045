// PNGs decoded at the sizes the screens show them, through the image loader, against Qt's own
// scaled read of the same bytes at the same size (QImageReader with setScaledSize), in the same
// run: the process's CPU, the least of a few rounds of each, summed over the sizes.
// Qt shrinks 8-bit colour as it reads, row by row; those kinds (colour, colour with alpha, grey
// with alpha) are held to the loader costing no more than Qt's read. Grey, palette and 16-bit
// pictures Qt reads whole before shrinking: their figures are for information, as are the peak
// memory of each decode and the cases of the loader's first fault.
//
// The pictures: a camera's largest (6000 x 4000) of smooth graphics, a few hundred kilobytes,
// and a photo of 3264 x 2448 with grain, a few megabytes, each in every kind.
//
// And first, PNGs whose chunks claim 1.5 GB, or carry a chunk of a kind nothing shows
// (QxPngFixtures.h), read by the image loader and by the client library's picture read, against
// as many reads of a plain one-pixel PNG: a chunk costs the read what its bytes do, not what it
// claims.
#include "../BenchFigures.h"
#include "HostilePictures.h"
#include "ImageLoader.h"
#include "PngKinds.h"
#include "QXUtilities.h"
#include "QxPngFixtures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <algorithm>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 3;

// The screens' sizes in device pixels, smallest first: the lists' and chats' portraits and
// icons, a post's picture, a card, the call screen's portrait, the photo page and the same on a
// screen of twice the pixels.
const std::vector<QSize> kShownSizes = {{36, 36},  {40, 40},   {42, 42},   {44, 44},   {45, 45},
                                        {50, 50},  {52, 52},   {57, 57},   {64, 64},   {80, 80},
                                        {104, 76}, {115, 115}, {200, 200}, {390, 208}, {780, 416}};

// Qt's scaled read of the bytes at the size the loader decodes them at.
QImage qtScaledRead(const QByteArray& bytes, const QSize& size) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setScaledSize(size);
    return reader.read();
}

struct Cost {
    double cpu = 0; // seconds of the process's CPU
    qint64 grown = 0;
    bool made = false;
};

// The process's CPU, so that work Qt hands to its pool's threads (its smooth scaling of a
// large picture) counts too.
template <typename Decode> Cost timed(Decode decode) {
    const double before = kuvotest::threadCpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const QImage image = decode();
    return {kuvotest::threadCpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - before, 0, !image.isNull()};
}

// The peak growth of the process while it decodes (its CPU then counts the watching thread's).
template <typename Decode> Cost measured(Decode decode) {
    kuvotest::PeakMemory peak;
    Cost cost = timed(decode);
    cost.grown = peak.grown();
    return cost;
}

struct Picture {
    std::string name;
    QSize size;
    QByteArray bytes;
};

// The smooth graphics: bands of colour across the picture, rows that repeat.
Picture graphics(const kuvotest::PngKind& kind, QSize size) {
    std::vector<QRgb> colours;
    for (int i = 0; i < 256; ++i)
        colours.push_back(qRgba(i, 255 - i, (i * 3) & 255, 128 + i / 2));
    return {std::string(kind.name) + "_graphics_" + std::to_string(size.width()) + "x" +
                std::to_string(size.height()),
            size, kuvotest::pngOf(size, kind, colours, [&](int x, int y) {
                return (x * 256 / size.width() + (y / 64) * 16) & 255;
            })};
}

// The photo: gradients under a fine grain, as a camera's noise packs.
Picture photo(const kuvotest::PngKind& kind, QSize size) {
    std::vector<QRgb> colours;
    for (int i = 0; i < 256; ++i)
        colours.push_back(qRgba(i, (i * 5 / 4) & 255, 255 - i, 160 + i / 4));
    quint32 grain = 1;
    return {std::string(kind.name) + "_photo_" + std::to_string(size.width()) + "x" +
                std::to_string(size.height()),
            size,
            kuvotest::pngOf(
                size, kind, colours,
                [&](int x, int y) {
                    grain = grain * 1664525u + 1013904223u;
                    return ((x + y) / 24 + int(grain >> 30)) & 255;
                },
                6)};
}

// The least CPU, of a few rounds, of reading every picture `repeats` times.
template <typename Read>
double claimsCpu(const std::vector<qxtest::Bytes>& pictures, int repeats, Read read) {
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const double before = kuvotest::threadCpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        for (int i = 0; i < repeats; ++i)
            for (const qxtest::Bytes& picture : pictures)
                read(picture);
        best = std::min(best, kuvotest::threadCpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - before);
    }
    return best;
}

// The table of claiming and whole pictures through each reader, against the plain picture read
// as many times; false when a reader showed what it should not, or refused what it should show.
bool benchClaims() {
    const std::vector<qxtest::ClaimingPng> table = qxtest::ClaimingPngs();
    std::vector<qxtest::Bytes> pictures;
    for (const qxtest::ClaimingPng& picture : table)
        pictures.push_back(picture.bytes);
    const std::vector<qxtest::Bytes> plain(pictures.size(), qxtest::OnePixelPng());
    const auto loader = [](const qxtest::Bytes& bytes) {
        return !platform::ImageLoader::decode(
                    QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                            qsizetype(bytes.size())),
                    QSize(52, 52))
                    .isNull();
    };
    const auto client = [](const qxtest::Bytes& bytes) {
        return QXUtilities::imageWithData(bytes).has_value();
    };
    for (const qxtest::ClaimingPng& picture : table)
        if (loader(picture.bytes) != picture.whole || client(picture.bytes) != picture.whole) {
            bench::failed(picture.what + (picture.whole ? " was not shown" : " was shown"));
            return false;
        }
    constexpr int kRepeats = 50;
    const struct Reader {
        const char* name;
        std::function<bool(const qxtest::Bytes&)> read;
    } readers[] = {{"loader", loader}, {"client", client}};
    for (const Reader& reader : readers) {
        const double claims = claimsCpu(pictures, kRepeats, reader.read);
        const double base = claimsCpu(plain, kRepeats, reader.read);
        bench::figure(std::string("png_claims_vs_plain_") + reader.name, claims / base, "<=1.5", 3);
        // A picture carrying 10 MB of text, against the plain one, for information.
        const std::vector<qxtest::Bytes> text = {qxtest::TextCarryingPng()};
        const double texts = claimsCpu(text, 1, reader.read);
        const double one = claimsCpu({qxtest::OnePixelPng()}, 1, reader.read);
        bench::figure(std::string("png_10mb_text_vs_plain_") + reader.name, texts / one, "info", 1);
        bench::figure(std::string("png_10mb_text_") + reader.name + "_ms", texts * 1000, "-", 2);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!benchClaims())
        return bench::status();
    const kuvotest::PngKind colour{"colour", PNG_COLOR_TYPE_RGB, 8, false};
    const kuvotest::PngKind colourAlpha{"colour_alpha", PNG_COLOR_TYPE_RGBA, 8, false};
    const kuvotest::PngKind greyAlpha{"grey_alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false};
    const kuvotest::PngKind grey{"grey", PNG_COLOR_TYPE_GRAY, 8, false};
    const kuvotest::PngKind palette{"palette", PNG_COLOR_TYPE_PALETTE, 8, false};
    const kuvotest::PngKind colour16{"colour16", PNG_COLOR_TYPE_RGB, 16, false};
    const QSize large(6000, 4000), camera(3264, 2448);

    // Qt shrinks these as it reads: the loader is held to its cost, at every size shown.
    double worst = 0;
    for (const kuvotest::PngKind& kind : {colour, colourAlpha, greyAlpha}) {
        double ours = 0, qt = 0;
        for (const Picture& picture : {graphics(kind, large), photo(kind, camera)}) {
            if (picture.bytes.size() > platform::ImageLoader::kMaxImageBytes) {
                bench::failed(picture.name + " is past the loader's bytes");
                return bench::status();
            }
            for (const QSize& shown : kShownSizes) {
                const QSize size = picture.size.scaled(shown, Qt::KeepAspectRatioByExpanding);
                double bestOurs = 1e9, bestQt = 1e9;
                for (int round = 0; round < kRounds; ++round) {
                    const Cost mine =
                        timed([&] { return platform::ImageLoader::decode(picture.bytes, shown); });
                    const Cost theirs = timed([&] { return qtScaledRead(picture.bytes, size); });
                    if (!mine.made || !theirs.made) {
                        bench::failed(picture.name + " did not decode");
                        return bench::status();
                    }
                    bestOurs = std::min(bestOurs, mine.cpu);
                    bestQt = std::min(bestQt, theirs.cpu);
                }
                ours += bestOurs;
                qt += bestQt;
            }
        }
        bench::figure(std::string(kind.name) + "_vs_qt_scaled_read", ours / qt, "info", 3);
        worst = std::max(worst, ours / qt);
    }
    bench::figure("png_decode_vs_qt_scaled_read", worst, "<=1.05", 3);

    // Qt reads these whole first: for information, at the smallest, a post's and the largest
    // size, where Qt shows them at all (a 16-bit picture of 24 megapixels it does not).
    for (const kuvotest::PngKind& kind : {grey, palette, colour16}) {
        double ours = 0, qt = 0;
        int missing = 0;
        for (const Picture& picture : {graphics(kind, large), photo(kind, camera)}) {
            for (const QSize& shown : {kShownSizes.front(), QSize(200, 200), kShownSizes.back()}) {
                const QSize size = picture.size.scaled(shown, Qt::KeepAspectRatioByExpanding);
                const Cost mine =
                    timed([&] { return platform::ImageLoader::decode(picture.bytes, shown); });
                const Cost theirs = timed([&] { return qtScaledRead(picture.bytes, size); });
                if (!mine.made) {
                    bench::failed(picture.name + " did not decode");
                    return bench::status();
                }
                if (!theirs.made) {
                    ++missing;
                    continue;
                }
                ours += mine.cpu;
                qt += theirs.cpu;
            }
        }
        bench::figure(std::string(kind.name) + "_vs_qt_scaled_read", ours / qt, "info", 3);
        bench::figure(std::string(kind.name) + "_not_shown_by_qt", missing, "info", 0);
    }

    // The memory: each decode's peak growth of the process, large blocks handed back to the
    // system as soon as they are freed so no decode's leftovers count for the next.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    qint64 oursMost = 0, qtMost = 0;
    for (const kuvotest::PngKind& kind : {colour, colourAlpha, greyAlpha, grey, palette, colour16})
        for (const Picture& picture : {graphics(kind, large), photo(kind, camera)})
            for (const QSize& shown : {kShownSizes.front(), kShownSizes.back()}) {
                const QSize size = picture.size.scaled(shown, Qt::KeepAspectRatioByExpanding);
                oursMost = std::max(oursMost,
                                    measured([&] {
                                        return platform::ImageLoader::decode(picture.bytes, shown);
                                    }).grown);
                qtMost = std::max(
                    qtMost, measured([&] { return qtScaledRead(picture.bytes, size); }).grown);
            }
    bench::figure("most_growth_mb", double(oursMost) / (1 << 20), "info", 1);
    bench::figure("qt_scaled_read_most_growth_mb", double(qtMost) / (1 << 20), "info", 1);

    // The cases the loader's first fault was found in: CPU and peak growth of one decode.
    const struct Case {
        const char* name;
        Picture picture;
        QSize shown;
    } cases[] = {
        {"graphics_6000x4000_at_52x52", graphics(colour, large), {52, 52}},
        {"photo_3264x2448_at_200x200", photo(colour, camera), {200, 200}},
        {"graphics_3000x3000_at_50x50", graphics(colour, QSize(3000, 3000)), {50, 50}},
    };
    for (const Case& c : cases) {
        const auto decode = [&] { return platform::ImageLoader::decode(c.picture.bytes, c.shown); };
        const Cost memory = measured(decode);
        double cpu = 1e9;
        for (int round = 0; round < kRounds; ++round)
            cpu = std::min(cpu, timed(decode).cpu);
        bench::figure(std::string(c.name) + "_kb", double(c.picture.bytes.size()) / 1024, "-", 0);
        bench::figure(std::string(c.name) + "_cpu_ms", cpu * 1000, "-", 1);
        bench::figure(std::string(c.name) + "_growth_mb", double(memory.grown) / (1 << 20), "-", 1);
    }
    return bench::status();
}
