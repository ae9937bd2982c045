/*
 * Captures audio into a CAF file and supplies a synthetic tone where there is no input. Preparing
 * writes a full header with an empty "data" chunk; each captured buffer is then written at an
 * offset computed from samples_, and stopping fills in the final size. Header layout, write
 * offsets and final length all rest on dataSizeOffset, so they must change together. The tone
 * source goes through the same capture interface, driven by a repeating timer.
 */
#include "AudioRecorder.h"

#include "MultimediaDevices.h"
#include "Paths.h"
#include "Timing.h"

#include <QFileInfo>
#include <QObject>
#include <QSysInfo>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace platform {

namespace {

// Four bytes of type, two of version and two of flags.
constexpr qint64 kCafFileHeader = 8;
// A 4-byte type and an 8-byte size, which does not count this header.
constexpr qint64 kCafChunkHeader = 12;
constexpr qint64 kCafDescBytes = 32;
constexpr qint64 kCafEditCount = 4;

void putCafBig16(QByteArray& out, quint16 v) {
    char b[2];
    qToBigEndian(v, b);
    out.append(b, 2);
}
void putCafBig32(QByteArray& out, quint32 v) {
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}
void putCafBig64(QByteArray& out, quint64 v) {
    char b[8];
    qToBigEndian(v, b);
    out.append(b, 8);
}
void putCafChunk(QByteArray& out, const char* type, qint64 size) {
    out.append(type, 4);
    putCafBig64(out, quint64(size));
}

} // namespace

// Comes to 4088 bytes in all, the offset of the first sample. The fields must stay in step with
// the sizes summed in dataSizeOffset.
QByteArray AudioRecorder::cafHeader(qint64 sampleBytes) {
    QByteArray out;
    out.reserve(int(dataSizeOffset() + 8 + kCafEditCount));
    out.append("caff", 4);
    putCafBig16(out, 1); // version
    putCafBig16(out, 0); // flags
    putCafChunk(out, "desc", kCafDescBytes);
    double rate = kSampleRate;
    quint64 rateBits;
    // Copies the bit pattern of the double, so it can be written big-endian like the integers.
    std::memcpy(&rateBits, &rate, sizeof rateBits);
    putCafBig64(out, rateBits);
    out.append("lpcm", 4);
    putCafBig32(out, 2); // integer, little-endian
    putCafBig32(out, 2); // bytes per packet
    putCafBig32(out, 1); // frames per packet
    putCafBig32(out, 1); // channels
    putCafBig32(out, 16);
    putCafChunk(out, "free", kFreeBytes);
    out.append(QByteArray(kFreeBytes, '\0'));
    // The size includes the edit count, so a file without samples says 4.
    putCafChunk(out, "data", kCafEditCount + sampleBytes);
    putCafBig32(out, 0); // edit count
    return out;
}

// 8 + 12 + 32 + 12 + 4008 + 4 = 4076; the last 4 skip the "data" type itself.
qint64 AudioRecorder::dataSizeOffset() {
    return kCafFileHeader + kCafChunkHeader + kCafDescBytes + kCafChunkHeader + kFreeBytes + 4;
}

AudioRecorder::AudioRecorder(QString path) : path_(std::move(path)) {}

AudioRecorder::~AudioRecorder() {
    stop();
}

