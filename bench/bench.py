#!/usr/bin/env python3
"""Measures what new_alarm_intake costs beyond the child processes it starts.

Every comparison runs its commands in turn (A B A B ..., or A B C A B C ...),
so a drift in the machine's speed touches them alike; medians and ratios are
printed.
Usage: bench.py BIN_DIR [--rounds N] [--peers-only]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv, env=None, expect=0):
    """Wall seconds and peak resident KiB of one run; fails on an exit other than `expect`."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env if env is not None else os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                                       (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != expect:
        sys.exit(f"bench: {' '.join(argv)} ended with status {status}")
    return wall, usage.ru_maxrss


def in_turn(commands, rounds, env=None):
    """Wall seconds of each command in each round, the commands run in turn
    after a warm-up round, and the peak RSS of the first across the rounds."""
    walls = [[] for _ in commands]
    peak_first = 0
    for argv in commands:  # warm-up
        run(argv, env)
    for _ in range(rounds):
        for i, argv in enumerate(commands):
            wall, peak = run(argv, env)
            walls[i].append(wall)
            if i == 0:
                peak_first = max(peak_first, peak)
    return walls, peak_first


def interleaved(a, b, rounds, env=None):
    """Medians of A and B and the median of the per-pair ratios A/B."""
    (walls_a, walls_b), peak = in_turn([a, b], rounds, env)
    ratios = [x / y for x, y in zip(walls_a, walls_b)]
    return statistics.median(walls_a), statistics.median(walls_b), statistics.median(ratios), peak


def spread(values):
    """Median, quartiles and extremes of a list, as text."""
    extremes = f"min {min(values):.3f}, max {max(values):.3f}"
    if len(values) < 2:
        return f"{values[0]:.3f} ({extremes})"
    q1, _, q3 = statistics.quantiles(values, n=4)
    return f"{statistics.median(values):.3f} (quartiles {q1:.3f} to {q3:.3f}, {extremes})"


