#include "VoiceEngine.h"

#include "AudioCapture.h"
#include "AudioSession.h"
#include "AudioStream.h"
#include "VoicePacket.h"

#include <QObject>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <opus.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::media {

namespace {

// Frames waiting in the jitter buffer are played out once nothing arrived for this long.
constexpr int kIdleDrainMs = 60;
// The longest Opus frame (120 ms) at our rate: what a decode may hand back.
constexpr int kMaxDecodedSamples = 1920;
// Datagrams read per wake-up, so that a flood cannot hold the thread.
constexpr int kMaxReadsPerWake = 256;

// The bursts open on this thread, and the engines holding tasks for the outermost one.
thread_local int burstDepth = 0;
thread_local std::vector<VoiceEngine*> heldForBurst;

} // namespace

struct VoiceEngine::Counters {
    std::atomic<uint64_t> framesSent{0}, framesEncoded{0}, packetsReceived{0}, framesPlayed{0},
        framesConcealed{0}, late{0}, duplicates{0}, rejected{0}, strangers{0}, settingsApplied{0};
};

namespace {

bool sameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The first numbers of a call's stream. The random device is set up once: set up for each
// call, it cost the screen's thread its initialisation at every start.
uint32_t streamRandom() {
    static std::mutex lock;
    static std::random_device device;
    std::lock_guard hold(lock);
    return device();
}

std::string endpointText(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

} // namespace

// One encoder and one decoder a finished call leaves behind, and the buffer datagrams are
// read into. Made fresh they cost a large allocation and its initialisation each (the
// buffer's, freed at the end of the call, made the allocator consolidate its free lists);
// reset, the codecs start from the same state.
struct VoiceEngine::Codecs {
    OpusEncoder* encoder = nullptr;
    OpusDecoder* decoder = nullptr;
    std::vector<uint8_t> readBuffer = std::vector<uint8_t>(65536);
    Codecs() = default;
    Codecs(const Codecs&) = delete;
    Codecs& operator=(const Codecs&) = delete;
    ~Codecs() {
        if (encoder)
            opus_encoder_destroy(encoder);
        if (decoder)
            opus_decoder_destroy(decoder);
    }
};

// What the operations asked for; the engine thread brings the devices and the socket in line.
struct VoiceEngine::Desired {
    EngineConfig config;
    int localChannel = -1;
    int remoteChannel = -1;
    bool sending = false;
    bool receiving = false;
    bool voiceActivity = false;
    bool mute = false;
    // The transport's socket (the engine thread closes it) and its peer.
    int fd = -1;
    int boundPort = 0;
    sockaddr_in remote{};
    ConnectFailedCallback connectFailed = nullptr;
    void* user = nullptr;
    int jitterTarget = 3;
    int idleDrainMs = kIdleDrainMs;
};

// Settings posted to the engine thread, which later operations may still replace until the
// engine thread begins applying them.
struct VoiceEngine::PendingApply {
    std::mutex lock;
    bool begun = false;
    Desired want;
};

// Lives on the engine thread; every member but the counters and the mute flag is touched
// only there.
struct VoiceEngine::Core {
    Devices devices;
    QObject* context = nullptr;
    std::shared_ptr<Codecs> kept;
    std::shared_ptr<Counters> stats;
    Counters& counters;
    std::weak_ptr<Core> self;
    std::atomic<bool> mute{false};
    Desired want;

    OpusEncoder* encoder = nullptr;
    OpusDecoder* decoder = nullptr;
    bool dtx = false;
    JitterBuffer jitter;
    std::unique_ptr<AudioCapture> capture;
    QTimer* silence = nullptr; // stands in for a microphone there is not
    std::unique_ptr<AudioStreamOutput> output;
    QTimer* idle = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    int fd = -1;
    bool failureReported = false;
    std::vector<int16_t> captured;
    std::vector<uint8_t>& readBuffer; // the kept one
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    bool haveRemoteSsrc = false;
    uint32_t remoteSsrc = 0;