bool AudioRecorder::prepareToRecord() {
    if (isRecording())
        return true;
    file_.close();
    Paths::makePrivateFolder(QFileInfo(path_).absolutePath());
    file_.setFileName(path_);
    // Unbuffered because append and stop write through the descriptor with pwrite, past any buffer
    // QFile would keep.
    if (!file_.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    samples_ = 0;
    const QByteArray header = cafHeader(0);
    return file_.write(header) == header.size();
}

bool AudioRecorder::record() {
    if (isRecording())
        return true;
    // A stop closes the file, so recording again prepares it anew and empties it.
    if (!file_.isOpen() && !prepareToRecord())
        return false;
    auto capture = AudioCaptures::make();
    if (!capture)
        return false;
    AudioCapture* raw = capture.get();
    // Set before start, so isRecording() is already true if the input delivers samples from within
    // it.
    capture_ = std::move(capture);
    if (!raw->start(kSampleRate, [this](std::span<const int16_t> s) { append(s); })) {
        capture_.reset();
        return false;
    }
    return true;
}

void AudioRecorder::append(std::span<const int16_t> samples) {
    if (!file_.isOpen() || samples.empty())
        return;
    lastDb_ = averagePowerDb(samples);
    // One positioned write straight to the file per buffer; the sizes wait for the stop.
    const int fd = file_.handle();
    // After 160 samples this is 4088 + 320 = 4408.
    const qint64 at = dataSizeOffset() + 8 + kCafEditCount + samples_ * 2;
    ssize_t written;
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        written = ::pwrite(fd, samples.data(), samples.size() * 2, off_t(at));
    } else {
        std::vector<int16_t> little(samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            qToLittleEndian(samples[i], &little[i]);
        written = ::pwrite(fd, little.data(), little.size() * 2, off_t(at));
    }
    // After a failed or short write the count stays, so the next buffer goes to the same place and
    // leaves no gap.
    if (written == ssize_t(samples.size() * 2))
        samples_ += qint64(samples.size());
}

// The input ends first, so samples_ is final before the size is written. With 160 samples the size
// is 324 and the file 4408 bytes; the resize also cuts off what a short write left behind. A
// second call finds nothing open and does nothing.
void AudioRecorder::stop() {
    if (capture_) {
        capture_->stop();
        capture_.reset();
    }
    if (file_.isOpen()) {
        // The "data" size of every sample written, and nothing past them.
        char size[8];
        qToBigEndian(quint64(kCafEditCount + samples_ * 2), size);
        (void)::pwrite(file_.handle(), size, 8, off_t(dataSizeOffset()));
        file_.resize(dataSizeOffset() + 8 + kCafEditCount + samples_ * 2);
        file_.close();
    }
}

bool AudioRecorder::deleteRecording() {
    stop();
    return QFile::remove(path_);
}

void AudioRecorder::useToneWithoutInput(std::function<void()> noticed) {
    struct Choice {
        std::once_flag once;
        bool tone = false;
    };
    // Shared because a std::function may be copied, and every copy must see the same decision; a
    // once_flag itself cannot be copied.
    auto choice = std::make_shared<Choice>();
    AudioCaptures::setFactory(
        [choice, noticed = std::move(noticed)]() -> std::unique_ptr<AudioCapture> {
            multimedia::Devices* devices = multimedia::devices();
            // The first answer stands, so a microphone connected later does not replace the tone.
            std::call_once(choice->once, [&] {
                choice->tone = !devices || !devices->hasAudioInput();
                if (choice->tone && noticed)
                    noticed();
            });
            if (choice->tone)
                return std::make_unique<ToneAudioCapture>();
            return devices->makeCapture();
        });
}

// --- ToneAudioCapture

struct ToneAudioCapture::Ticker {
    QObject context;
    RepeatingTimer timer;
};

ToneAudioCapture::ToneAudioCapture(double level, int frequencyHz)
    : level_(level), frequency_(std::max(1, frequencyHz)) {}

ToneAudioCapture::~ToneAudioCapture() {
    stop();
}

bool ToneAudioCapture::start(int sampleRate, PcmHandler handler) {
    // Checked before stop(), so a refused call leaves a running tone alone.
    if (!handler || sampleRate <= 0)
        return false;
    // Must come before handler_ is set, since it clears it.
    stop();
    sampleRate_ = sampleRate;
    handler_ = std::move(handler);
    ticker_ = std::make_unique<Ticker>();
    ticker_->timer = Timers::every(&ticker_->context, kBufferMs, [this] {
        if (!handler_)
            return;
        const std::vector<int16_t> buffer = nextBuffer();
        handler_(buffer);
    });
    return true;
}

void ToneAudioCapture::stop() {
    handler_ = nullptr;
    ticker_.reset(); // its context goes, and the timer with it
}

// At 8000 Hz a buffer holds 8000 * 20 / 1000 = 160 samples. Before any start the recorder's rate
// is used.
std::vector<int16_t> ToneAudioCapture::nextBuffer() {
    const int rate = sampleRate_ > 0 ? sampleRate_ : AudioRecorder::kSampleRate;
    std::vector<int16_t> out(size_t(rate * kBufferMs / 1000));
    const double amplitude = std::clamp(level_, 0.0, 1.0) * 32767.0;
    const auto high = int16_t(std::lround(amplitude));
    for (int16_t& s : out) {
        // The half period decides the sign: a square wave's RMS is its amplitude.
        const bool upper = (phase_ * 2 * frequency_ / rate) % 2 == 0;
        s = upper ? high : int16_t(-high);
        ++phase_;
    }
    return out;
}

} // namespace platform
