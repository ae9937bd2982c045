#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Converts recorded voice (8 kHz PCM, raw or in a Core Audio file) to AMR-NB in the single
// channel AMR file format, and AMR-NB (raw or in a 3GP file) back to a WAV byte stream.
// Stateless apart from the codec's per-call state: safe from any thread.
class AmrDataConverter {
public:
    using Data = std::vector<uint8_t>;

    // The one shared converter.
    static AmrDataConverter& shareAmrDataConverter();

    // PCM (1 or 2 channels, 8 or 16 bits per sample) to AMR in mode 12.2 kbit/s; nothing when
    // there are no samples after the header, or for another layout.
    std::optional<Data> EncodeWAVEToAMR(std::span<const uint8_t> data, int channel,
                                        int nBitsPerSample) const;
    // AMR (or 3GP holding AMR) to WAV; nothing for empty or non-AMR data; the (unwrapped)
    // data unchanged when not even one frame can be read.
    std::optional<Data> DecodeAMRToWAVE(std::span<const uint8_t> data) const;

    // --- the readers, public for tests and fuzzing ---

    // Where the samples start: after the "data" chunk header of a Core Audio file whose
    // first chunks are "desc", "free" and "data"; 0 for anything else, including a chunk
    // that runs past the end of the data.
    static size_t sampleOffset(std::span<const uint8_t> data);
    // A 3GP file's AMR box as "#!AMR\n" and the box's content; nothing when the data is not
    // a 3GP file or its box runs past the end.
    static std::optional<Data> unwrapThreeGP(std::span<const uint8_t> data);
    // Frame length in bytes (header included) of an AMR-NB frame type; 0 for types above 7.
    static size_t frameLength(unsigned frameType);

    // The 48-byte WAV header for this many bytes of 8 kHz 16-bit mono samples.
    static Data wavHeader(uint32_t sampleBytes);

private:
    AmrDataConverter() = default;
};
