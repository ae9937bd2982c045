/*
 * Forwards the flat engine functions to one process-wide Engine and hands back its results
 * unchanged. Each call looks the engine up afresh, so a swap between two calls sends the second to
 * the new engine, while channels created earlier stay with the old one.
 */
#include "MediaEngine.h"

#include "VoiceEngine.h"

#include <atomic>

namespace platform::media {

namespace {

// Null means no override, so calls fall through to ownEngine().
std::atomic<Engine*> installedEngine{nullptr};

// Built on the first call that finds no override; C++ makes that initialization happen once even
// when threads race.
Engine& ownEngine() {
    // Never destroyed: the flat functions may run until the very end of the process.
    static auto* engine = new VoiceEngine;
    return *engine;
}

} // namespace

Engine& processEngine() {
    // Acquire pairs with the release store below: a thread that sees the pointer also sees the
    // writes made before it was installed.
    Engine* installed = installedEngine.load(std::memory_order_acquire);
    return installed ? *installed : ownEngine();
}

// Takes no ownership: the engine must outlive its installation and any call still running on it.
// Null restores the built-in engine.
void setProcessEngineForTesting(Engine* engine) {
    installedEngine.store(engine, std::memory_order_release);
}

int engineStart(const EngineConfig& config) {
    return processEngine().start(config);
}
void engineStop() {
    processEngine().stop();
}
int engineCreateLocalChannel(int channel) {
    return processEngine().createLocalChannel(channel);
}
int engineDeleteLocalChannel(int channel) {
    return processEngine().deleteLocalChannel(channel);
}
int engineCreateRemoteChannel(int channel) {
    return processEngine().createRemoteChannel(channel);
}
int engineDeleteRemoteChannel(int channel) {
    return processEngine().deleteRemoteChannel(channel);
}
int engineStartSending(int channel) {
    return processEngine().startSending(channel);
}
int engineStopSending(int channel) {
    return processEngine().stopSending(channel);
}
int engineStartReceiving(int channel) {
    return processEngine().startReceiving(channel);
}
int engineStopReceiving(int channel) {
    return processEngine().stopReceiving(channel);
}
int engineSelectSendCodec(int channel, int codecIndex) {
    return processEngine().selectSendCodec(channel, codecIndex);
}
int engineSetMute(bool mute) {
    return processEngine().setMute(mute);
}
int engineSetLoudspeaker(bool on) {
    return processEngine().setLoudspeaker(on);
}
int engineStartTransport(const char* localIp, int localPort, const char* remoteIp, int remotePort,
                         ConnectFailedCallback connectFailed, void* user) {
    return processEngine().startTransport(localIp, localPort, remoteIp, remotePort, connectFailed,
                                          user);
}

} // namespace platform::media