    Core(Devices d, QObject* ctx, std::shared_ptr<Codecs> k, std::shared_ptr<Counters> c)
        : devices(std::move(d)), context(ctx), kept(std::move(k)), stats(std::move(c)),
          counters(*stats), readBuffer(kept->readBuffer) {
        sequence = uint16_t(streamRandom());
        timestamp = streamRandom();
        ssrc = streamRandom();
    }

    void trace(int level, const std::string& text) const {
        if (want.config.trace && level <= want.config.traceLevel)
            want.config.trace(level, text.c_str());
    }

    void apply(const Desired& next) {
        counters.settingsApplied++;
        want = next;
        jitter.setTarget(want.jitterTarget);
        // A new wait counts from now: frames waiting under a long one need not sit it out.
        if (idle && idle->isActive())
            idle->start(want.idleDrainMs);
        if (want.fd != fd)
            adoptSocket(want.fd);
        const bool local = want.localChannel >= 0;
        if (local && !encoder) {
            takeEncoder();
        } else if (!local && encoder) {
            giveBackEncoder();
        }
        if (encoder && dtx != want.voiceActivity) {
            dtx = want.voiceActivity;
            opus_encoder_ctl(encoder, OPUS_SET_DTX(dtx ? 1 : 0));
        }
        setCapturing(local && want.sending && fd >= 0 && encoder);
        setPlaying(want.remoteChannel >= 0 && want.receiving);
    }

    void takeEncoder() {
        dtx = false;
        if (kept->encoder) {
            encoder = std::exchange(kept->encoder, nullptr);
            opus_encoder_ctl(encoder, OPUS_RESET_STATE);
            opus_encoder_ctl(encoder, OPUS_SET_DTX(0));
        } else {
            int error = 0;
            encoder = opus_encoder_create(kVoiceSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
            if (!encoder) {
                trace(1, "encoder: " + std::string(opus_strerror(error)));
                return;
            }
        }
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(kVoiceBitrate));
    }

    void giveBackEncoder() {
        if (!kept->encoder)
            kept->encoder = encoder;
        else
            opus_encoder_destroy(encoder);
        encoder = nullptr;
    }

    void takeDecoder() {
        if (kept->decoder) {
            decoder = std::exchange(kept->decoder, nullptr);
            opus_decoder_ctl(decoder, OPUS_RESET_STATE);
            return;
        }
        int error = 0;
        decoder = opus_decoder_create(kVoiceSampleRate, 1, &error);
    }

    void giveBackDecoder() {
        if (!kept->decoder)
            kept->decoder = decoder;
        else
            opus_decoder_destroy(decoder);
        decoder = nullptr;
    }

    void adoptSocket(int next) {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
        fd = next;
        failureReported = false;
        haveRemoteSsrc = false;
        jitter.reset();
        if (fd < 0)
            return;
        trace(4, "transport: bound to port " + std::to_string(want.boundPort) + ", peer " +
                     endpointText(want.remote));
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, context,
                         [this] { readDatagrams(); });
    }

    void setCapturing(bool on) {
        if (on == (capture || silence))
            return;
        captured.clear();
        if (!on) {
            if (capture)
                capture->stop();
            capture.reset();
            delete silence;
            silence = nullptr;
            return;
        }
        capture = devices.capture ? devices.capture() : AudioCaptures::make();
        QObject* ctx = context;
        auto handler = [weak = self, ctx](std::span<const int16_t> samples) {
            std::vector<int16_t> pcm(samples.begin(), samples.end());
            // Runs on whichever thread captured: the frames are encoded in order here.
            QMetaObject::invokeMethod(
                ctx,
                [weak, pcm = std::move(pcm)] {
                    if (auto core = weak.lock())
                        core->onCaptured(pcm);
                },
                Qt::QueuedConnection);
        };
        if (capture && capture->start(kVoiceSampleRate, handler))
            return;
        capture.reset();
        trace(2, "capture: no input device, sending silence");
        silence = new QTimer(context);
        silence->setTimerType(Qt::PreciseTimer);
        QObject::connect(silence, &QTimer::timeout, context, [this] {
            static const std::vector<int16_t> quiet(kVoiceFrameSamples, 0);
            onCaptured(quiet);
        });
        silence->start(kVoiceFrameSamples * 1000 / kVoiceSampleRate);
    }

