#!/usr/bin/python3
"""Fixtures and oracles of the audio player tests (ffmpeg, numpy, espeak-ng).

Usage:
  player_tools.py mp3 OUT KIND          KIND: mono44 | mpeg2 | stereo (ID3v2 tag with a PNG
                                        cover, no Xing frame); mp3 OUT long SECONDS: no tag
  player_tools.py id3pad IN OUT         replaces IN's tag by a 266-byte one (size 00 00 02 00)
  player_tools.py wav OUT KIND          KIND: u8 | s16 | stereo | s16_96k | s24 | f32 | rf64
  player_tools.py riff OUTDIR           hand-made images: odd LIST chunks with and without
                                        pad, a short fmt, a cut data chunk
  player_tools.py decode IN OUT [first] [mp3]  ffmpeg's 48 kHz mono s16le (first: channel 0
                                        only; mp3: the fixed-point MP3 decoder)
  player_tools.py compare REF TEST TOL  REF inside TEST: TEST may only start with silence
                                        before it (the device ran before the first write);
                                        max |REF-TEST| from there; exits 1 above TOL
  player_tools.py find REF TEST         the lag of REF inside TEST by correlation, and the
                                        normalised peak ("lag peak")
  player_tools.py tones OUT F,D,S,E...  numpy float32 model of the tone synthesis
  player_tools.py echo OUTDIR           16 kHz far (English), near (German), the microphone
                                        with the echo (mic) and with near speech (near_mic)
  player_tools.py erle MIC OUT FROM_S   echo return loss enhancement in dB after FROM_S
  player_tools.py stream RECORD START DATA STOP OUT
                                        the microphone stream the scripted controller recorded:
                                        prints "START_ID RATE DATA_COUNT LENGTHS_OK STOP_ID"
                                        and writes the data blocks' bytes joined to OUT
  player_tools.py played RECORD         "REPORT CLIP" of each 20188 the controller recorded
  player_tools.py energy_db A B FROM_S  10 log10(E[A^2] / E[B^2]) after FROM_S
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    sys.exit('numpy is missing: apt-get install python3-numpy')

from sound_tools import ffmpeg, need  # noqa: E402  (after the numpy check)


def speech(out_wav, text, voice=None):
    need('espeak-ng', 'espeak-ng')
    command = ['espeak-ng', '-w', out_wav]
    if voice:
        command += ['-v', voice]
    subprocess.run(command + [text], check=True)


def read_s16(path):
    return np.fromfile(path, dtype='<i2').astype(np.int64)


def make_mp3(out, kind):
    with tempfile.TemporaryDirectory() as work:
        cover = os.path.join(work, 'cover.png')
        ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=64x64', '-frames:v', '1', cover)
        source = os.path.join(work, 'source.wav')
        speech(source, 'The garage door is open. Please close it before leaving the house.')
        rate, channels = {'mono44': ('44100', '1'), 'mpeg2': ('22050', '1'),
                          'stereo': ('44100', '2')}[kind]
        inputs = ['-i', source]
        maps = ['-map', '0:a', '-map', '1:v']
        if kind == 'stereo':
            # different channels, so taking the first one is visible
            inputs += ['-f', 'lavfi', '-i', 'sine=frequency=300:duration=3']
            maps = ['-filter_complex', '[0:a]aresample=44100[a];[1:a]volume=0.3[b];'
                    '[a][b]join=inputs=2:channel_layout=stereo[s]', '-map', '[s]', '-map', '2:v']
        ffmpeg(*inputs, '-i', cover, *maps,
               '-c:a', 'libmp3lame', '-b:a', '128k' if kind != 'mpeg2' else '64k', '-ar', rate,
               '-ac', channels, '-write_xing', '0', '-id3v2_version', '3', '-c:v', 'png',
               '-disposition:v', 'attached_pic', out)


def make_long_mp3(out, seconds):
    ffmpeg('-f', 'lavfi', '-i', f'sine=frequency=440:duration={seconds}:sample_rate=44100',
           '-c:a', 'libmp3lame', '-b:a', '128k', '-ac', '1', '-write_xing', '0',
           '-id3v2_version', '0', out)


def id3pad(src, out):
    data = open(src, 'rb').read()
    start = 0
    if data[:3] == b'ID3':
        start = 10 + (data[6] << 21) + (data[7] << 14) + (data[8] << 7) + data[9]
    tag = b'ID3\x03\x00\x00\x00\x00\x02\x00' + bytes(256)
    open(out, 'wb').write(tag + data[start:])


def make_wav(out, kind):
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, 'source.wav')
        speech(source, 'Welcome home')
        options = {
            'u8': ['-ar', '8000', '-ac', '1', '-c:a', 'pcm_u8'],
            's16': ['-ar', '16000', '-ac', '1', '-c:a', 'pcm_s16le'],
            'stereo': ['-filter_complex', '[0:a]aresample=22050,asplit[l][r];[r]volume=0.5[r2];'
                       '[l][r2]join=inputs=2:channel_layout=stereo', '-c:a', 'pcm_s16le'],
            's16_96k': ['-ar', '96000', '-ac', '1', '-c:a', 'pcm_s16le'],
            's24': ['-ar', '48000', '-ac', '1', '-c:a', 'pcm_s24le'],
            'f32': ['-ar', '48000', '-ac', '1', '-c:a', 'pcm_f32le'],
            'rf64': ['-ar', '11025', '-ac', '1', '-c:a', 'pcm_s16le', '-rf64', 'auto'],
        }[kind]
        ffmpeg('-i', source, *options, '-f', 'wav', out)


def chunk(cid, body, pad=True):
    data = cid + struct.pack('<I', len(body)) + body
    if pad and len(body) % 2:
        data += b'\x00'
    return data


def riff(chunks):
    body = b'WAVE' + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(body)) + body


def make_riff(outdir):
    os.makedirs(outdir, exist_ok=True)
    samples = struct.pack('<8h', 1, -2, 3, -4, 1000, -1000, 32767, -32768)
    fmt16 = struct.pack('<HHIIHH', 1, 1, 8000, 16000, 2, 16)
    images = {
        'list_padded': riff([chunk(b'fmt ', fmt16), chunk(b'LIST', b'abc'), chunk(b'data', samples)]),
        'list_unpadded': riff([chunk(b'fmt ', fmt16), chunk(b'LIST', b'abc', pad=False),
                               chunk(b'data', samples)]),
        'odd_junk_padded': riff([chunk(b'JUNK', b'x' * 5), chunk(b'fmt ', fmt16), chunk(b'data', samples)]),
        'short_fmt': riff([chunk(b'fmt ', fmt16[:14]), chunk(b'data', samples)]),
        'cut_data': riff([chunk(b'fmt ', fmt16), chunk(b'data', samples)])[:-6],
        'no_data': riff([chunk(b'fmt ', fmt16)]),
        'empty_data': riff([chunk(b'fmt ', fmt16), chunk(b'data', b'')]),
        'huge_list': riff([chunk(b'fmt ', fmt16), b'LIST' + struct.pack('<I', 0xFFFFFFF8)]),
        'cut_header': riff([chunk(b'fmt ', fmt16)])[:22],
        'samples': samples,
    }
    for name, data in images.items():
        open(os.path.join(outdir, name), 'wb').write(data)


def decode(src, out, options):
    extra = ['-af', 'pan=mono|c0=c0'] if 'first' in options else ['-ac', '1']
    # the player decodes MP3 with FFmpeg's fixed-point decoder, named "mp3"
    decoder = ['-c:a', 'mp3'] if 'mp3' in options else []
    ffmpeg(*decoder, '-i', src, *extra, '-ar', '48000', '-f', 's16le', out)


def best_lag(ref, test):
    size = 1
    while size < len(ref) + len(test):
        size *= 2
    corr = np.fft.irfft(np.fft.rfft(test.astype(np.float64), size) *
                        np.conj(np.fft.rfft(ref.astype(np.float64), size)), size)
    return int(np.argmax(corr[:max(1, len(test) - len(ref) // 2)]))


def compare(ref_path, test_path, tol):
    ref = read_s16(ref_path)
    test = read_s16(test_path)
    lag = best_lag(ref, test)
    if np.any(test[:lag] != 0):
        print(f'lag {lag}: sound before the reference starts')
        sys.exit(1)
    n = min(len(ref), len(test) - lag)
    if n < len(ref) * 0.98:
        print(f'short: {n} of {len(ref)}')
        sys.exit(1)
    # the last samples come from the converters' final flush, which differ slightly
    n = max(0, n - 32)
    worst = int(np.max(np.abs(ref[:n] - test[lag:lag + n]))) if n else 0
    at = int(np.argmax(np.abs(ref[:n] - test[lag:lag + n]))) if n else 0
    print(f'lag {lag} max {worst} at {at} over {n} of {len(ref)}')
    if worst > tol:
        sys.exit(1)


def find(ref_path, test_path):
    ref = read_s16(ref_path).astype(np.float64)
    test = read_s16(test_path).astype(np.float64)
    size = 1
    while size < len(ref) + len(test):
        size *= 2
    corr = np.fft.irfft(np.fft.rfft(test, size) * np.conj(np.fft.rfft(ref, size)), size)
    lag = int(np.argmax(corr[:len(test)]))
    seg = test[lag:lag + len(ref)]
    if len(seg) < len(ref):
        print(f'{lag} 0')
        return
    peak = float(np.dot(seg, ref) / (np.linalg.norm(seg) * np.linalg.norm(ref) + 1e-9))
    print(f'{lag} {peak:.4f}')


def tones(out, specs):
    segments = [tuple(int(v) for v in s.split(',')) for s in specs]
    lengths = [d * 48000 // 1000 for (_, d, _, _) in segments]
    n = sum(lengths)
    out_samples = np.zeros(n, dtype=np.int16)
    l = 0
    for (freq, _, start, end), m in zip(segments, lengths):
        if m == 0:
            continue
        k = np.arange(m, dtype=np.int64)
        # integer division truncating toward zero, as C does
        delta = (end - start) * np.minimum(k, m)
        level = start + np.sign(delta) * (np.abs(delta) // m)
        t = np.arange(l, l + m, dtype=np.float32)
        phase = (t / np.float32(48000) * np.float32(6.28)) * np.float32(freq)
        value = np.sin(phase.astype(np.float32)).astype(np.float32) * level.astype(np.float32) \
            / np.float32(100) * np.float32(62000)
        out_samples[l:l + m] = np.clip(value, -32767, 32767).astype(np.int16)
        l += m
    out_samples.astype('<i2').tofile(out)


def echo(outdir):
    os.makedirs(outdir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        far_wav = os.path.join(work, 'far.wav')
        near_wav = os.path.join(work, 'near.wav')
        speech(far_wav, 'The front door is open. Somebody is waiting at the gate. '
                        'Please answer the intercom or open the door for the visitor now.')
        speech(near_wav, 'Guten Tag, ich bringe ein Paket fuer Sie.', voice='de')
        far_raw = os.path.join(outdir, 'far.raw')
        near_raw = os.path.join(outdir, 'near.raw')
        ffmpeg('-i', far_wav, '-ar', '16000', '-ac', '1', '-f', 's16le', far_raw)
        ffmpeg('-i', near_wav, '-ar', '16000', '-ac', '1', '-f', 's16le', near_raw)
    far = read_s16(far_raw).astype(np.float64)
    rng = np.random.default_rng(7)
    echo_signal = np.zeros(len(far))
    for delay_ms, gain in ((40, 0.5), (55, 0.2), (70, 0.1)):
        d = delay_ms * 16
        echo_signal[d:] += gain * far[:len(far) - d]
    mic = echo_signal + rng.normal(0, 30, len(far))
    np.clip(np.round(mic), -32768, 32767).astype('<i2').tofile(os.path.join(outdir, 'mic.raw'))
    # the near party at the same microphone: noise for a second, then speech over it
    near = np.concatenate([np.zeros(16000), read_s16(near_raw).astype(np.float64)])
    near += rng.normal(0, 30, len(near))
    np.clip(np.round(near), -32768, 32767).astype('<i2').tofile(os.path.join(outdir, 'near_mic.raw'))


def erle(mic_path, out_path, from_s):
    mic = read_s16(mic_path).astype(np.float64)
    out = read_s16(out_path).astype(np.float64)
    start = int(float(from_s) * 16000)
    n = min(len(mic), len(out))
    e_mic = np.mean(mic[start:n] ** 2)
    e_out = np.mean(out[start:n] ** 2) + 1e-9
    print(f'{10 * np.log10(e_mic / e_out):.2f}')


def energy_db(a_path, b_path, from_s):
    a = read_s16(a_path).astype(np.float64)
    b = read_s16(b_path).astype(np.float64)
    start = int(float(from_s) * 16000)
    n = min(len(a), len(b))
    ea = np.mean(a[start:n] ** 2) + 1e-9
    eb = np.mean(b[start:n] ** 2) + 1e-9
    print(f'{10 * np.log10(ea / eb):.2f}')


def load_records(path):
    import json
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def stream(record, start, data, stop, out):
    records = [r for r in load_records(record) if 'code' in r]
    starts = [r for r in records if r['code'] == int(start)]
    blocks = [r for r in records if r['code'] == int(data)]
    stops = [r for r in records if r['code'] == int(stop)]
    start_id, rate = -1, 0
    if starts:
        body = bytes.fromhex(starts[0]['body'])
        start_id, = struct.unpack_from('<i', body, 0)
        rate, = struct.unpack_from('<I', body, 8)
    joined = b''
    lengths_ok = 1
    for r in blocks:
        body = bytes.fromhex(r['body'])
        sid, length = struct.unpack_from('<ii', body, 0)
        if sid != start_id or length != 11026 or len(body) != 8 + (length + 3) // 4 * 4:
            lengths_ok = 0
        joined += body[8:8 + length]
    open(out, 'wb').write(joined)
    stop_id = struct.unpack_from('<i', bytes.fromhex(stops[0]['body']), 0)[0] if stops else -1
    print(start_id, rate, len(blocks), lengths_ok, stop_id, len(stops))


def played(record):
    for r in load_records(record):
        if r.get('code') == 20188:
            print(*struct.unpack_from('<ii', bytes.fromhex(r['body']), 0))


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == 'mp3':
        if args[1] == 'long':
            make_long_mp3(args[0], args[2])
        else:
            make_mp3(args[0], args[1])
    elif command == 'id3pad':
        id3pad(args[0], args[1])
    elif command == 'wav':
        make_wav(args[0], args[1])
    elif command == 'riff':
        make_riff(args[0])
    elif command == 'decode':
        decode(args[0], args[1], args[2:])
    elif command == 'compare':
        compare(args[0], args[1], int(args[2]))
    elif command == 'find':
        find(args[0], args[1])
    elif command == 'tones':
        tones(args[0], args[1:])
    elif command == 'echo':
        echo(args[0])
    elif command == 'erle':
        erle(args[0], args[1], args[2])
    elif command == 'stream':
        stream(*args[:5])
    elif command == 'played':
        played(args[0])
    elif command == 'energy_db':
        energy_db(args[0], args[1], args[2])
    else:
        sys.exit(f'unknown command {command}')


if __name__ == '__main__':
    main()
