#pragma once

// The voice packets both ends of a call exchange: a 12-byte header in the RTP layout
// (version 2, no padding, extension or contributing sources; payload type, sequence number,
// 16 kHz timestamp, source id) followed by one Opus frame of 20 ms.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::media {

inline constexpr int kVoicePayloadType = 124;
inline constexpr int kVoiceSampleRate = 16000;
inline constexpr int kVoiceFrameSamples = 320; // 20 ms
inline constexpr int kVoiceBitrate = 32000;
inline constexpr size_t kVoiceHeaderSize = 12;
// The largest Opus frame there is; anything longer is not ours.
inline constexpr size_t kVoiceMaxPayload = 1275;

struct VoicePacket {
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    // Points into the datagram it was read from.
    std::span<const uint8_t> payload;
};

// Nothing unless the datagram is a whole voice packet: the header as above with our payload
// type, and a payload of 1 to kVoiceMaxPayload bytes.
std::optional<VoicePacket> readVoicePacket(std::span<const uint8_t> datagram);

// The header and the payload, ready to send.
std::vector<uint8_t> writeVoicePacket(uint16_t sequence, uint32_t timestamp, uint32_t ssrc,
                                      std::span<const uint8_t> payload);

// Orders the received frames by sequence number for playback: a frame is released once
// `target` frames are waiting (or while draining, when no more are coming for now); a gap is
// given up on, as a lost frame for the decoder to conceal, once more than `target` later
// frames wait behind it. Frames older than the next to play and duplicates are dropped, and
// so are frames too far ahead to be kept; before anything played, an earlier frame that
// overtook the first one starts the playback.
class JitterBuffer {
public:
    enum class Push { Accepted, Late, Duplicate, TooFar };
    struct Frame {
        bool lost = false;
        uint16_t sequence = 0;
        std::vector<uint8_t> payload;
    };

    explicit JitterBuffer(int target = 3, int capacity = 50);

    void setTarget(int frames);
    int target() const { return target_; }
    Push push(uint16_t sequence, std::span<const uint8_t> payload);
    std::optional<Frame> pop(bool draining);
    size_t size() const { return waiting_.size(); }
    // Forgets every frame and the sequence: the next push starts anew.
    void reset();

private:
    struct Waiting {
        uint32_t index; // the sequence number extended past its 16-bit wrap
        std::vector<uint8_t> payload;
    };
    int target_;
    int capacity_;
    bool started_ = false;
    bool released_ = false;
    uint32_t next_ = 0;
    // Sorted by index.
    std::vector<Waiting> waiting_;
};

} // namespace platform::media
