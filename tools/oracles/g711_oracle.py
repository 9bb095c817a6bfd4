#!/usr/bin/python3
"""G.711 tables from the ITU-T G.191 rules, written independently of the C++ codecs.

Usage:
  g711_oracle.py tables            the G.191 tables
  g711_oracle.py audioop           the same tables computed by Python's audioop
  g711_oracle.py halved mulaw|alaw SAMPLESHEX
      8 kHz coding of 16 kHz int16 samples: numpy pair averages (truncating toward zero),
      then the G.191 table.
Tables print one line each: "<law>_enc <hex of 65536 codes for -32768..32767>" and
"<law>_dec <hex of 256 int16 little-endian levels>".
"""
import sys
import warnings

try:
    import numpy as np
except ImportError:
    sys.exit("g711_oracle.py needs the Python module numpy: apt-get install python3-numpy")


def mulaw_compress(x):
    # G.191 g711.c: one's complement folding, 14-bit magnitude, bias 33, clip at 0x1FFF.
    magnitude = ((~x) if x < 0 else x) >> 2
    magnitude += 33
    if magnitude > 0x1FFF:
        magnitude = 0x1FFF
    segment = 1
    rest = magnitude >> 6
    while rest:
        segment += 1
        rest >>= 1
    code = ((8 - segment) << 4) | (0x0F - ((magnitude >> segment) & 0x0F))
    if x >= 0:
        code |= 0x80
    return code


def mulaw_expand(code):
    sign = -1 if code < 0x80 else 1
    complemented = (~code) & 0xFF
    exponent = (complemented >> 4) & 0x07
    mantissa = complemented & 0x0F
    step = 4 << (exponent + 1)
    return sign * ((0x80 << exponent) + step * mantissa + step // 2 - 4 * 33)


def alaw_compress(x):
    value = ((~x) if x < 0 else x) >> 4
    if value > 15:
        exponent = 1
        while value > 16 + 15:
            value >>= 1
            exponent += 1
        value -= 16
        value += exponent << 4
    if x >= 0:
        value |= 0x80
    return value ^ 0x55


def alaw_expand(code):
    value = (code ^ 0x55) & 0x7F
    exponent = value >> 4
    mantissa = value & 0x0F
    if exponent > 0:
        mantissa += 16
    mantissa = (mantissa << 4) + 8
    if exponent > 1:
        mantissa <<= exponent - 1
    return mantissa if code > 127 else -mantissa


def levels_hex(levels):
    return np.array(levels, dtype='<i2').tobytes().hex()


def print_tables(enc_mu, dec_mu, enc_a, dec_a):
    print('mulaw_enc', bytes(enc_mu).hex())
    print('mulaw_dec', levels_hex(dec_mu))
    print('alaw_enc', bytes(enc_a).hex())
    print('alaw_dec', levels_hex(dec_a))


def main():
    inputs = range(-32768, 32768)
    if sys.argv[1] == 'tables':
        print_tables([mulaw_compress(x) for x in inputs], [mulaw_expand(c) for c in range(256)],
                     [alaw_compress(x) for x in inputs], [alaw_expand(c) for c in range(256)])
    elif sys.argv[1] == 'audioop':
        with warnings.catch_warnings():
            warnings.simplefilter('ignore', DeprecationWarning)
            import audioop
        samples = np.arange(-32768, 32768, dtype='<i2').tobytes()
        codes = bytes(range(256))
        print_tables(audioop.lin2ulaw(samples, 2), np.frombuffer(audioop.ulaw2lin(codes, 2), '<i2'),
                     audioop.lin2alaw(samples, 2), np.frombuffer(audioop.alaw2lin(codes, 2), '<i2'))
    elif sys.argv[1] == 'halved':
        compress = mulaw_compress if sys.argv[2] == 'mulaw' else alaw_compress
        samples = np.frombuffer(bytes.fromhex(sys.argv[3]), dtype='<i2').astype(np.int64)
        pairs = samples[: len(samples) // 2 * 2].reshape(-1, 2)
        averages = np.fix(pairs.sum(axis=1) / 2).astype(np.int64)
        print(bytes(compress(int(a)) for a in averages).hex())
    else:
        sys.exit('unknown command')


if __name__ == '__main__':
    main()