    void setPlaying(bool on) {
        if (on == bool(output))
            return;
        if (!on) {
            output->stop();
            output.reset();
            delete idle;
            idle = nullptr;
            if (decoder)
                giveBackDecoder();
            jitter.reset();
            haveRemoteSsrc = false;
            return;
        }
        takeDecoder();
        output = devices.output ? devices.output() : AudioStreamOutputs::make();
        if (!output || !output->start(kVoiceSampleRate)) {
            trace(2, "playback: no output device, playing into silence");
            output = std::make_unique<SilentStreamOutput>();
        }
        idle = new QTimer(context);
        idle->setSingleShot(true);
        QObject::connect(idle, &QTimer::timeout, context, [this] { playOut(true); });
    }

    void onCaptured(const std::vector<int16_t>& pcm) {
        if (!encoder || fd < 0 || !(capture || silence))
            return;
        captured.insert(captured.end(), pcm.begin(), pcm.end());
        size_t at = 0;
        uint8_t payload[kVoiceMaxPayload];
        while (captured.size() - at >= size_t(kVoiceFrameSamples)) {
            static const int16_t quiet[kVoiceFrameSamples] = {};
            const int16_t* frame = mute.load() ? quiet : captured.data() + at;
            at += kVoiceFrameSamples;
            const int n = opus_encode(encoder, frame, kVoiceFrameSamples, payload, sizeof payload);
            counters.framesEncoded++;
            // One or two bytes: silence the codec leaves out; the peer conceals the gap.
            if (n > 2) {
                const auto packet =
                    writeVoicePacket(sequence++, timestamp, ssrc, std::span(payload, size_t(n)));
                if (::send(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
                    counters.framesSent++;
                else if (errno == ECONNREFUSED)
                    reportConnectFailure("send refused");
            }
            timestamp += kVoiceFrameSamples;
        }
        captured.erase(captured.begin(), captured.begin() + std::ptrdiff_t(at));
    }

    void reportConnectFailure(const std::string& why) {
        trace(1, "transport: " + why);
        if (failureReported || !want.connectFailed)
            return;
        failureReported = true;
        want.connectFailed(want.user);
    }

    void readDatagrams() {
        for (int i = 0; i < kMaxReadsPerWake && fd >= 0; ++i) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd, readBuffer.data(), readBuffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0) {
                if (errno == ECONNREFUSED)
                    reportConnectFailure("peer port refused");
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                continue;
            }
            onDatagram(std::span(readBuffer.data(), size_t(n)), from);
            // Frame by frame: a burst that waited in the socket (the thread was busy, the
            // network held it) is longer than the jitter buffer holds, and would start it over.
            playOut(false);
        }
    }

    void onDatagram(std::span<const uint8_t> datagram, const sockaddr_in& from) {
        if (from.sin_family != AF_INET || !sameEndpoint(from, want.remote)) {
            counters.strangers++;
            return;
        }
        const auto packet = readVoicePacket(datagram);
        if (!packet) {
            counters.rejected++;
            return;
        }
        counters.packetsReceived++;
        if (!output)
            return;
        if (!haveRemoteSsrc || packet->ssrc != remoteSsrc) {
            // The peer's stream began anew.
            haveRemoteSsrc = true;
            remoteSsrc = packet->ssrc;
            jitter.reset();
            opus_decoder_ctl(decoder, OPUS_RESET_STATE);
        }
        switch (jitter.push(packet->sequence, packet->payload)) {
        case JitterBuffer::Push::Late:
            counters.late++;
            break;
        case JitterBuffer::Push::Duplicate:
            counters.duplicates++;
            break;
        case JitterBuffer::Push::TooFar:
            // Too far ahead to wait for: start over from it.
            jitter.reset();
            jitter.push(packet->sequence, packet->payload);
            break;
        case JitterBuffer::Push::Accepted:
            break;
        }
        idle->start(want.idleDrainMs);
    }

