#!/usr/bin/env python3
"""Keeps the threads of src/ to the job type and the transfer engine.

Work beside the main loop's thread runs as a platform::Job (src/platform/job.*), so it has a state,
progress, a cancel request, an owner that joins it and a wake-up of the loop when it ends; the
transfer engine (src/platform/transfer.cpp) runs its own thread. This script names every other place
under src/ that starts a thread.

    scripts/check_threads.py [SRC]    # exit 1 and one line per thread started elsewhere
"""

import pathlib
import re
import sys

ALLOWED = {"platform/job.h", "platform/job.cpp", "platform/transfer.cpp"}
# A thread object, a thread started by the library, or one of the C library's.
STARTS = re.compile(r"std::(thread|jthread)\b(?!::)|std::async\b|\bpthread_create\b|\bthrd_create\b")
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp"}


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    problems = []
    for path in sorted(p for p in src.rglob("*") if p.suffix in SOURCE_SUFFIXES):
        name = path.relative_to(src).as_posix()
        if name in ALLOWED:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            code = line.split("//", 1)[0]
            if STARTS.search(code):
                problems.append(f"src/{name}:{number}: starts a thread outside the job type: {line.strip()}")
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} thread(s) outside the job type and the transfer engine", file=sys.stderr)
        return 1
    print("threads: only the job type and the transfer engine start them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
