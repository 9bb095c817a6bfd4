#!/usr/bin/python3
"""Reference for the scan naming hashes and the 8-character ids.

  hash HEX...   for each byte string: '<hash8> <hash16>'
  id8 NAME      first 8 hex digits of md5('karv_' + NAME + ':3526')
"""
import hashlib
import sys

TABLE = [int(v) for v in """
238 179 60 17 32 146 16 214 207 113 190 58 176 111 66 217
47 185 142 125 204 103 117 20 107 228 160 226 235 250 249 82
37 181 22 245 174 68 152 6 196 193 33 5 61 69 248 4
186 78 87 210 3 154 158 213 43 64 67 136 244 41 31 89
45 209 76 109 10 144 29 51 188 110 115 40 223 120 200 72
121 36 175 153 168 138 129 182 208 135 46 98 53 155 255 39
184 172 88 122 96 229 70 77 112 145 92 85 140 167 183 50
83 225 71 192 163 203 24 130 233 57 251 219 48 221 94 14
9 246 25 15 242 240 197 90 7 165 202 81 194 150 143 198
101 105 243 23 254 44 86 224 99 147 75 56 170 247 38 139
232 73 166 178 21 171 132 177 231 2 211 234 189 35 220 102
239 137 93 54 157 241 215 124 159 195 134 74 13 49 55 205
91 28 84 156 126 227 128 95 206 106 19 199 52 236 97 218
164 114 100 252 222 149 187 237 27 161 131 212 201 162 127 133
123 62 26 34 108 80 169 118 18 11 180 63 151 104 8 141
216 253 65 173 191 1 12 59 42 230 30 79 116 119 148 0
""".split()]
assert sorted(TABLE) == list(range(256))


def hash8(data):
    h = len(data) % 256
    for c in data:
        h = TABLE[(h + c) % 256]
    return h


def hash16(data):
    shifted = bytes(c + 1 for c in data if c != 255)
    return hash8(data) | hash8(shifted) << 8


def main():
    if sys.argv[1] == "hash":
        for item in sys.argv[2:]:
            data = bytes.fromhex(item)
            print(hash8(data), hash16(data))
    elif sys.argv[1] == "id8":
        text = ("karv_" + sys.argv[2] + ":3526").encode("latin-1")
        print(hashlib.md5(text).hexdigest()[:8])


if __name__ == "__main__":
    main()
