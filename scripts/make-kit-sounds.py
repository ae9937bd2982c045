#!/usr/bin/env python3
"""Makes the kit's new-message sound: a short two-note chime of our own.

Writes kit/resources/Qexon.bundle/sms-received.wav (16-bit mono PCM, what Qt's sound
effects read) and its twin sms-received.caf (the same samples in a Core Audio file).
Run from the repository's root: scripts/make-kit-sounds.py
"""
import math
import os
import struct
import wave

RATE = 22050
NOTES = [(1318.5, 0.11), (1760.0, 0.22)]  # E6 then A6, seconds


def samples():
    out = []
    for freq, length in NOTES:
        count = int(RATE * length)
        for i in range(count):
            t = i / RATE
            attack = min(1.0, i / (RATE * 0.005))
            decay = math.exp(-t * 9.0)
            value = math.sin(2 * math.pi * freq * t) + 0.3 * math.sin(4 * math.pi * freq * t)
            out.append(int(max(-1.0, min(1.0, 0.45 * value * attack * decay)) * 32767))
    return out


def main():
    folder = os.path.join("kit", "resources", "Qexon.bundle")
    os.makedirs(folder, exist_ok=True)
    data = samples()
    pcm = struct.pack("<%dh" % len(data), *data)
    with wave.open(os.path.join(folder, "sms-received.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm)
    # Core Audio Format: header, 'desc' (linear PCM, little-endian flag 2), 'data'.
    desc = struct.pack(">d4sIIIII", float(RATE), b"lpcm", 2, 2, 1, 1, 16)
    caf = b"caff" + struct.pack(">HH", 1, 0)
    caf += b"desc" + struct.pack(">q", len(desc)) + desc
    body = struct.pack(">I", 0) + pcm
    caf += b"data" + struct.pack(">q", len(body)) + body
    with open(os.path.join(folder, "sms-received.caf"), "wb") as f:
        f.write(caf)


if __name__ == "__main__":
    main()
