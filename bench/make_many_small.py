#!/usr/bin/env python3
"""Writes a folder of many small CSV files for bench_window: each file holds a title row and
a few tables, each with a two-row header whose first row holds the common word "Region"
(band: 0 rows above it, 1 below), then a few data rows.

    python3 bench/make_many_small.py /work/corpora/many5000 --files 5000

An existing folder with the asked number of files is kept as it is."""
import argparse
import os
import random


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--files", type=int, default=5000)
    ap.add_argument("--tables", type=int, default=3, help="tables per file")
    ap.add_argument("--rows", type=int, default=8, help="data rows per table")
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()

    if os.path.isdir(args.out):
        have = sum(1 for n in os.listdir(args.out) if n.endswith(".csv"))
        if have == args.files:
            print(f"{args.out}: {have} files already there")
            return
    os.makedirs(args.out, exist_ok=True)
    rnd = random.Random(args.seed)
    regions = ["North", "South", "East", "West", "Centre"]
    for i in range(args.files):
        lines = [f"Monthly report {i}"]
        for t in range(args.tables):
            # Some files carry an extra column, so the window has shared and other columns.
            extra = (i + t) % 7 == 0
            lines.append("Region,Sales,Sales,Cost" + (",Note" if extra else ""))
            lines.append(",Q1,Q2,Amount" + ("," if extra else ""))
            for _ in range(args.rows):
                row = [rnd.choice(regions), str(rnd.randint(0, 9999)), f"{rnd.uniform(0, 1000):.2f}",
                       str(rnd.randint(-500, 500))]
                if extra:
                    row.append(f"n{rnd.randint(0, 99)}")
                lines.append(",".join(row))
            lines.append("")
        with open(os.path.join(args.out, f"part_{i:05d}.csv"), "w", encoding="utf-8", newline="\n") as f:
            f.write("\n".join(lines) + "\n")
    print(f"{args.out}: wrote {args.files} files")


if __name__ == "__main__":
    main()
