/*
 * Turns voice packets into bytes and back, and puts received frames into playing order. The
 * receiving path runs from readVoicePacket, which checks a datagram and returns a view of its
 * payload, to push, which copies that payload into a sorted list, to pop, which hands out one
 * frame or one loss at a time. Both buffer methods work around next_, the extended number of the
 * frame due next. There is no locking, so calls on one buffer must not overlap.
 */
#include "VoicePacket.h"

#include <algorithm>

namespace platform::media {

std::optional<VoicePacket> readVoicePacket(std::span<const uint8_t> datagram) {
    // This has to come first: the fixed offsets up to d[11] below are read without further checks.
    if (datagram.size() <= kVoiceHeaderSize ||
        datagram.size() > kVoiceHeaderSize + kVoiceMaxPayload)
        return std::nullopt;
    const uint8_t* d = datagram.data();
    // Version 2; no padding, extension or contributing sources.
    if (d[0] != 0x80)
        return std::nullopt;
    // The top bit is the RTP marker and is ignored, so 0x7c and 0xfc both pass.
    if ((d[1] & 0x7f) != kVoicePayloadType)
        return std::nullopt;
    VoicePacket packet;
    packet.sequence = uint16_t((d[2] << 8) | d[3]);
    packet.timestamp =
        (uint32_t(d[4]) << 24) | (uint32_t(d[5]) << 16) | (uint32_t(d[6]) << 8) | d[7];
    packet.ssrc = (uint32_t(d[8]) << 24) | (uint32_t(d[9]) << 16) | (uint32_t(d[10]) << 8) | d[11];
    packet.payload = datagram.subspan(kVoiceHeaderSize);
    return packet;
}

std::vector<uint8_t> writeVoicePacket(uint16_t sequence, uint32_t timestamp, uint32_t ssrc,
                                      std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    out.reserve(kVoiceHeaderSize + payload.size());
    out.push_back(0x80);
    out.push_back(uint8_t(kVoicePayloadType));
    out.push_back(uint8_t(sequence >> 8));
    out.push_back(uint8_t(sequence));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(timestamp >> shift));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(ssrc >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A capacity of at least 2 keeps the bounds in setTarget in order, as std::clamp needs.
JitterBuffer::JitterBuffer(int target, int capacity)
    : target_(std::max(1, target)), capacity_(std::max(2, capacity)) {}

void JitterBuffer::setTarget(int frames) {
    target_ = std::clamp(frames, 1, capacity_ - 1);
}

JitterBuffer::Push JitterBuffer::push(uint16_t sequence, std::span<const uint8_t> payload) {
    if (!started_) {
        started_ = true;
        // Far from zero, so that the index never runs below it.
        next_ = 0x10000u + sequence;
    }
    // The signed 16-bit difference carries across the wrap: with 65535 due, sequence 2 gives 3,
    // and 65534 gives -1.
    auto distance = int16_t(uint16_t(sequence - uint16_t(next_)));
    if (distance < 0) {
        // Until the first frame plays, an earlier one that overtook it is not late: the
        // playback starts from it.
        if (released_ || -int(distance) >= capacity_ ||
            (!waiting_.empty() &&
             waiting_.back().index - (next_ + distance) >= uint32_t(capacity_)))
            return Push::Late;
        next_ += uint32_t(int32_t(distance));
        distance = 0;
    }
    if (distance >= capacity_)
        return Push::TooFar;
    const uint32_t index = next_ + uint32_t(distance);
    auto at = std::lower_bound(waiting_.begin(), waiting_.end(), index,
                               [](const Waiting& w, uint32_t i) { return w.index < i; });
    if (at != waiting_.end() && at->index == index)
        return Push::Duplicate;
    // Indexes are unique and lie within capacity_ of next_, which bounds the list.
    waiting_.insert(at, Waiting{index, {payload.begin(), payload.end()}});
    return Push::Accepted;
}

std::optional<JitterBuffer::Frame> JitterBuffer::pop(bool draining) {
    if (waiting_.empty())
        return std::nullopt;
    const auto count = int(waiting_.size());
    Frame frame;
    frame.sequence = uint16_t(next_);
    if (waiting_.front().index == next_) {
        if (count < target_ && !draining)
            return std::nullopt;
        frame.payload = std::move(waiting_.front().payload);
        waiting_.erase(waiting_.begin());
    } else {
        // With target 3 and frame 10 missing, 11 to 13 keep waiting; once 14 arrives, 10 is
        // reported lost.
        if (count <= target_ && !draining)
            return std::nullopt;
        frame.lost = true;
    }
    released_ = true;
    // A lost frame uses up its number too, so if it arrives afterwards push calls it Late.
    ++next_;
    return frame;
}

void JitterBuffer::reset() {
    started_ = false;
    released_ = false;
    next_ = 0;
    waiting_.clear();
}

} // namespace platform::media