def against_peers(suite, peer, guarded, held_floor, rounds, env):
    """The suite, the plain peer, the guarded peer and the held floor in
    turn, A B C D A B C D ..., with the median of each round's ratio of the
    suite to each, and of the held floor to the guarded peer."""
    (s, p, g, h), _ = in_turn([[suite], [peer], [guarded], held_floor], rounds, env)
    print(f"suite wall against the Rust libtest peers, {rounds} rounds in turn: new_alarm_intake "
          f"{statistics.median(s) * 1e3:.2f} ms, plain peer {statistics.median(p) * 1e3:.2f} ms, "
          f"guarded peer {statistics.median(g) * 1e3:.2f} ms, held floor {statistics.median(h) * 1e3:.2f} ms "
          f"(medians)")
    print(f"  suite / plain peer          {spread([x / y for x, y in zip(s, p)])} (goal <= 1.00)")
    print(f"  suite / guarded peer        {spread([x / y for x, y in zip(s, g)])} (goal <= 1.00)")
    print(f"  suite / held floor          {spread([x / y for x, y in zip(s, h)])}")
    print(f"  held floor / guarded peer   {spread([x / y for x, y in zip(h, g)])}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--peers-only", action="store_true", help="only the suite against the two peers")
    args = parser.parse_args()
    b = os.path.abspath(args.bin)
    suite, floor, keeping, vor, scale, peer, guarded = (
        os.path.join(b, n)
        for n in ("new_alarm_intake", "bench_floor", "keeping_floor", "fast_vor", "scale_suite", "peer_suite",
                  "guarded_peer_suite"))
    env = dict(os.environ, VOR_EXE=vor)

    with tempfile.TemporaryDirectory() as tmp:
        env["TMPDIR"] = tmp
        # The runner runs as many tests at once as there are processors, and
        # the floor all three; the second pair evens that out, and the third
        # holds the floor to the harness's rules too (spawn lock, a writer and
        # two reader threads per run), leaving the harness's own cost.
        # What this process may run on, as the runner counts it: taskset
        # narrows it, os.cpu_count() would not see that.
        cpus = len(os.sched_getaffinity(0))
        # The peers are the same three tests on Rust's libtest and std::process,
        # each run at its runner's default: the plain one as a user first
        # writes them, the guarded one with the CLI in a process group that
        # is killed after a grace for its outputs.
        # The held floor is the least that holds each run's process tree as
        # the suite does (a keeper, a shepherd per test slot), with the
        # suite's reader threads and nothing else, a shepherd per test run at
        # once: what the guarantee costs before the suite does anything of
        # its own.
        held_floor = [floor, "--held", "--stream-threads", "--threads", str(min(cpus, 3)), vor]
        against_peers(suite, peer, guarded, held_floor, args.rounds, env)
        if args.peers_only:
            return
        pairs = [
            ("default", [suite], [floor, vor]),
            ("3 at once", [suite, "--test-threads", "3"], [floor, vor]),
            (f"same rules, {cpus} at once", [suite], [floor, "--rules", "--threads", str(cpus), vor]),
        ]
        for label, a, b in pairs:
            s, f, ratio, _ = interleaved(a, b, args.rounds, env)
            print(f"suite wall ({label}): new_alarm_intake {s * 1e3:.2f} ms, floor {f * 1e3:.2f} ms, "
                  f"ratio {ratio:.3f} (goal <= 1.10)")
        # What each rule costs the floor itself, at the runner's default.
        bare = [floor, "--threads", str(cpus), vor]
        costs = []
        for rule in ("--lock", "--stream-threads", "--rules"):
            _, _, ratio, _ = interleaved(bare[:1] + [rule] + bare[1:], bare, args.rounds, env)
            costs.append(f"{rule} {ratio:.3f}")
        print(f"floor's rules, {cpus} at once, against the bare floor: " + ", ".join(costs))

        mib = 256
        flood = dict(env, FAST_VOR_FLOOD_MIB=str(mib))
        drain_rounds = max(3, args.rounds // 6)
        captured_kib = 2 * mib * 1024
        # Both floors read what the CLI writes and throw it away; the first
        # merges the two streams into one `cat`, the second reads each stream
        # with a `cat` of its own, at once, as the harness's two readers do.
        merged = ["/bin/sh", "-c", f"'{vor}' new-alarm test-id +1h </dev/null 2>&1 | cat >/dev/null"]
        two_readers = ["/bin/sh", "-c",
                       f"{{ '{vor}' new-alarm test-id +1h </dev/null 2>&3 3>&- | cat >/dev/null 3>&-; }} 3>&1 "
                       f"| cat >/dev/null"]
        drain = [suite, "--exact", "stdin_body_accepted"]
        s, f, ratio, peak_kib = interleaved(drain, merged, drain_rounds, flood)
        print(f"drain {2 * mib} MiB: new_alarm_intake {s * 1e3:.0f} ms, one-cat floor {f * 1e3:.0f} ms, "
              f"ratio {ratio:.2f} (goal <= 1.5); peak RSS / captured {peak_kib / captured_kib:.3f} (goal <= 1.10)")
        s, f, ratio, peak_kib = interleaved(drain, two_readers, drain_rounds, flood)
        print(f"drain {2 * mib} MiB: new_alarm_intake {s * 1e3:.0f} ms, two-reader floor {f * 1e3:.0f} ms, "
              f"ratio {ratio:.2f} (goal <= 2.0); peak RSS / captured {peak_kib / captured_kib:.3f} (goal <= 1.10)")
        # What keeping the bytes costs by itself: the same two readers, each
        # keeping its stream in memory grown in place with huge pages, as the
        # harness does, without anything else the harness does.
        s, k, ratio, _ = interleaved(drain, [keeping, vor], drain_rounds, flood)
        _, f, keep_ratio, _ = interleaved([keeping, vor], two_readers, drain_rounds, flood)
        print(f"drain {2 * mib} MiB: new_alarm_intake {s * 1e3:.0f} ms, keeping floor {k * 1e3:.0f} ms, "
              f"ratio {ratio:.2f}; keeping floor / two-reader floor {keep_ratio:.2f}")

        # A test that fails after its CLI printed 200 MiB: the failure message
        # carries both streams, and the report, the kept output and the JUnit
        # file all show it. Peak resident memory against the captured bytes.
        fail_mib = 100
        failing = dict(env, FAST_VOR_FLOOD_MIB=str(fail_mib), FAST_VOR_FAIL="1")
        junit = os.path.join(tmp, "failing.xml")
        peaks = []
        for _ in range(max(3, args.rounds // 10)):
            peaks.append(run([suite, "--exact", "stdin_body_accepted", "--keep-tmp", "--junit", junit],
                             failing, expect=101)[1])
            peaks.append(run([peer, "--exact", "stdin_body_accepted"], failing, expect=101)[1])
        ours, theirs = max(peaks[0::2]), max(peaks[1::2])
        captured_kib = 2 * fail_mib * 1024
        print(f"failure after {2 * fail_mib} MiB of output: peak RSS new_alarm_intake {ours / 1024:.0f} MiB "
              f"({ours / captured_kib:.2f} x captured, goal <= 1.5), peer {theirs / 1024:.0f} MiB "
              f"({theirs / captured_kib:.2f} x)")

        out = os.path.join(tmp, "startup.json")
        subprocess.run(["hyperfine", "-N", "--warmup", "10", "--runs", "200", "--export-json", out,
                        f"{suite} --list"], check=True, stdout=subprocess.DEVNULL)
        with open(out) as f_json:
            median = json.load(f_json)["results"][0]["median"]
        print(f"start-up: new_alarm_intake --list median {median * 1e3:.2f} ms (goal < 5 ms)")

        per_test = []
        for threads in (1, 2, 8, 64):
            walls = [run([scale, "--test-threads", str(threads)], env)[0] for _ in range(max(3, args.rounds // 6))]
            per_test.append((threads, statistics.median(walls) / 64))
        print("scale, 64 spawning tests: " + ", ".join(f"{t} threads {w * 1e3:.2f} ms/test" for t, w in per_test))


if __name__ == "__main__":
    main()
