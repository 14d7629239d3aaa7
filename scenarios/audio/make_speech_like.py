#!/usr/bin/env python3
"""Writes a short speech-like signal as a 16-bit mono WAV: syllables of a voiced tone (a falling pitch with
three formant-like harmonics) under a syllable-rate envelope, separated by short pauses, with a little noise.
It stands for someone speaking; the stand-in's transcript script says what was "said".

usage: make_speech_like.py OUT.wav [SECONDS] [SEED]
"""
import math
import random
import struct
import sys
import wave

RATE = 8000


def main():
    out = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 2.0
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7)
    frames = int(seconds * RATE)
    samples = []
    syllable = 0.22  # seconds per syllable, pauses included
    phase = 0.0
    lead = 0.25  # silence before the first syllable
    for n in range(frames):
        t = n / RATE
        s = 0.0
        if t >= lead and t < seconds - 0.15:
            position = (t - lead) % syllable
            index = int((t - lead) / syllable)
            voiced = syllable * 0.8
            if position < voiced:
                pitch = 180 + 40 * math.sin(index * 1.7) - 60 * position / voiced
                phase += 2 * math.pi * pitch / RATE
                envelope = math.sin(math.pi * position / voiced) ** 2
                s = envelope * (0.5 * math.sin(phase) + 0.25 * math.sin(2 * phase) + 0.12 * math.sin(3 * phase))
        s += rng.uniform(-0.004, 0.004)
        samples.append(max(-1.0, min(1.0, s * 0.6)))
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(v * 32767)) for v in samples))


if __name__ == "__main__":
    main()
