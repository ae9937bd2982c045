#pragma once

#include "MediaEngine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QObject;
class QThread;

namespace platform {
class AudioCapture;
class AudioStreamOutput;
} // namespace platform

namespace platform::media {

// The engine behind the flat functions: Opus voice frames in the packets of VoicePacket.h over
// one UDP socket, a jitter buffer and the decoder's loss concealment on the receiving side.
// One thread of its own runs the socket, the codec and the audio devices with an event loop;
// the operations may come from any other thread and never wait for that thread, except stop,
// which waits until the call's socket and devices are let go of. The thread and the codec
// states are made at the first start and kept for the next call (a call starts on a screen
// the user is waiting at); the destructor ends the thread. Trace and connect-failure
// callbacks run on that thread, with no lock held.
class VoiceEngine : public Engine {
public:
    struct Devices {
        // Empty: AudioCaptures::make and AudioStreamOutputs::make.
        std::function<std::unique_ptr<AudioCapture>()> capture;
        std::function<std::unique_ptr<AudioStreamOutput>()> output;
    };
    struct Stats {
        uint64_t framesSent = 0;      // packets put on the wire
        uint64_t framesEncoded = 0;   // 20 ms frames encoded (silence the codec leaves out too)
        uint64_t packetsReceived = 0; // voice packets from the peer
        uint64_t framesPlayed = 0;    // frames handed to the output, concealed ones included
        uint64_t framesConcealed = 0;
        uint64_t late = 0;
        uint64_t duplicates = 0;
        uint64_t rejected = 0;        // datagrams from the peer that are not voice packets
        uint64_t strangers = 0;       // datagrams from anyone else
        uint64_t settingsApplied = 0; // times the engine thread brought itself in line
    };

    VoiceEngine();
    explicit VoiceEngine(Devices devices);
    ~VoiceEngine() override;
    VoiceEngine(const VoiceEngine&) = delete;
    VoiceEngine& operator=(const VoiceEngine&) = delete;

    int start(const EngineConfig& config) override;
    void stop() override;
    int createLocalChannel(int channel) override;
    int deleteLocalChannel(int channel) override;
    int createRemoteChannel(int channel) override;
    int deleteRemoteChannel(int channel) override;
    int startSending(int channel) override;
    int stopSending(int channel) override;
    int startReceiving(int channel) override;
    int stopReceiving(int channel) override;
    int selectSendCodec(int channel, int codecIndex) override;
    int setMute(bool mute) override;
    int setLoudspeaker(bool on) override;
    int startTransport(const char* localIp, int localPort, const char* remoteIp, int remotePort,
                       ConnectFailedCallback connectFailed, void* user) override;

    bool running() const;
    // Counted since the last start, kept after a stop.
    Stats stats() const;
    // The local port the transport is bound to; 0 without a transport.
    int boundPort() const;
    // How many frames wait in the jitter buffer before playback (default 3, at least 1).
    void setJitterTarget(int frames);
    // How long nothing must arrive before the frames waiting in the jitter buffer are played
    // out anyway (default 60 ms, at least 1 ms).
    void setIdleDrain(int milliseconds);

    struct Core;
    struct Desired;
    struct Counters;
    struct Codecs;
    struct PendingApply;

private:
    friend class EngineBurst;
    int changeChannel(const std::function<bool(Desired&)>& change);
    // Hands a task to the engine thread, or holds it while a burst is open on this thread.
    void postLocked(std::function<void()> task);
    // Hands it over now, after whatever was held.
    void postNowLocked(std::function<void()> task);
    // Hands over what a burst held, as one task.
    void releaseHeldLocked();
    void releaseHeld();
    // Hands the engine thread the current settings; lock_ held and the core running. With
    // mayJoin, an apply still waiting takes them instead.
    void reapplyLocked(bool mayJoin = true);
    // Makes the engine thread the first time; lock_ held.
    void ensureThreadLocked();

    Devices devices_;
    mutable std::mutex lock_; // guards everything below; never held while a callback runs
    std::unique_ptr<Desired> desired_;
    std::shared_ptr<Core> core_;
    // The last apply posted, while the engine thread may not have begun it.
    std::shared_ptr<PendingApply> openApply_;
    std::shared_ptr<Counters> counters_;
    // The codec states a call leaves for the next; touched on the engine thread only.
    std::shared_ptr<Codecs> codecs_;
    // Tasks a burst on heldBy_ holds back, in order.
    std::vector<std::function<void()>> held_;
    std::thread::id heldBy_;
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
    int jitterTarget_ = 3;
    int idleDrainMs_;
};

} // namespace platform::media
