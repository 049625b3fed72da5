#!/usr/bin/env python3
"""Compare quarn programs with their Lua 5.4 peers.

usage: python3 measure.py EXEDIR [NAMES...] [--no-callgrind] [--wall N]
                          [--cpu C] [-j N]

For each NAME (default: every NAME.brs beside this script that has a
NAME.lua), compile NAME.brs into EXEDIR/NAME with `brask -ce` (the compiler
is $BRASK, default build/bin/brask of this checkout), run it and `lua5.4 NAME.lua`
and insist that both print exactly the same output.  Then report:

  * callgrind instruction counts (Ir) of both and their ratio quarn/lua
    (skipped with --no-callgrind; -j N runs N callgrinds at once);
  * best-of-N wall times of both, pinned to one CPU with taskset -c C
    (N = --wall, 3 by default; 0 skips timing), runs of the two alternating,
    and their ratio;

as a table with the geometric means of the ratios.  Exits with status 1 if
any program fails to compile, fails, or prints something other than its
Lua peer (those programs are not measured).
"""

import argparse
import concurrent.futures
import math
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BRASK = os.environ.get("BRASK", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "bin", "brask"))
LUA = os.environ.get("LUA", "lua5.4")
RUN_TIMEOUT = 600


def fail(message):
    print("measure.py: " + message, file=sys.stderr, flush=True)


def all_names():
    names = []
    for f in sorted(os.listdir(HERE)):
        if f.endswith(".brs") and os.path.exists(os.path.join(HERE, f[:-4] + ".lua")):
            names.append(f[:-4])
    return names


def quarn_cmd(exedir, name):
    return [os.path.join(exedir, name)]


def lua_cmd(name):
    return [LUA, os.path.join(HERE, name + ".lua")]


