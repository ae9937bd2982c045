#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Converts recorded voice (8 kHz PCM: raw, in a WAV file or in a Core Audio file) to AMR-NB
// in the single channel AMR file format, and AMR-NB (raw or the AMR track of a 3GP file)
// back to a WAV byte stream. Stateless apart from the codec's per-call state: safe from
// any thread. What it cannot convert faithfully it refuses (nothing, and a line on the
// standard error) rather than turning it into noise.
class AmrDataConverter {
public:
    using Data = std::vector<uint8_t>;

    // The one shared converter.
    static AmrDataConverter& shareAmrDataConverter();

    // Recorded voice to AMR in mode 12.2 kbit/s. A WAV ("RIFF"/"WAVE") or Core Audio
    // ("caff") file is read by its format chunk ("fmt " or "desc") from its data chunk;
    // other bytes are raw samples in the layout given (1 or 2 channels, 8 or 16 bits).
    // 8-bit samples are unsigned around 128, two channels are mixed to one; the input must
    // be 8 kHz integer PCM (16-bit little-endian). Nothing for anything else, or when no
    // samples follow the header.
    std::optional<Data> EncodeWAVEToAMR(std::span<const uint8_t> data, int channel,
                                        int nBitsPerSample) const;
    // AMR-NB (or the AMR-NB track of a 3GP file) to WAV, frame by frame with each frame
    // type's own length; comfort-noise (SID) and no-data frames decode to their 20 ms too.
    // Nothing for empty data, data that is not AMR-NB (AMR-WB, a 3GP without an AMR-NB
    // track), or when not one frame can be read: a result is always a WAV.
    std::optional<Data> DecodeAMRToWAVE(std::span<const uint8_t> data) const;

    // --- the readers, public for tests and fuzzing ---

    // Where a recording's samples are and how they are laid out.
    struct Pcm {
        size_t offset = 0; // of the first sample
        size_t length = 0; // bytes of samples
        int channels = 1;
        int bits = 16;
        uint32_t rate = 8000;
        bool floating = false;
        bool bigEndian = false;
    };
    // The layout of a WAV or Core Audio file from its format and data chunks, or of raw
    // samples as declared; nothing (with the reason) for a file whose chunks cannot be read.
    static std::optional<Pcm> describePcm(std::span<const uint8_t> data, int channel,
                                          int nBitsPerSample, std::string* why = nullptr);
    // The AMR-NB track ("samr") of a 3GP/MP4 file, found by walking its boxes to the
    // track's sample table, as "#!AMR\n" and the track's frames; nothing when the data is
    // not such a file or it has no AMR-NB track.
    static std::optional<Data> unwrapThreeGP(std::span<const uint8_t> data);
    // Length in bytes (header included) of an AMR-NB speech frame (types 0 to 7); 0 for
    // other types.
    static size_t frameLength(unsigned frameType);
    // Length in bytes (header included) of any frame in the storage format: speech, SID
    // (8), the other SID kinds (9 to 11) and no data (15); 0 for the reserved types 12 to 14.
    static size_t storedFrameLength(unsigned frameType);
    // The most frames one decoding produces (ten minutes); the rest is left out.
    static constexpr size_t kMaxDecodedFrames = 30'000;
    // The frames of "#!AMR\n" and storage-format frames that one decoding reads: up to the
    // first that is no frame (a reserved type, padding bits set, cut short), at most
    // kMaxDecodedFrames.
    static size_t countFrames(std::span<const uint8_t> amr);

    // The 48-byte WAV header for this many bytes of 8 kHz 16-bit mono samples.
    static Data wavHeader(uint32_t sampleBytes);

private:
    AmrDataConverter() = default;
};
