#pragma once

// The voice-call media engine: one process-wide engine behind flat functions, as the call
// adapter uses it. Tests may create engine objects of their own and run several in one
// process, or put a recorder in the process-wide engine's place.

namespace platform::media {

using TraceCallback = void (*)(int level, const char* text);
using AudioDataCallback = void (*)(const char* data, int length);
using ConnectFailedCallback = void (*)(void* user);

struct EngineConfig {
    // Several media sessions in one engine; the calls use one.
    bool multiSession = false;
    // 0: the engine's own UDP transport. 2 and 3 hand packets to audioData instead; only 0
    // is offered.
    int transportMode = 0;
    int traceLevel = 0;
    TraceCallback trace = nullptr;
    // Called only by the external-transport modes, so never here.
    AudioDataCallback audioData = nullptr;
};

// The send codec's index in the engine's codec list: the voice codec, payload type 124,
// 16 kHz, 20 ms frames, mono, 32 kbit/s, with voice-activity detection.
inline constexpr int kVoiceCodecIndex = 22;

// One engine. Every call answers 0 on success and -1 on failure; channel, mute, loudspeaker
// and transport calls on a stopped engine answer -1 and change nothing.
class Engine {
public:
    virtual ~Engine() = default;
    // A start while running answers 0 and changes nothing.
    virtual int start(const EngineConfig& config) = 0;
    // Nothing when stopped.
    virtual void stop() = 0;
    virtual int createLocalChannel(int channel) = 0;
    virtual int deleteLocalChannel(int channel) = 0;
    virtual int createRemoteChannel(int channel) = 0;
    virtual int deleteRemoteChannel(int channel) = 0;
    virtual int startSending(int channel) = 0;
    virtual int stopSending(int channel) = 0;
    virtual int startReceiving(int channel) = 0;
    virtual int stopReceiving(int channel) = 0;
    // Also switches voice-activity detection on for the channel.
    virtual int selectSendCodec(int channel, int codecIndex) = 0;
    virtual int setMute(bool mute) = 0;
    virtual int setLoudspeaker(bool on) = 0;
    virtual int startTransport(const char* localIp, int localPort, const char* remoteIp,
                               int remotePort, ConnectFailedCallback connectFailed, void* user) = 0;
};

// While one lives, what the operations made on this thread hand to an engine's own thread is
// held back, and handed over in one go when the outermost one ends (in the order it was
// asked). A woken engine thread may run at once, before the next operation: the steps of a
// call's link (seven of them) each woke it and brought it in line anew. The operations still
// answer at once; stop hands over what was held before it waits. An engine used under one
// must not be destroyed on another thread before it ends.
class EngineBurst {
public:
    EngineBurst();
    ~EngineBurst();
    EngineBurst(const EngineBurst&) = delete;
    EngineBurst& operator=(const EngineBurst&) = delete;
};

// The engine the flat functions drive. Until a test installs another, the process's own.
Engine& processEngine();
// Puts engine in the process-wide engine's place (nullptr restores the process's own). The
// caller keeps it alive while installed.
void setProcessEngineForTesting(Engine* engine);

int engineStart(const EngineConfig& config);
void engineStop();
int engineCreateLocalChannel(int channel);
int engineDeleteLocalChannel(int channel);
int engineCreateRemoteChannel(int channel);
int engineDeleteRemoteChannel(int channel);
int engineStartSending(int channel);
int engineStopSending(int channel);
int engineStartReceiving(int channel);
int engineStopReceiving(int channel);
int engineSelectSendCodec(int channel, int codecIndex);
int engineSetMute(bool mute);
int engineSetLoudspeaker(bool on);
int engineStartTransport(const char* localIp, int localPort, const char* remoteIp, int remotePort,
                         ConnectFailedCallback connectFailed, void* user);

} // namespace platform::media
