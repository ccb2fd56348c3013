#!/usr/bin/env python3
"""Writes client/res/msg.wav: the short two-note chime played when a message arrives.

16-bit mono PCM at 22050 Hz, about 0.45 s: two soft bell tones (E6 then A6) with a quick attack
and an exponential fade, so it is noticeable without being harsh. Run by hand; the file is
committed.
"""
import math
import pathlib
import struct
import wave

RATE = 22050
OUT = pathlib.Path(__file__).resolve().parent.parent.parent / "client" / "res" / "msg.wav"


def bell(freq, start, length, total):
    samples = [0.0] * total
    first = int(start * RATE)
    for i in range(int(length * RATE)):
        n = first + i
        if n >= total:
            break
        t = i / RATE
        envelope = min(1.0, t / 0.006) * math.exp(-t * 9.0)
        # A bell: the tone, a softer octave and a faint fifth above it.
        value = (math.sin(2 * math.pi * freq * t)
                 + 0.35 * math.sin(2 * math.pi * freq * 2 * t)
                 + 0.12 * math.sin(2 * math.pi * freq * 3 * t))
        samples[n] = envelope * value
    return samples


def main():
    total = int(0.45 * RATE)
    a = bell(1318.5, 0.0, 0.30, total)
    b = bell(1760.0, 0.11, 0.34, total)
    mixed = [x + y for x, y in zip(a, b)]
    peak = max(abs(v) for v in mixed) or 1.0
    frames = b"".join(struct.pack("<h", int(v / peak * 0.55 * 32767)) for v in mixed)
    with wave.open(str(OUT), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)
    print(OUT)


if __name__ == "__main__":
    main()