    void playOut(bool draining) {
        if (!output || !decoder)
            return;
        int16_t pcm[kMaxDecodedSamples];
        while (auto frame = jitter.pop(draining)) {
            int n = -1;
            if (!frame->lost)
                n = opus_decode(decoder, frame->payload.data(), opus_int32(frame->payload.size()),
                                pcm, kMaxDecodedSamples, 0);
            if (n < 0) {
                // Lost, or not a frame the decoder takes: conceal it.
                n = opus_decode(decoder, nullptr, 0, pcm, kVoiceFrameSamples, 0);
                counters.framesConcealed++;
            }
            if (n > 0)
                output->write(std::span<const int16_t>(pcm, size_t(n)));
            counters.framesPlayed++;
        }
    }

    void teardown() {
        setCapturing(false);
        if (output)
            setPlaying(false);
        adoptSocket(-1);
        if (encoder)
            giveBackEncoder();
    }
};

VoiceEngine::VoiceEngine() : VoiceEngine(Devices{}) {}

VoiceEngine::VoiceEngine(Devices devices)
    : devices_(std::move(devices)), codecs_(std::make_shared<Codecs>()),
      idleDrainMs_(kIdleDrainMs) {}

EngineBurst::EngineBurst() {
    ++burstDepth;
}

EngineBurst::~EngineBurst() {
    if (--burstDepth > 0)
        return;
    for (VoiceEngine* engine : std::exchange(heldForBurst, {}))
        engine->releaseHeld();
}

VoiceEngine::~VoiceEngine() {
    stop();
    std::erase(heldForBurst, this);
    QThread* thread = nullptr;
    QObject* context = nullptr;
    {
        std::lock_guard hold(lock_);
        if (!thread_)
            return;
        // After the stop's teardown, which was posted first.
        postNowLocked([] { QThread::currentThread()->quit(); });
        thread = std::exchange(thread_, nullptr);
        context = std::exchange(context_, nullptr);
    }
    if (QThread::currentThread() == thread) {
        // Destroyed from a callback on the engine thread: it ends once the callback returns,
        // and cleans up after itself.
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        context->deleteLater();
        return;
    }
    thread->wait();
    delete context;
    delete thread;
}

void VoiceEngine::postLocked(std::function<void()> task) {
    const auto self = std::this_thread::get_id();
    if (burstDepth > 0 && QThread::currentThread() != thread_ &&
        (held_.empty() || heldBy_ == self)) {
        if (held_.empty()) {
            heldBy_ = self;
            heldForBurst.push_back(this);
        }
        held_.push_back(std::move(task));
        return;
    }
    postNowLocked(std::move(task));
}

void VoiceEngine::postNowLocked(std::function<void()> task) {
    releaseHeldLocked();
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

void VoiceEngine::releaseHeldLocked() {
    if (held_.empty())
        return;
    QMetaObject::invokeMethod(
        context_,
        [tasks = std::exchange(held_, {})] {
            for (const auto& task : tasks)
                task();
        },
        Qt::QueuedConnection);
}

void VoiceEngine::releaseHeld() {
    std::lock_guard hold(lock_);
    releaseHeldLocked();
}

void VoiceEngine::ensureThreadLocked() {
    if (thread_)
        return;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("voice-engine"));
    context_ = new QObject;
    context_->moveToThread(thread_);
    thread_->start();
}

