"""What building the suite costs a user, against building GoogleTest.

Each round builds, from a clean build folder, in Release with `cmake --build
-j2`: the suite alone against an existing CLI (the prebuilt route), what the
suite adds to the example project's build (the embedded route: its suite
target, once the example's own vor is built) and GoogleTest with GoogleMock
from the sources Debian installs. The three take turns, so that a change in the machine's load
falls on all of them. Prints the median CPU time (user + system, the build and
every compiler it starts) and wall time of each, and the median of each
round's ratio of CPU time to GoogleTest's in the same round, as this
machine's speed drifts between rounds. Configuring is not counted.
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def build(name, source, folder, options, targets=(), before=None):
    """CPU and wall seconds of building `source` (its `targets` only, when
    given) in a fresh `folder`, once the target `before` is built."""
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run(["cmake", "-S", source, "-B", folder, "-DCMAKE_BUILD_TYPE=Release", *options],
                   check=True, stdout=subprocess.DEVNULL)
    if before:
        subprocess.run(["cmake", "--build", folder, "-j2", "--target", before], check=True, stdout=subprocess.DEVNULL)
    command = ["cmake", "--build", folder, "-j2"] + (["--target", *targets] if targets else [])
    cpu, start = children_cpu(), time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall, cpu = time.perf_counter() - start, children_cpu() - cpu
    if result.returncode != 0:
        sys.exit(f"build_cost: building {name} failed:\n{result.stderr}")
    return cpu, wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--googletest", default="/usr/src/googletest",
                        help="GoogleTest's sources (Debian: the googletest package)")
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.googletest, "CMakeLists.txt")):
        sys.exit(f"build_cost: no GoogleTest sources in {args.googletest} (install the googletest package)")

    with tempfile.TemporaryDirectory() as tmp:
        builds = [
            ("suite alone", ROOT, ["-DNEW_ALARM_INTAKE_SELFTESTS=OFF", "-DVOR_EXECUTABLE=/bin/true"], (), None),
            ("embedded route, added", os.path.join(ROOT, "examples", "consumer"),
             [f"-DNEW_ALARM_INTAKE_DIR={ROOT}"], ("new_alarm_intake",), "vor"),
            ("embedded route, two suites added", os.path.join(ROOT, "examples", "consumer"),
             [f"-DNEW_ALARM_INTAKE_DIR={ROOT}", "-DVOR_SECOND_SUITE=ON"], ("new_alarm_intake", "intake_again"), "vor"),
            ("GoogleTest", args.googletest, [], (), None),
        ]
        figures = {name: ([], []) for name, *_ in builds}
        for _ in range(args.rounds):
            for name, source, options, targets, before in builds:
                cpu, wall = build(name, source, os.path.join(tmp, "build"), options, targets, before)
                figures[name][0].append(cpu)
                figures[name][1].append(wall)

    googletest_cpus = figures["GoogleTest"][0]
    for name, (cpus, walls) in figures.items():
        line = f"build cost, {name}: CPU {statistics.median(cpus):.1f} s, wall {statistics.median(walls):.1f} s"
        if name != "GoogleTest":
            ratio = statistics.median(cpu / googletest for cpu, googletest in zip(cpus, googletest_cpus))
            line += f", CPU / GoogleTest's {ratio:.2f}"
            # The bar is the suite's own build: the embedded routes add the
            # example's file of tests, compiled in each suite.
            if name == "suite alone":
                line += " (goal <= 0.50)"
        print(line)


if __name__ == "__main__":
    main()
