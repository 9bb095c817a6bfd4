"""Known answers (RFC 3711 B.2, B.3) and cross-checks of the two SRTP back ends of
kt_controller.msg_cipher. Run: /usr/bin/python3 -m unittest test_msg_cipher"""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kt_controller import msg_cipher as mc  # noqa: E402

H = bytes.fromhex


class KeyDerivationB3(unittest.TestCase):
    MASTER_KEY = H("E1F97A0D3E018BE0D64FA32C06DE4139")
    MASTER_SALT = H("0EC675AD498AFEEBB6960B3AABE6")

    def test_session_keys(self):
        cases = [
            (0, 16, "C61E7A93744F39EE10734AFE3FF7A087", "cipher key"),
            (2, 14, "30CBBC08863D8C85D49DB34A9AE1", "cipher salt"),
            (1, 94, "CEBE321F6FF7716B6FD4AB49AF256A15" "6D38BAA48F0A0ACF3C34E2359E6CDBCE"
                    "E049646C43D9327AD175578EF7227098" "6371C10C9A369AC2F94A8C5FBCDDDC25"
                    "6D6E919A48B610EF17C2041E47403576" "6B68642C59BBFC2F34DB60DBDFB2",
             "auth key, the whole PRF output"),
        ]
        for label, length, expected, why in cases:
            with self.subTest(why):
                self.assertEqual(
                    mc.derive_session_key(self.MASTER_KEY, self.MASTER_SALT, label, length),
                    H(expected))

    def test_context_uses_the_derived_keys(self):
        context = mc.OwnSrtpContext(self.MASTER_KEY + self.MASTER_SALT, 0)
        self.assertEqual(context.cipher_key, H("C61E7A93744F39EE10734AFE3FF7A087"))
        self.assertEqual(context.auth_key, H("CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4"))
        self.assertEqual(context.session_salt, H("30CBBC08863D8C85D49DB34A9AE1"))


class KeystreamB2(unittest.TestCase):
    def test_aes_cm_blocks(self):
        iv = mc.packet_iv(H("F0F1F2F3F4F5F6F7F8F9FAFBFCFD"), ssrc=0, index=0)
        self.assertEqual(iv, H("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000"))
        stream = mc.aes_cm_keystream(H("2B7E151628AED2A6ABF7158809CF4F3C"), iv, 0xFF02 * 16)
        for counter, block in [
                (0x0000, "E03EAD0935C95E80E166B16DD92B4EB4"),
                (0x0001, "D23513162B02D0F72A43A2FE4A5F97AB"),
                (0x0002, "41E95B3BB0A2E8DD477901E4FCA894C0"),
                (0xFEFF, "EC8CDF7398607CB0F2D21675EA9EA1E4"),
                (0xFF00, "362B7C3C6773516318A077D7FC5073AE"),
                (0xFF01, "6A2CC3787889374FBEB4C81B17BA6C44")]:
            with self.subTest(counter=counter):
                self.assertEqual(stream[counter * 16:(counter + 1) * 16], H(block))

    def test_iv_places_ssrc_and_index(self):
        iv = mc.packet_iv(bytes(14), ssrc=0x11223344, index=0x0000AABBCCDD)
        self.assertEqual(iv, H("00000000112233440000AABBCCDD0000"))


class KeyText(unittest.TestCase):
    def test_master_is_prefix_colon_first_name_character(self):
        master = mc.master_key_text(mc.SEND_KEY_PREFIX, "Xavier")
        self.assertEqual(master, (mc.SEND_KEY_PREFIX + ":X").encode())
        self.assertEqual(mc.master_key_text("short", "ab"), b"short:ab" + bytes(22))


def rtp(seq, ssrc, payload, timestamp=0):
    return struct.pack(">BBHII", 0x80, mc.PAYLOAD_TYPE, seq, timestamp, ssrc) + payload


class BackEndsAgree(unittest.TestCase):
    MASTER = bytes(range(30))

    def streams(self):
        return {"own": (mc.OwnSrtpContext(self.MASTER, 7), mc.OwnSrtpContext(self.MASTER, 7)),
                "libsrtp": (mc.LibSrtpContext(self.MASTER, 7), mc.LibSrtpContext(self.MASTER, 7))}

    def test_same_bytes_and_cross_unprotect_across_the_sequence_wrap(self):
        streams = self.streams()
        for seq in (65533, 65534, 65535, 0, 1):
            packet = rtp(seq, 7, b"text %d" % seq)
            own = streams["own"][0].protect(packet)
            lib = streams["libsrtp"][0].protect(packet)
            self.assertEqual(own, lib, "seq %d" % seq)
            self.assertEqual(streams["own"][1].unprotect(lib), packet)
            self.assertEqual(streams["libsrtp"][1].unprotect(own), packet)

    def test_refusals(self):
        for name, (sender, receiver) in self.streams().items():
            with self.subTest(name):
                blob = sender.protect(rtp(5, 7, b"secret"))
                tampered = bytearray(blob)
                tampered[13] ^= 1
                with self.assertRaises(mc.CipherError):
                    receiver.unprotect(bytes(tampered))
                self.assertEqual(receiver.unprotect(blob), rtp(5, 7, b"secret"))
                with self.assertRaises(mc.CipherError):
                    receiver.unprotect(blob)   # replay
                with self.assertRaises(mc.CipherError):
                    receiver.unprotect(blob[:-1])
                other = mc.OwnSrtpContext(self.MASTER, 8).protect(rtp(6, 8, b"x"))
                with self.assertRaises(mc.CipherError):
                    receiver.unprotect(other)  # another SSRC


class ControllerCipherRoundTrip(unittest.TestCase):
    def test_client_directions_are_swapped(self):
        for backend in mc.BACKENDS:
            with self.subTest(backend):
                controller = mc.ControllerCipher("conn-1", backend)
                blob = controller.encipher("h\u00e9llo", 16, timestamp=99)
                self.assertEqual(blob[:12], rtp(0, mc.RECEIVE_SSRC, b"", 99))
                self.assertEqual(controller.sequence, 1)
                # The receive direction's key cannot read it as a send-direction field.
                self.assertIsNone(mc.decipher("conn-1", blob, 16, backend))
                client_side = mc.ControllerCipher("conn-1", backend,
                                                  send_prefix=mc.RECEIVE_KEY_PREFIX,
                                                  send_ssrc=mc.RECEIVE_SSRC)
                self.assertEqual(client_side.decipher(blob, 16), "h\u00e9llo")

    def test_overlong_text_is_refused_without_advancing(self):
        controller = mc.ControllerCipher("n")
        with self.assertRaises(mc.CipherError):
            controller.encipher("x" * 1025, 8)
        self.assertEqual(controller.sequence, 0)
        self.assertEqual(len(controller.encipher("x" * 1024, 8)), 1024 + 22)


if __name__ == "__main__":
    unittest.main()
