"""Prints md5sum's line for the file named by the first argument (coreutils' digest, an
independent computation for the tests that compare cache digests)."""

import subprocess
import sys

sys.stdout.write(subprocess.run(["md5sum", sys.argv[1]], check=True, capture_output=True,
                                text=True).stdout)
