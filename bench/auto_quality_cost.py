#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the automatic quality costs against a fixed quality, per output format.

    bench/auto_quality_cost.py [--rounds N] [--cores 0,1] [--cli PATH ...]
                               [--formats webp,jpg] [--jobs default,1]

Runs `tarnwick-cli batch` on the corpus's JPEG photos (corpus-cache/*.jpg,
Full HD, the defaults) with `--quality auto` and with `--quality 85`, pinned
to the given cores with taskset (two by default: the machines the program is
judged on have two), once with the default worker count and once with
`--jobs 1`. The rounds interleave every run (and swap the order of auto and
85 from one round to the next) so that load elsewhere on the machine lands
on all of them alike. Each run is one process timed whole by GNU time: wall
seconds, CPU seconds (user + system) and peak resident memory. The
table gives medians and the ratio auto / 85 of the medians, and of each
round's own pair (median, min-max). With several --cli programs (for example
an older build copied aside) each is measured in the same rounds.

A benchmark, never a test: nothing here passes or fails on timing.
"""

import argparse
import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GNU_TIME = "/usr/bin/time"  # Debian's package "time"


def run_once(cli, cores, photos, fmt, quality, jobs, out_dir):
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    timing = out_dir + ".time"
    cmd = ["taskset", "-c", cores, GNU_TIME, "-o", timing, "-f", "%e %U %S %M", cli, "batch",
           "--json", "--format", fmt, "--quality", quality, "--output", out_dir]
    if jobs != "default":
        cmd += ["--jobs", jobs]
    cmd += photos
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({done.returncode}):\n{done.stderr.decode()}")
    with open(timing) as f:
        wall, user, system, peak_kb = f.read().split()[-4:]
    wall, cpu, peak = float(wall), float(user) + float(system), int(peak_kb) / 1024
    qualities, size = [], 0
    for line in done.stdout.decode().splitlines():
        try:
            event = json.loads(line)
        except json.JSONDecodeError:
            continue
        result = event.get("result") or {}
        if result.get("status") == "done" and result.get("quality_score") is not None:
            name = os.path.basename(result["input_path"])
            qualities.append((name, result["applied_quality"], result["quality_score"]))
    for name in os.listdir(out_dir):
        size += os.path.getsize(os.path.join(out_dir, name))
    return wall, cpu, peak, qualities, size


def describe(ratios):
    return f"{statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cores", default="0,1")
    parser.add_argument("--cli", action="append")
    parser.add_argument("--formats", default="webp,jpg")
    parser.add_argument("--jobs", default="default,1")
    args = parser.parse_args()
    clis = args.cli or [os.path.join(ROOT, "build/dev/tarnwick-cli")]
    photos = sorted(glob.glob(os.path.join(ROOT, "corpus-cache", "*.jpg")))
    if not photos:
        sys.exit("no JPEG photo in corpus-cache/ (scripts/fetch-corpus fills it)")
    formats = args.formats.split(",")
    jobs_list = args.jobs.split(",")
    tmp = tempfile.mkdtemp(prefix="auto-quality-cost-")
    # (cli, fmt, jobs, quality) -> list of (wall, cpu) per round
    results = {}
    sizes = {}
    choices = {}  # (cli, fmt) -> the auto run's (photo, quality, score), sorted
    try:
        for r in range(args.rounds):
            for cli in clis:
                for fmt in formats:
                    for jobs in jobs_list:
                        order = ["auto", "85"] if r % 2 == 0 else ["85", "auto"]
                        for quality in order:
                            wall, cpu, peak, chosen, size = run_once(
                                cli, args.cores, photos, fmt, quality, jobs, os.path.join(tmp, "out"))
                            results.setdefault((cli, fmt, jobs, quality), []).append((wall, cpu, peak))
                            sizes[(cli, fmt, jobs, quality)] = size
                            if quality == "auto":
                                choices[(cli, fmt)] = sorted(chosen)
                            print(f"round {r + 1}: {os.path.basename(os.path.dirname(cli))}/"
                                  f"{os.path.basename(cli)} {fmt} jobs {jobs} q {quality}: "
                                  f"{wall:.2f} s wall, {cpu:.2f} s CPU", file=sys.stderr)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    load = os.getloadavg()
    print(f"{len(photos)} JPEG photos -> Full HD, cores {args.cores}, {args.rounds} interleaved "
          f"rounds, load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} after\n")
    print("| Program | Output | Jobs | Wall s auto / 85 | Wall auto/85, of medians | "
          "per round | CPU s auto / 85 | CPU auto/85, of medians | per round | "
          "Peak RSS MB auto / 85 | Output MB auto / 85 |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for cli in clis:
        for fmt in formats:
            for jobs in jobs_list:
                auto = results[(cli, fmt, jobs, "auto")]
                fixed = results[(cli, fmt, jobs, "85")]
                cells = []
                for k in (0, 1):
                    a = statistics.median(x[k] for x in auto)
                    f = statistics.median(x[k] for x in fixed)
                    pairs = [x[k] / y[k] for x, y in zip(auto, fixed)]
                    cells += [f"{a:.2f} / {f:.2f}", f"{a / f:.2f}", describe(pairs)]
                peak = (f"{statistics.median(x[2] for x in auto):.0f} / "
                        f"{statistics.median(x[2] for x in fixed):.0f}")
                mb = (f"{sizes[(cli, fmt, jobs, 'auto')] / 1e6:.2f} / "
                      f"{sizes[(cli, fmt, jobs, '85')] / 1e6:.2f}")
                print(f"| {cli} | {fmt} | {jobs} | " + " | ".join(cells) + f" | {peak} | {mb} |")
    print("\nChosen qualities (score):")
    for (cli, fmt), chosen in choices.items():
        listed = ", ".join(f"{name} {q} ({score:.1f})" for name, q, score in chosen)
        print(f"- {cli} {fmt}: {listed}")


if __name__ == "__main__":
    main()