int VoiceEngine::start(const EngineConfig& config) {
    std::lock_guard hold(lock_);
    if (core_)
        return 0;
    // One media session over the engine's own transport is all there is.
    if (config.multiSession || config.transportMode != 0)
        return -1;
    ensureThreadLocked();
    desired_ = std::make_unique<Desired>();
    desired_->config = config;
    desired_->jitterTarget = jitterTarget_;
    desired_->idleDrainMs = idleDrainMs_;
    counters_ = std::make_shared<Counters>();
    openApply_.reset();
    core_ = std::make_shared<Core>(devices_, context_, codecs_, counters_);
    core_->self = core_;
    reapplyLocked();
    return 0;
}

void VoiceEngine::stop() {
    auto done = std::make_shared<QSemaphore>();
    {
        std::lock_guard hold(lock_);
        if (!core_)
            return;
        auto core = core_;
        // Never held: it is waited for.
        postNowLocked([core, done] {
            core->teardown();
            done->release();
        });
        core_.reset();
        desired_.reset();
        openApply_.reset();
        // Stopped from a callback on the engine thread: the teardown runs once it returns.
        if (QThread::currentThread() == thread_)
            return;
    }
    done->acquire();
}

bool VoiceEngine::running() const {
    std::lock_guard hold(lock_);
    return core_ != nullptr;
}

int VoiceEngine::changeChannel(const std::function<bool(Desired&)>& change) {
    std::lock_guard hold(lock_);
    if (!core_ || !change(*desired_))
        return -1;
    reapplyLocked();
    return 0;
}

int VoiceEngine::createLocalChannel(int channel) {
    return changeChannel([channel](Desired& d) {
        if (channel < 0 || d.localChannel >= 0)
            return false;
        d.localChannel = channel;
        return true;
    });
}

int VoiceEngine::deleteLocalChannel(int channel) {
    return changeChannel([channel](Desired& d) {
        if (channel < 0 || d.localChannel != channel)
            return false;
        d.localChannel = -1;
        d.sending = false;
        d.voiceActivity = false;
        return true;
    });
}

int VoiceEngine::createRemoteChannel(int channel) {
    return changeChannel([channel](Desired& d) {
        if (channel < 0 || d.remoteChannel >= 0)
            return false;
        d.remoteChannel = channel;
        return true;
    });
}

int VoiceEngine::deleteRemoteChannel(int channel) {
    return changeChannel([channel](Desired& d) {
        if (channel < 0 || d.remoteChannel != channel)
            return false;
        d.remoteChannel = -1;
        d.receiving = false;
        return true;
    });
}

int VoiceEngine::startSending(int channel) {
    return changeChannel([channel](Desired& d) {
        if (channel < 0 || d.localChannel != channel)
            return false;
        d.sending = true;
        return true;
    });
}

int VoiceEngine::stopSending(int channel) {
    return changeChannel([channel](Desired& d) {
        if (channel < 0 || d.localChannel != channel)
            return false;
        d.sending = false;
        return true;
    });
}

int VoiceEngine::startReceiving(int channel) {
    return changeChannel([channel](Desired& d) {
        if (channel < 0 || d.remoteChannel != channel)
            return false;
        d.receiving = true;
        return true;
    });
}

int VoiceEngine::stopReceiving(int channel) {
    return changeChannel([channel](Desired& d) {
        if (channel < 0 || d.remoteChannel != channel)
            return false;
        d.receiving = false;
        return true;
    });
}

int VoiceEngine::selectSendCodec(int channel, int codecIndex) {
    return changeChannel([channel, codecIndex](Desired& d) {
        if (channel < 0 || d.localChannel != channel || codecIndex != kVoiceCodecIndex)
            return false;
        d.voiceActivity = true;
        return true;
    });
}

int VoiceEngine::setMute(bool mute) {
    std::lock_guard hold(lock_);
    if (!core_)
        return -1;
    desired_->mute = mute;
    core_->mute.store(mute);
    return 0;
}

int VoiceEngine::setLoudspeaker(bool on) {
    {
        std::lock_guard hold(lock_);
        if (!core_)
            return -1;
    }
    // A desktop has no earpiece: the route is recorded, the sound stays on the default output.
    auto& session = AudioSession::sharedInstance();
    session.setCategory(AudioSession::Category::PlayAndRecord);
    session.overrideOutputAudioPort(on ? AudioSession::RouteOverride::Speaker
                                       : AudioSession::RouteOverride::None);
    return 0;
}

