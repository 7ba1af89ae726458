"""Full-screen grab to PNG on the clipboard at 2560x1440 and 5120x2880, each against
`import -window root` in the same run. Starts its own X server per size (no window manager):

    /usr/bin/python3 bench/capture.py [build dir]

Prints the figures of build/capture_bench; asserts nothing.
"""

import os
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = ["2560x1440", "5120x2880"]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build")
    bench = os.path.join(build, "capture_bench")
    for size in SIZES:
        read, write = os.pipe()
        # -noreset: the painted screen must outlive the bench's painting connection.
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", size + "x24",
                                   "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        try:
            with os.fdopen(read) as f:
                number = f.readline().strip()
            if not number.isdigit():
                print(f"{size}: the X server did not start")
                continue
            env = dict(os.environ, DISPLAY=":" + number)
            subprocess.run([bench], env=env, check=False, timeout=600)
        finally:
            server.terminate()
            server.wait(timeout=10)


if __name__ == "__main__":
    main()
