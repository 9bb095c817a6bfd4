#!/usr/bin/python3
"""The built configurator saving a file the scripted controller sends: 20134, the save dialog
answered (a zenity of the test's own first on PATH records its arguments and answers with the
path the test chose), 20209, then 20135 pieces of a 256,004-byte file. The bytes on disk are
exactly what was sent, or the save is refused with its log line and the file removed. The
names the controller suggests reach the dialog as a base name in the documents folder or the
folder the user chose last. The tunnel's progress texts reach the program's standard output.
Headless: SDL's offscreen driver.

usage: local_services_process_test.py QUILLET
"""
import itertools
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools/peers/controller"))

import x11_script  # noqa: E402
from x11_script import fail, wait_for  # noqa: E402

SAVE_REQUEST, SAVE_DATA, SAVE_READY = 20134, 20135, 20209
# The assertion report (9501) the configurator sends when a save request finds a dialog open.
ASSERTION_REPORT, SAVE_DROPPED_LINE = 9501, 4496
SIZE = 256004
REFUSED = "save data refused"
REPLACED_DROPPED = "save data of a replaced save dropped"

# Records each start as its argument count and arguments, each ended by a NUL; answers with
# the first line of the answer file, or cancels (status 1) when it is empty. A shell script:
# a Python start for each of the many dialogs cost more than the rest of the fake.
FAKE_ZENITY = """#!/bin/sh
printf '%%s\\0' "$#" "$@" >> '%s'
read -r answer < '%s'
[ -n "$answer" ] || exit 1
printf '%%s\\n' "$answer"
"""