int VoiceEngine::startTransport(const char* localIp, int localPort, const char* remoteIp,
                                int remotePort, ConnectFailedCallback connectFailed, void* user) {
    std::lock_guard hold(lock_);
    if (!core_)
        return -1;
    auto core = core_;
    const std::string local = localIp ? localIp : "";
    postLocked([core, local, localPort] {
        // The wildcard bind does not need the address; it is only told.
        core->trace(4, "transport: local address " + local + ", port " + std::to_string(localPort));
    });
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    if (!remoteIp || inet_pton(AF_INET, remoteIp, &remote.sin_addr) != 1 || remotePort <= 0 ||
        remotePort > 0xffff || localPort < 0 || localPort > 0xffff)
        return -1;
    remote.sin_port = htons(uint16_t(remotePort));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // The call's signalling keeps a socket open on the same port; the one bound last (this)
    // receives what arrives there.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(uint16_t(localPort));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        const std::string why = "cannot bind port " + std::to_string(localPort);
        ::close(fd);
        postLocked([core, why, connectFailed, user] {
            core->trace(1, "transport: " + why);
            if (connectFailed)
                connectFailed(user);
        });
        return -1;
    }
    socklen_t length = sizeof any;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length);
    desired_->fd = fd;
    desired_->boundPort = ntohs(any.sin_port);
    desired_->remote = remote;
    desired_->connectFailed = connectFailed;
    desired_->user = user;
    reapplyLocked(false);
    return 0;
}

VoiceEngine::Stats VoiceEngine::stats() const {
    std::shared_ptr<Counters> counters;
    {
        std::lock_guard hold(lock_);
        counters = counters_;
    }
    Stats s;
    if (!counters)
        return s;
    const Counters& c = *counters;
    s.framesSent = c.framesSent;
    s.framesEncoded = c.framesEncoded;
    s.packetsReceived = c.packetsReceived;
    s.framesPlayed = c.framesPlayed;
    s.framesConcealed = c.framesConcealed;
    s.late = c.late;
    s.duplicates = c.duplicates;
    s.rejected = c.rejected;
    s.strangers = c.strangers;
    s.settingsApplied = c.settingsApplied;
    return s;
}

int VoiceEngine::boundPort() const {
    std::lock_guard hold(lock_);
    return desired_ ? desired_->boundPort : 0;
}

void VoiceEngine::setJitterTarget(int frames) {
    std::lock_guard hold(lock_);
    jitterTarget_ = std::max(1, frames);
    if (core_) {
        desired_->jitterTarget = jitterTarget_;
        reapplyLocked();
    }
}

void VoiceEngine::setIdleDrain(int milliseconds) {
    std::lock_guard hold(lock_);
    idleDrainMs_ = std::max(1, milliseconds);
    if (core_) {
        desired_->idleDrainMs = idleDrainMs_;
        reapplyLocked();
    }
}

void VoiceEngine::reapplyLocked(bool mayJoin) {
    // An apply posted and not yet begun takes the newer settings instead of a second apply
    // being posted: the operations of a burst (a call's link is seven) wake the engine thread
    // once. A new transport is never joined to an earlier apply: what was posted in between
    // (its trace line) stays before it.
    if (mayJoin && openApply_) {
        std::lock_guard hold(openApply_->lock);
        if (!openApply_->begun && openApply_->want.fd == desired_->fd) {
            openApply_->want = *desired_;
            return;
        }
    }
    auto apply = std::make_shared<PendingApply>();
    apply->want = *desired_;
    openApply_ = apply;
    auto core = core_;
    postLocked([core, apply] {
        Desired want;
        {
            std::lock_guard hold(apply->lock);
            apply->begun = true;
            want = apply->want;
        }
        core->apply(want);
    });
}

} // namespace platform::media
