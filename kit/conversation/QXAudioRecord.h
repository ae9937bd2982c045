#pragma once

#include "AudioPlayer.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace platform {
class AudioRecorder;
}

// Hears how a playback of QXAudioRecord went: 1 stopped or ended, 2 data it could not decode.
class QXAudioRecordDelegate {
public:
    virtual ~QXAudioRecordDelegate() = default;
    virtual void RecordStatus(int /*status*/) {}
};

// Records a voice message into "tempAC.caf" in the app's temporary folder (8 kHz mono
// 16-bit linear PCM in a Core Audio Format file; every recording overwrites it) and plays
// data back. Making one puts the audio session into recording. Main thread; held by a
// shared pointer (it is its player's delegate).
class QXAudioRecord : public platform::AudioPlayerDelegate,
                      public std::enable_shared_from_this<QXAudioRecord> {
public:
    static constexpr const char* kFileName = "tempAC.caf";

    QXAudioRecord();
    ~QXAudioRecord() override;

    // The file recordings go to.
    static QString filePath();

    void startRecord();
    // Stops the recorder and answers the whole file, with the length in whole seconds
    // (rounded) in audioLength. Without a recorder (none made, or no input to record from):
    // empty data and a length of 0.
    QByteArray stopRecord();
    // Deletes the recording and stops.
    void cancelRecord();
    // The input level of the last buffer as an amplitude, 0 to 1.
    double updateMeters();
    bool isRecording() const;

    // Playback of a buffer (WAV or CAF): a running playback is stopped instead.
    void play(const QByteArray& data);
    void stopPlay();
    // The data's playing time in whole seconds, rounded; 0 for data that does not play.
    static int getAudioDuration(const QByteArray& data);

    QXAudioRecordDelegate* delegate = nullptr; // not kept alive
    int audioLength = 0;

    void audioPlayerDidFinishPlaying(platform::AudioPlayer* player, bool successfully) override;
    void audioPlayerDecodeErrorDidOccur(platform::AudioPlayer* player,
                                        const QString& error) override;

private:
    void report(int status);

    std::unique_ptr<platform::AudioRecorder> recorder_;
    std::unique_ptr<platform::AudioPlayer> player_;
};