class Session:
    def __init__(self, program, work):
        from kt_controller import ScriptedController
        self.work = work
        self.home = os.path.join(work, "home")
        self.documents = os.path.join(self.home, "Documents")
        os.makedirs(self.documents)
        bin_folder = os.path.join(work, "bin")
        os.makedirs(bin_folder)
        self.dialog_log = os.path.join(work, "zenity.log")
        self.answer_file = os.path.join(work, "answer")
        open(self.dialog_log, "w").close()
        open(self.answer_file, "w").close()
        # The browser: fetches the address it is given.
        self.browsed = os.path.join(work, "browsed.html")
        browser = os.path.join(bin_folder, "xdg-open")
        with open(browser, "w") as f:
            f.write("#!/bin/sh\ncurl -s --max-time 60 -o '%s.part' \"$1/\" && mv '%s.part' '%s'\n"
                    % (self.browsed, self.browsed, self.browsed))
        os.chmod(browser, 0o700)
        zenity = os.path.join(bin_folder, "zenity")
        with open(zenity, "w") as f:
            f.write(FAKE_ZENITY % (self.dialog_log, self.answer_file))
        os.chmod(zenity, 0o700)
        self.ctl = ScriptedController(password="demo", record_path=os.path.join(work, "record.jsonl"))
        self.ctl.start()
        self.pings = x11_script.keep_alive(self.ctl)
        data_home = os.path.join(work, "data")
        os.makedirs(data_home)
        env = dict(os.environ, XDG_DATA_HOME=data_home, HOME=self.home, SDL_VIDEODRIVER="offscreen",
                   DISPLAY="", LP_NUM_THREADS="1", KT_LAN_PROBE="127.0.0.1:9",
                   KT_RELAY_HOST="127.0.0.9",
                   PATH=bin_folder + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        x11_script.leak_checks.environment(env, program)
        env.pop("XDG_DOCUMENTS_DIR", None)
        x11_script.program_log = os.path.join(work, "quillet.out")
        x11_script.data_log = x11_script.program_logs_in(data_home)
        self.log_path = x11_script.data_log
        self.output_path = x11_script.program_log
        with open(x11_script.program_log, "w") as out:
            self.process = subprocess.Popen([program, 'systemid="127.0.0.1:%d"' % self.ctl.port,
                                             'password="demo"'], env=env, stdout=out,
                                            stderr=subprocess.STDOUT)
        if self.ctl.wait_for(20000, timeout=120) is None:
            fail("the configurator did not log in")

    def stop(self):
        x11_script.stop_configurator(self.process)
        self.pings.set()
        self.ctl.stop()

    def alive(self):
        if self.process.poll() is not None:
            fail("the configurator ended (status %s)" % self.process.returncode)

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def dialogs(self):
        with open(self.dialog_log, "rb") as f:
            fields = f.read().split(b"\0")
        # The piece after the last NUL is a start still being written.
        fields.pop()
        starts = []
        at = 0
        while at < len(fields):
            count = int(fields[at])
            if at + 1 + count > len(fields):
                break
            starts.append([os.fsdecode(arg) for arg in fields[at + 1:at + 1 + count]])
            at += 1 + count
        return starts

    def request(self, requester, name, answer, texts=None):
        """20134 with the suggested name, the dialog answered with `answer` (None: cancelled);
        the dialog's arguments."""
        with open(self.answer_file, "w") as f:
            f.write(answer or "")
        before = len(self.dialogs())
        ready = len(self.ctl.messages(SAVE_READY))
        texts = texts or ["Backups", "*.bak", "Save the backup", "bak"]
        # One dialog at a time: a request that comes while the last dialog's thread is still
        # ending is dropped with an assertion report, and is sent again. Only then: a request
        # sent again while the first is merely slow would open a second dialog later, which
        # would take the answer meant for the next request.
        for _ in range(20):
            drops = len(dropped_saves(self.ctl))
            self.ctl.send(SAVE_REQUEST, [("i32", requester)] + [("wstr", t) for t in texts] +
                          [("str" if len(name) > 1000 else "wstr", name)])
            wait_for("a save dialog for requester %d or its drop report" % requester,
                     lambda: len(self.dialogs()) > before or len(dropped_saves(self.ctl)) > drops,
                     seconds=60)
            if len(self.dialogs()) > before:
                break
        else:
            fail("every save request of requester %d was dropped" % requester)
        if answer is not None:
            message = wait_for("20209", lambda: len(self.ctl.messages(SAVE_READY)) > ready and
                               self.ctl.messages(SAVE_READY)[-1], seconds=60)
            if message.body[:4] != requester.to_bytes(4, "little"):
                fail("20209 for %r, not %d" % (message.body[:4].hex(), requester))
        return self.dialogs()[before]

    def piece(self, total, offset, data, length=None):
        self.ctl.send(SAVE_DATA, [("i32", total), ("i32", offset),
                                  ("i32", len(data) if length is None else length), ("hex", data.hex())])

    def settled(self):
        """Every piece sent so far was handled: a ping sent now is answered after them."""
        count = len(self.ctl.messages(20155))
        self.ctl.send(20155, [("i32", 81), ("i32", 81)])
        wait_for("the echo after the pieces", lambda: len(self.ctl.messages(20155)) > count, seconds=60)


def dropped_saves(ctl):
    """The configurator's reports of a save request dropped while a dialog was still open."""
    marks = ("line %d:" % SAVE_DROPPED_LINE).encode()
    return [m for m in ctl.messages(ASSERTION_REPORT)
            if marks in m.body or marks.decode().encode("utf-16-le") in m.body]


def file_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def check_names(s):
    """What the controller suggests is cut to a base name in the documents folder."""
    cases = [("/home/victim/.bashrc", ".bashrc"),
             ("../../../.config/autostart/x.desktop", "x.desktop"),
             ("C:\\Windows\\System32\\evil.bat", "evil.bat"),
             ("C:evil.txt", "evil.txt"),
             ("..", ""),
             ("a\x01b\x1bc\x7f.txt", "abc.txt"),
             ("report", "report.bak"),
             ("n" * 9000, "n" * 251 + ".bak")]
    for suggested, shown in cases:
        args = s.request(11, suggested, None)
        expected = "--filename=" + s.documents + "/" + shown
        if expected not in args:
            fail("suggested %r: the dialog got %r, expected %r" % (suggested[:40], args, expected[:120]))
    # 25,000 bytes are more than a message string holds: the request is dropped with its line.
    before = len(s.dialogs())
    s.ctl.send(SAVE_REQUEST, [("i32", 14)] + [("wstr", t) for t in ["B", "*.bak", "T", "bak"]] +
               [("str", "n" * 25000)])
    wait_for("the long name's line", lambda: "string of 25000 bytes skipped" in s.log())
    s.settled()
    if len(s.dialogs()) != before:
        fail("a 25,000-byte name opened a dialog")
    # A NUL ends the name; what stands before it is a plain name.
    args = s.request(12, "safe.txt\x00/../../x", None)
    if "--filename=" + s.documents + "/safe.txt" not in args:
        fail("a name with a NUL reached the dialog as %r" % args)
    # An extension that names a folder is not appended.
    args = s.request(13, "plain", None, texts=["Backups", "*.bak", "Save", "x/../../y"])
    if "--filename=" + s.documents + "/plain" not in args:
        fail("a folder-naming extension reached the dialog: %r" % args)
    s.alive()


def check_tunnel_output(s, work):
    """The tunnel's progress texts reach the program's own standard output, not only its log:
    a 20247 through relay.py on loopback to a file server, read by the browser."""
    site = os.path.join(work, "site")
    os.makedirs(site)
    with open(os.path.join(site, "served.txt"), "w") as f:
        f.write("web endpoint")
    relay_list = os.path.join(work, "relay_list.txt")
    peers = []
    try:
        web = subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT, "tools/peers/file_server.py"), site],
                               stdout=subprocess.PIPE, text=True)
        peers.append(web)
        relay = subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT, "tools/peers/relay/relay.py"),
                                  "--host", "127.0.0.2", "--quiet", "--tunnel", "44", "--v1-list",
                                  relay_list], stdout=subprocess.PIPE, text=True)
        peers.append(relay)
        web_port = int(web.stdout.readline().split()[0])
        relay_port = int(relay.stdout.readline().split()[0])
        entry = "relay,127.0.0.2,%d\n" % relay_port
        for path in (relay_list, os.path.join(os.path.dirname(s.log_path), "servers.conf")):
            with open(path, "w") as f:
                f.write(entry)
        s.ctl.send(20247, [("wstr", "SYS1"), ("i32", 0x0100007F), ("i32", web_port)])
        wait_for("the page through the tunnel", lambda: os.path.exists(s.browsed), seconds=90)

        def output():
            with open(s.output_path, errors="replace") as f:
                return f.read()
        wait_for("the progress texts on standard output",
                 lambda: all(t in output() for t in ("Inbound Connection from 127.0.0.1",
                                                     "Creating Session Id:", " Closed")), seconds=60)
        if "Inbound Connection from" not in s.log():
            fail("the progress texts left the log")
    finally:
        for peer in peers:
            peer.terminate()
            peer.wait(10)


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp()
    s = None
    try:
        # Before any 20134: ignored, nothing written.
        s = Session(program, work)
        s.piece(SIZE, 0, b"early")
        s.settled()
        wait_for("the line for data without a save", lambda: "save data without a save" in s.log())
        check_names(s)

        content = bytes(random.Random(81).getrandbits(8) for _ in range(SIZE))
        chosen = os.path.join(work, "chosen")
        os.makedirs(chosen)

        # In order, in three pieces: the bytes on disk are the sent ones; later pieces change
        # nothing. The next dialog opens in the folder chosen here.
        whole = os.path.join(chosen, "whole.bak")
        s.request(21, "whole", whole)
        for start in (0, 100000, 200000):
            s.piece(SIZE, start, content[start:start + 100000])
        wait_for("the whole file", lambda: file_bytes(whole) == content, seconds=60)
        s.piece(SIZE, SIZE - 4, content[-4:])
        s.settled()
        if file_bytes(whole) != content:
            fail("a piece after the end changed the saved file")
        args = s.request(22, "next", None)
        if "--filename=" + chosen + "/next.bak" not in args:
            fail("the dialog after a choice did not open in its folder: %r" % args)

        # Out of order, overlapping, past the total, a negative offset, another total, and a
        # length beyond the message: the save is refused and its file removed.
        # (offset, data, total, length field)
        refusals = [("out of order", (200000, content[200000:], SIZE, None)),
                    ("overlapping", (50000, content[50000:150000], SIZE, None)),
                    ("past the total", (100000, content[100000:] + b"X", SIZE, None)),
                    ("negative offset", (-4, content[:100], SIZE, None)),
                    ("another total", (100000, content[100000:100100], SIZE + 1, None)),
                    ("longer than the message", (100000, content[100000:100100], SIZE, 200))]
        for requester, (name, (offset, data, total, length)) in enumerate(refusals, 30):
            path = os.path.join(chosen, "refused%d.bak" % requester)
            refused_before = s.log().count(REFUSED)
            s.request(requester, "refused", path)
            s.piece(SIZE, 0, content[:100000])
            wait_for("the first piece of " + name, lambda: file_bytes(path) == content[:100000])
            s.piece(total, offset, data, length=length)
            wait_for(name + " refused", lambda: s.log().count(REFUSED) > refused_before)
            wait_for(name + ": the file removed", lambda: not os.path.exists(path))
            # The rest of the file finds no save.
            s.piece(SIZE, 100000, content[100000:200000])
            s.settled()
            if os.path.exists(path):
                fail(name + ": a later piece made the file again")
        s.alive()

        # Another requester's save replaces the first before its last byte: the first file
        # goes, and the first save's late pieces, in every order among the second save's, are
        # dropped with their log line; the second file is exactly its own bytes.
        other = bytes(random.Random(82).getrandbits(8) for _ in range(150001))
        first_rest = [(SIZE, start, content[start:start + 100000]) for start in (100000, 200000)]
        second_pieces = [(len(other), start, other[start:end])
                         for start, end in ((0, 50000), (50000, 100000), (100000, len(other)))]
        first = os.path.join(chosen, "first.bak")
        second = os.path.join(chosen, "second.bak")
        requester = 40
        for places in itertools.combinations(range(5), 2):
            rest, own = iter(first_rest), iter(second_pieces)
            order = [next(rest) if i in places else next(own) for i in range(5)]
            name = "".join("A" if i in places else "B" for i in range(5))
            s.request(requester, "first", first)
            s.piece(SIZE, 0, content[:100000])
            wait_for(name + ": the first save's piece",
                     lambda: file_bytes(first) == content[:100000])
            s.request(requester + 1, "second", second)
            requester += 2
            wait_for(name + ": the replaced save removed", lambda: not os.path.exists(first))
            dropped_before = s.log().count(REPLACED_DROPPED)
            for total, offset, data in order:
                s.piece(total, offset, data)
            wait_for(name + ": the second file whole", lambda: file_bytes(second) == other,
                     seconds=60)
            wait_for(name + ": the first save's pieces dropped",
                     lambda: s.log().count(REPLACED_DROPPED) == dropped_before + 2)
            s.settled()
            if os.path.exists(first) or file_bytes(second) != other:
                fail(name + ": a late piece changed a file")
            os.unlink(second)
        s.alive()

        check_tunnel_output(s, work)
        x11_script.end_configurator(s.process)
    finally:
        if s is not None:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
