#!/usr/bin/python3
"""Writes the impulse-response fuzzer's seed corpus. The first byte of each
seed chooses the file extension the reader sees (0 wav, 1 aiff, 2 flac,
3 ogg, 4 aifc, which no format claims, so the file's first bytes choose); the
rest is the file: small genuine responses in each format and the files the
reader refuses (a NaN or infinite sample, nothing but zeros or a faint noise,
data cut short, header counts that promise more than the file holds, metadata
XML nested too deep). Two files beside them are kept as the fuzzer found
them: channel_count_past_int.wav, a float WAV whose channel count (47874,
read as a signed short) reached the framework's reader as 4294949634, and
raised_past_float.aifc, whose samples overflowed when its level was raised."""
import math
import pathlib
import struct

OUT = pathlib.Path(__file__).resolve().parent / "ir_corpus"
WAV, AIFF, FLAC, OGG, AIFC = 0, 1, 2, 3, 4


def chunk(kind: bytes, body: bytes, big_endian: bool = False) -> bytes:
    size = struct.pack(">I" if big_endian else "<I", len(body))
    return kind + size + body + (b"\0" if len(body) % 2 else b"")


def wav(samples, channels=1, rate=48000, float32=False, extra=b"", cut=0) -> bytes:
    bits = 32 if float32 else 16
    fmt = struct.pack("<HHIIHH", 3 if float32 else 1, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    data = b"".join(struct.pack("<f", s) if float32 else struct.pack("<h", int(max(-1, min(1, s)) * 32767)) for s in samples)
    body = b"WAVE" + chunk(b"fmt ", fmt) + extra + chunk(b"data", data)
    riff = b"RIFF" + struct.pack("<I", len(body)) + body
    return riff[: len(riff) - cut] if cut else riff


def extended80(value: float) -> bytes:
    exponent = int(math.floor(math.log2(value)))
    mantissa = int(value / 2 ** exponent * (1 << 63))
    return struct.pack(">HQ", exponent + 16383, mantissa)


def aiff(samples, rate=48000, extra=b"") -> bytes:
    comm = struct.pack(">hIh", 1, len(samples), 16) + extended80(rate)
    ssnd = struct.pack(">II", 0, 0) + b"".join(struct.pack(">h", int(s * 32767)) for s in samples)
    body = b"AIFF" + chunk(b"COMM", comm, True) + extra + chunk(b"SSND", ssnd, True)
    return b"FORM" + struct.pack(">I", len(body)) + body


def aifc_float(samples, rate=48000) -> bytes:
    """AIFF-C of 32-bit big-endian floats ("fl32")."""
    name = b"32-bit floating point"
    comm = struct.pack(">hIh", 1, len(samples), 32) + extended80(rate) + b"fl32" + bytes([len(name)]) + name
    ssnd = struct.pack(">II", 0, 0) + b"".join(struct.pack(">f", s) for s in samples)
    body = b"AIFC" + chunk(b"FVER", struct.pack(">I", 0xA2805140), True) + chunk(b"COMM", comm, True) + chunk(b"SSND", ssnd, True)
    return b"FORM" + struct.pack(">I", len(body)) + body


def crc8(data: bytes) -> int:
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def crc16(data: bytes) -> int:
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def flac(samples, rate=48000) -> bytes:
    """Mono 16-bit FLAC with one frame of verbatim samples."""
    n = len(samples)
    info = struct.pack(">HH", n, n) + b"\0\0\0\0\0\0"
    packed = (rate << 44) | (0 << 41) | (15 << 36) | n  # rate, channels-1, bits-1, total samples
    info += packed.to_bytes(8, "big") + bytes(16)
    header = b"fLaC" + bytes([0x80, 0, 0, 34]) + info
    frame = bytes([0xFF, 0xF8, 0x60, 0x08, 0x00, n - 1])  # block size in 8 bits, rate from info, mono, 16 bits
    frame += bytes([crc8(frame)])
    frame += bytes([0x02]) + b"".join(struct.pack(">h", int(s * 32767)) for s in samples)
    frame += struct.pack(">H", crc16(frame))
    return header + frame


IMPULSE = [0.5] + [0.25 * 0.7 ** i for i in range(1, 64)]
SEEDS = {
    "impulse16.wav": (WAV, wav(IMPULSE)),
    "impulse_float_stereo.wav": (WAV, wav([s for x in IMPULSE for s in (x, -x)], channels=2, float32=True)),
    "impulse.aiff": (AIFF, aiff(IMPULSE)),
    "impulse.flac": (FLAC, flac(IMPULSE)),
    "truncated.flac": (FLAC, flac(IMPULSE)[:60]),
    "nan_sample.wav": (WAV, wav(IMPULSE[:10] + [float("nan")] + IMPULSE[11:], float32=True)),
    "infinite_sample.wav": (WAV, wav(IMPULSE[:10] + [float("inf")] + IMPULSE[11:], float32=True)),
    "impulse_float.aifc": (AIFC, aifc_float(IMPULSE)),
    "all_zero.wav": (WAV, wav([0.0] * 64)),
    "faint_noise.wav": (WAV, wav([6e-5 * math.sin(i * 1.7) for i in range(64)], float32=True)),
    "data_cut.wav": (WAV, wav(IMPULSE, cut=40)),
    "cue_count.wav": (WAV, wav(IMPULSE, extra=chunk(b"cue ", struct.pack("<I", 0x7FFFFFFF)))),
    "deep_ixml.wav": (WAV, wav(IMPULSE, extra=chunk(b"iXML", b"<a>" * 100))),
    "marker_count.aiff": (AIFF, aiff([0.5], extra=chunk(b"MARK", struct.pack(">H", 65535) + b"\0", True))),
    # A form size that ends inside the first chunk's header (found by the fuzzer).
    "marker_past_form_end.aiff": (AIFF, b"FORM" + struct.pack(">I", 11) + b"AIFF"
                                  + chunk(b"MARK", struct.pack(">H", 65535) + b"\0", True)),
    # 1-bit samples and no sound chunk: the reader's frames are zero bytes
    # long, which it divides by (found by the fuzzer).
    "one_bit_no_sound_chunk.aiff": (AIFF, b"FORM" + struct.pack(">I", 4 + 26 + 88) + b"AIFF"
                                    + chunk(b"COMM", struct.pack(">hIh", 1, 73, 1) + extended80(48000), True)
                                    + chunk(b"APPL", bytes(80), True)),
    "not_audio.ogg": (OGG, b"OggS" + bytes(60)),
}

OUT.mkdir(exist_ok=True)
for name, (extension, data) in SEEDS.items():
    (OUT / name).write_bytes(bytes([extension]) + data)
