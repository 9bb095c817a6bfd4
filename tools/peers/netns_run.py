#!/usr/bin/python3
"""Runs a program inside a fresh network + mount namespace (nothing reaches the machine's own
network), with KT_NETNS_INNER set to the layout's name. As root no user namespace is needed
(a chrooted process is refused one); other users get a user namespace too.

  netns_run.py routed PROGRAM ARGS...    veth v0 with 169.254.3.4/16 then 192.168.7.20/24,
                                         default route via 192.168.7.1 on v0
  netns_run.py isolated PROGRAM ARGS...  only loopback, no route

Prints the program's output; exits with its exit code (77 when namespaces are unavailable).
"""
import os
import shutil
import subprocess
import sys

LAYOUTS = {
    "routed": "mount -t sysfs sysfs /sys && ip link set lo up && "
              "ip link add v0 type veth peer name v1 && "
              "ip addr add 169.254.3.4/16 dev v0 && ip addr add 192.168.7.20/24 dev v0 && "
              "ip link set v1 up && ip link set v0 up && "
              "ip route add default via 192.168.7.1 dev v0",
    "isolated": "mount -t sysfs sysfs /sys && ip link set lo up",
}


def main():
    layout = sys.argv[1]
    for program, package in (("unshare", "util-linux"), ("ip", "iproute2"), ("mount", "mount")):
        if shutil.which(program) is None:
            sys.exit("netns_run.py needs `%s`: apt-get install %s" % (program, package))
    # A chrooted root cannot make "/" private (it is no mount point there): it leaves the
    # propagation alone and makes only /sys private before mounting the namespace's sysfs over it.
    if os.geteuid() == 0:
        unshare = ["unshare", "-nm", "--propagation", "unchanged"]
        private = "mount --make-rprivate /sys && "
    else:
        unshare = ["unshare", "-rnm"]
        private = ""
    probe = subprocess.run(unshare + ["true"], capture_output=True)
    if probe.returncode != 0:
        print("namespaces unavailable")
        sys.exit(77)
    environment = dict(os.environ, KT_NETNS_INNER=layout)
    # The program and its arguments reach the shell as positional parameters, never as code.
    script = private + LAYOUTS[layout] + ' && exec "$@"'
    result = subprocess.run(unshare + ["sh", "-c", script, "sh"] + sys.argv[2:],
                            env=environment, capture_output=True, text=True, timeout=60)
    sys.stdout.write(result.stdout + result.stderr)
    sys.exit(result.returncode)


if __name__ == "__main__":
    main()