def compile_one(exedir, name):
    """Returns None on success, else an error text."""
    src = os.path.join(HERE, name + ".brs")
    out = os.path.join(exedir, name)
    if os.path.exists(out):
        os.remove(out)
    p = subprocess.run([BRASK, "-ce", src, "-o", out], cwd=exedir,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0 or not os.path.exists(out):
        return "brask -ce %s failed (status %d):\n%s" % (
            src, p.returncode, p.stdout.decode("utf-8", "replace"))
    return None


def run_output(cmd):
    p = subprocess.run(cmd, cwd=HERE, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
    return p.returncode, p.stdout, p.stderr


def check_one(exedir, name):
    """Runs both versions; returns None when they agree, else an error text."""
    qs, qout, qerr = run_output(quarn_cmd(exedir, name))
    ls, lout, lerr = run_output(lua_cmd(name))
    problems = []
    if qs != 0:
        problems.append("quarn exit status %d; stderr:\n%s" % (qs, qerr.decode("utf-8", "replace")))
    if ls != 0:
        problems.append("lua exit status %d; stderr:\n%s" % (ls, lerr.decode("utf-8", "replace")))
    if qout != lout:
        problems.append("OUTPUTS DIFFER\n--- quarn:\n%s--- lua:\n%s" % (
            qout.decode("utf-8", "replace"), lout.decode("utf-8", "replace")))
    if not qout.strip():
        problems.append("no output")
    return "\n".join(problems) if problems else None


COLLECTED = re.compile(r"Collected\s*:\s*(\d+)")
IREFS = re.compile(r"I\s+refs:\s*([\d,]+)")


def callgrind_ir(cmd):
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                       cwd=HERE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       timeout=RUN_TIMEOUT * 20)
    err = p.stderr.decode("utf-8", "replace")
    if p.returncode != 0:
        raise RuntimeError("callgrind of %s exited with %d:\n%s" % (" ".join(cmd), p.returncode, err[-2000:]))
    m = COLLECTED.search(err) or IREFS.search(err)
    if not m:
        raise RuntimeError("no instruction total in callgrind output of %s:\n%s" % (" ".join(cmd), err[-2000:]))
    return int(m.group(1).replace(",", ""))


def wall_once(cmd, cpu):
    pinned = ["taskset", "-c", str(cpu)] + cmd
    start = time.perf_counter()
    p = subprocess.run(pinned, cwd=HERE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=RUN_TIMEOUT)
    elapsed = time.perf_counter() - start
    if p.returncode != 0:
        raise RuntimeError("%s exited with %d" % (" ".join(cmd), p.returncode))
    return elapsed


def geomean(values):
    values = [v for v in values if v is not None and v > 0]
    if not values:
        return None
    return math.exp(sum(math.log(v) for v in values) / len(values))


def fmt_ir(v):
    return "-" if v is None else "{:,}".format(v)


def fmt_ratio(v):
    return "-" if v is None else "%.2f" % v


def fmt_time(v):
    return "-" if v is None else "%.3f" % v


def main():
    ap = argparse.ArgumentParser(description="Compare quarn programs with their Lua 5.4 peers.")
    ap.add_argument("exedir", help="directory for the compiled executables")
    ap.add_argument("names", nargs="*", help="programs to measure (default: all)")
    ap.add_argument("--no-callgrind", action="store_true", help="skip instruction counts")
    ap.add_argument("--wall", type=int, default=3, metavar="N", help="best of N pinned runs (0: no timing)")
    ap.add_argument("--cpu", type=int, default=7, metavar="C", help="CPU to pin timed runs to")
    ap.add_argument("-j", type=int, default=3, metavar="N", dest="jobs", help="callgrinds run at once")
    args = ap.parse_args()

    exedir = os.path.abspath(args.exedir)
    os.makedirs(exedir, exist_ok=True)
    names = args.names or all_names()
    for n in names:
        for ext in (".brs", ".lua"):
            if not os.path.exists(os.path.join(HERE, n + ext)):
                fail("no %s%s in %s" % (n, ext, HERE))
                return 2
    if not os.path.exists(BRASK):
        fail("no compiler at %s (set BRASK)" % BRASK)
        return 2
    if shutil.which(LUA) is None:
        fail("no %s on PATH (set LUA)" % LUA)
        return 2

    bad = {}
    jobs = max(1, args.jobs)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for name, err in zip(names, pool.map(lambda n: compile_one(exedir, n), names)):
            if err:
                bad[name] = err
        checked = [n for n in names if n not in bad]
        for name, err in zip(checked, pool.map(lambda n: check_one(exedir, n), checked)):
            if err:
                bad[name] = err
    for name in names:
        if name in bad:
            fail("%s: FAILED\n%s" % (name, bad[name]))
    good = [n for n in names if n not in bad]
    print("outputs agree: %s" % (" ".join(good) if good else "none"), flush=True)

    ir = {}
    if not args.no_callgrind and good:
        tasks = []
        for n in good:
            tasks.append((n, "quarn", quarn_cmd(exedir, n)))
            tasks.append((n, "lua", lua_cmd(n)))
        started = time.time()
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = {pool.submit(callgrind_ir, cmd): (n, which) for n, which, cmd in tasks}
            for f in concurrent.futures.as_completed(futures):
                n, which = futures[f]
                try:
                    ir[(n, which)] = f.result()
                except Exception as e:  # report and go on with the others
                    fail("%s (%s): %s" % (n, which, e))
                    bad[n] = str(e)
        print("callgrind done in %.0f s" % (time.time() - started), flush=True)

    wall = {}
    if args.wall > 0 and good:
        for n in good:
            best = {"quarn": None, "lua": None}
            for _ in range(args.wall):
                for which, cmd in (("quarn", quarn_cmd(exedir, n)), ("lua", lua_cmd(n))):
                    try:
                        t = wall_once(cmd, args.cpu)
                    except Exception as e:
                        fail("%s (%s): %s" % (n, which, e))
                        bad[n] = str(e)
                        continue
                    if best[which] is None or t < best[which]:
                        best[which] = t
            wall[(n, "quarn")] = best["quarn"]
            wall[(n, "lua")] = best["lua"]

    header = ["program", "quarn Ir", "lua Ir", "Ir ratio", "quarn s", "lua s", "time ratio"]
    rows = []
    ir_ratios, time_ratios = [], []
    for n in good:
        qi, li = ir.get((n, "quarn")), ir.get((n, "lua"))
        qt, lt = wall.get((n, "quarn")), wall.get((n, "lua"))
        ir_ratio = qi / li if qi and li else None
        time_ratio = qt / lt if qt and lt else None
        ir_ratios.append(ir_ratio)
        time_ratios.append(time_ratio)
        rows.append([n, fmt_ir(qi), fmt_ir(li), fmt_ratio(ir_ratio), fmt_time(qt), fmt_time(lt), fmt_ratio(time_ratio)])
    rows.append(["geomean", "", "", fmt_ratio(geomean(ir_ratios)), "", "", fmt_ratio(geomean(time_ratios))])
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "  ".join(c.ljust(widths[i]) if i == 0 else c.rjust(widths[i]) for i, c in enumerate(r))
    print()
    print(line(header))
    print(line(["-" * w for w in widths]))
    for r in rows[:-1]:
        print(line(r))
    print(line(["-" * w for w in widths]))
    print(line(rows[-1]))
    if args.wall > 0:
        print("(times: best of %d, pinned to CPU %d)" % (args.wall, args.cpu))
    if bad:
        fail("FAILED: " + " ".join(sorted(bad)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
