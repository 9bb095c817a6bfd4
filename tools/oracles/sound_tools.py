#!/usr/bin/python3
"""Real encoders and decoders and measurements for the sound tests (files in, text out).

Usage:
  sound_tools.py g711_ffmpeg WORKDIR
      ffmpeg's pcm_mulaw/pcm_alaw tables, in the line format of g711_oracle.py
  sound_tools.py decode_g711 mulaw|alaw IN OUT      ffmpeg -f LAW -ar 8000 to s16le
  sound_tools.py decode_ogg_opus IN.ogg OUT.raw     ffmpeg's native opus decoder, 16 kHz s16le
  sound_tools.py snr REF.raw TEST.raw MAXSHIFT
      best signal-to-noise ratio (dB) of TEST against REF over shifts of TEST by
      -MAXSHIFT..MAXSHIFT samples; prints "<snr> <shift>"
  sound_tools.py spectrum IN.raw RATE                 "<peak Hz> <level dBFS>" of a Hann-windowed FFT
  sound_tools.py peak_levels IN.raw BLOCKBYTES        largest |sample| / 327 of each block
"""
import os
import shutil
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("sound_tools.py needs the Python module numpy: apt-get install python3-numpy")


def need(tool, package):
    if shutil.which(tool) is None:
        sys.exit(f'{tool} is missing: apt-get install {package}')


def ffmpeg(*args):
    need('ffmpeg', 'ffmpeg')
    subprocess.run(['ffmpeg', '-nostdin', '-loglevel', 'error', '-y', *args], check=True)


def read_s16(path):
    return np.fromfile(path, dtype='<i2').astype(np.float64)


def main():
    command = sys.argv[1]
    if command == 'g711_ffmpeg':
        work = sys.argv[2]
        linear = os.path.join(work, 'linear.raw')
        codes = os.path.join(work, 'codes.raw')
        coded = os.path.join(work, 'coded.raw')
        expanded = os.path.join(work, 'expanded.raw')
        np.arange(-32768, 32768, dtype='<i2').tofile(linear)
        with open(codes, 'wb') as f:
            f.write(bytes(range(256)))
        for law in ('mulaw', 'alaw'):
            ffmpeg('-f', 's16le', '-ar', '8000', '-ac', '1', '-i', linear, '-f', law, coded)
            ffmpeg('-f', law, '-ar', '8000', '-ac', '1', '-i', codes, '-f', 's16le', expanded)
            print(f'{law}_enc', open(coded, 'rb').read().hex())
            print(f'{law}_dec', open(expanded, 'rb').read().hex())
    elif command == 'decode_g711':
        ffmpeg('-f', sys.argv[2], '-ar', '8000', '-ac', '1', '-i', sys.argv[3], '-f', 's16le', sys.argv[4])
    elif command == 'decode_ogg_opus':
        ffmpeg('-c:a', 'opus', '-i', sys.argv[2], '-ar', '16000', '-ac', '1', '-f', 's16le', sys.argv[3])
    elif command == 'snr':
        ref = read_s16(sys.argv[2])
        test = read_s16(sys.argv[3])
        best = (-1e9, 0)
        for shift in range(-int(sys.argv[4]), int(sys.argv[4]) + 1):
            a = ref[max(0, -shift):]
            b = test[max(0, shift):]
            n = min(len(a), len(b))
            if n < 1000:
                continue
            a, b = a[:n], b[:n]
            noise = np.sum((a - b) ** 2)
            snr = 10 * np.log10(np.sum(a ** 2) / noise) if noise > 0 else 200.0
            best = max(best, (snr, shift))
        print(f'{best[0]:.2f} {best[1]}')
    elif command == 'spectrum':
        samples = read_s16(sys.argv[2])
        rate = float(sys.argv[3])
        window = np.hanning(len(samples))
        spectrum = np.abs(np.fft.rfft(samples * window))
        peak = int(np.argmax(spectrum))
        amplitude = spectrum[peak] * 2 / np.sum(window)
        print(f'{peak * rate / len(samples):.3f} {20 * np.log10(amplitude / 32768):.3f}')
    elif command == 'peak_levels':
        samples = np.fromfile(sys.argv[2], dtype='<i2').astype(np.int64)
        block = int(sys.argv[3]) // 2
        print(' '.join(str(int(np.max(np.abs(samples[i:i + block]))) // 327)
                       for i in range(0, len(samples) - block + 1, block)))
    else:
        sys.exit('unknown command')


if __name__ == '__main__':
    main()
