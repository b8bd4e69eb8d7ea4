#!/usr/bin/env python3
"""Classifying 200,000 distinct user agents, against the run that counts them.

    python3 bench/agents_bench.py --bin build/tallyweb \
        --classify build-bench/agent_classify_bench [--agents 200000] [--lines 1000000] [--reps 3]

1. Writes --agents distinct, realistic agents (browsers on desktops, phones
   and tablets with their versions and device models, crawlers, and the
   agents of uap-core's test cases), deterministic from the seed.
2. Writes a combined-format log of --lines lines
   (../shared/bench/genlog.py --combined --era 20xx --seed 1) whose agent
   fields cycle through those agents, so each comes about lines/agents times.
3. Times `tallyweb -Mc -ua` on it (the run without a browser report; the
   median of --reps runs) and runs agent_classify_bench on the agents, which
   prints the classifications per second of each way to find the first rule.
4. Prints the run plus one classification per distinct agent, against the
   run (the browser report's target: at most 3x).
5. Times the program's own reports of the agents' classes side by side with
   the same run without them, in turn within each repetition: -Mc against
   -Mc -br, and -Mc -ua against -Mc -ua -br and -Mc -ua -br -os -dv -cr, with the peak
   memory of each; the memory beyond the run without them, per distinct
   agent.
Files are cached under /tmp.
"""
import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GENLOG = next((p for p in (os.path.join(HERE, "genlog.py"),
                           os.path.join(HERE, "..", "..", "shared", "bench", "genlog.py"),
                           os.path.join(HERE, "..", "..", "..", "shared", "bench", "genlog.py"))
               if os.path.exists(p)), "genlog.py")
UAP_TESTS = "/usr/share/uap-core/tests"

ANDROID_MODELS = ["SM-G%d%dU" % (9, n) for n in range(50, 100)] + \
    ["SM-A%d5F" % n for n in range(10, 80)] + ["Pixel %d" % n for n in range(3, 10)] + \
    ["Pixel %d Pro" % n for n in range(4, 10)] + ["M%d%02dJ%dSG" % (2, n, n % 9) for n in range(10, 60)] + \
    ["CPH%d" % n for n in range(2000, 2600, 7)] + ["moto g(%d)" % n for n in range(10, 80, 3)]
TABLET_MODELS = ["SM-T%d0" % n for n in range(50, 99)] + ["Lenovo TB-X%dF" % n for n in range(300, 700, 9)]
BOTS = ["GPTBot", "ClaudeBot", "PerplexityBot", "Googlebot", "bingbot", "YandexBot", "AhrefsBot",
        "SemrushBot", "MJ12bot", "DotBot", "PetalBot", "Amazonbot", "Bytespider", "CCBot",
        "Applebot", "DuckDuckBot", "SomeCrawler", "ExampleSpider", "site-checker"]


def make_agents(count, seed=7):
    rng = random.Random(seed)
    uap = []
    for name in ("test_ua.yaml", "test_os.yaml", "test_device.yaml"):
        path = os.path.join(UAP_TESTS, name)
        if os.path.exists(path):
            for line in open(path, encoding="utf-8", errors="replace"):
                m = re.match(r"\s*- user_agent_string: (['\"])(.*)\1\s*$", line)
                if m and "\t" not in m.group(2):
                    uap.append(m.group(2))
    out = set()
    while len(out) < count:
        r = rng.random()
        chrome = "%d.0.%d.%d" % (rng.randrange(90, 135), rng.randrange(4000, 7000), rng.randrange(0, 250))
        if r < 0.25:
            nt = rng.choice(["10.0; Win64; x64", "10.0; WOW64", "6.1; Win64; x64", "6.3; Win64; x64"])
            tail = rng.choice(["", " Edg/%s" % chrome, " OPR/%d.0.0.0" % rng.randrange(80, 115)])
            a = ("Mozilla/5.0 (Windows NT %s) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/%s "
                 "Safari/537.36%s" % (nt, chrome, tail))
        elif r < 0.35:
            v = rng.randrange(90, 135)
            system = rng.choice(["Windows NT 10.0; Win64; x64", "X11; Linux x86_64",
                                 "X11; Ubuntu; Linux x86_64", "Macintosh; Intel Mac OS X 10.%d" % rng.randrange(12, 16)])
            a = "Mozilla/5.0 (%s; rv:%d.0) Gecko/20100101 Firefox/%d.%d" % (system, v, v, rng.randrange(0, 4))
        elif r < 0.45:
            a = ("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_%d) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                 "Version/%d.%d Safari/605.1.15" % (rng.randrange(0, 8), rng.randrange(13, 19), rng.randrange(0, 7)))
        elif r < 0.65:
            a = ("Mozilla/5.0 (Linux; Android %d; %s Build/%s%d.%06d.%03d) AppleWebKit/537.36 (KHTML, like Gecko) "
                 "Chrome/%s Mobile Safari/537.36" % (rng.randrange(8, 15), rng.choice(ANDROID_MODELS),
                                                     rng.choice("TPQRS"), rng.randrange(1, 4),
                                                     rng.randrange(0, 999999), rng.randrange(0, 999), chrome))
        elif r < 0.70:
            a = ("Mozilla/5.0 (Linux; Android %d; %s) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/%s "
                 "Safari/537.36" % (rng.randrange(9, 15), rng.choice(TABLET_MODELS), chrome))
        elif r < 0.82:
            dev = rng.choice(["iPhone; CPU iPhone OS", "iPad; CPU OS"])
            major, minor = rng.randrange(12, 19), rng.randrange(0, 8)
            a = ("Mozilla/5.0 (%s %d_%d like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/%d.%d "
                 "Mobile/15E%03d Safari/604.1" % (dev, major, minor, major, minor, rng.randrange(100, 999)))
        elif r < 0.88:
            bot = rng.choice(BOTS)
            a = "Mozilla/5.0 (compatible; %s/%d.%d; +https://example.com/%s/%d)" % (
                bot, rng.randrange(1, 4), rng.randrange(0, 10), bot.lower(), rng.randrange(0, 1000))
        elif uap:
            a = rng.choice(uap)
            if rng.random() < 0.5:  # a variant: one version number changed
                digits = list(re.finditer(r"\d+", a))
                if digits:
                    d = rng.choice(digits)
                    a = a[:d.start()] + str(int(d.group()) + rng.randrange(1, 50)) + a[d.end():]
        else:
            continue
        out.add(a)
    agents = sorted(out)
    rng.shuffle(agents)
    return agents


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--classify", help="the agent_classify_bench program (left out: its step is)")
    ap.add_argument("--agents", type=int, default=200_000)
    ap.add_argument("--lines", type=int, default=1_000_000)
    ap.add_argument("--reps", type=int, default=3)
    a = ap.parse_args()

    agents_file = "/tmp/tallyweb-bench-agents-%d.txt" % a.agents
    if not os.path.exists(agents_file):
        with open(agents_file + ".part", "w", encoding="utf-8") as f:
            for agent in make_agents(a.agents):
                f.write(agent + "\n")
        os.replace(agents_file + ".part", agents_file)
    agents = open(agents_file, encoding="utf-8").read().splitlines()

    log = "/tmp/tallyweb-bench-agents-%d-%d.log" % (a.agents, a.lines)
    if not os.path.exists(log):
        gen = subprocess.run([sys.executable, GENLOG, "-n", str(a.lines), "--seed", "1", "--combined",
                              "--era", "20xx"], check=True, capture_output=True).stdout.decode()
        field = re.compile(r'"[^"]*"$')
        with open(log + ".part", "w", encoding="utf-8") as out:
            for i, line in enumerate(gen.splitlines()):
                agent = agents[i % len(agents)].replace('"', "'")
                out.write(field.sub('"%s"' % agent.replace("\\", "\\\\"), line) + "\n")
        os.replace(log + ".part", log)

    walls = []
    for _ in range(a.reps):
        t0 = time.perf_counter()
        subprocess.run([a.bin, "-Mc", "-ua", "-l", log], stdout=subprocess.DEVNULL, check=True)
        walls.append(time.perf_counter() - t0)
    run = statistics.median(walls)
    print("tallyweb -Mc -ua on %d lines with %d distinct agents: %.3f s (median of %d; %d cores)"
          % (a.lines, len(agents), run, a.reps, os.cpu_count()))
    if a.classify:
        library(a, run)
    reports(a, log, len(agents))


def library(a, run):
    agents_file = "/tmp/tallyweb-bench-agents-%d.txt" % a.agents
    bench = subprocess.run([a.classify, agents_file], check=True, capture_output=True, text=True).stdout
    print(bench, end="")
    m = re.search(r"classifier, each agent once: \d+ agents/s, ([0-9.]+) s", bench)
    classify = float(m.group(1))
    print("the run plus one classification per distinct agent, one thread: %.3f s = %.2fx the run"
          % (run + classify, (run + classify) / run))


def reports(a, log, agents):
    pairs = [(["-Mc"], ["-Mc", "-br"]),
             (["-Mc", "-ua"], ["-Mc", "-ua", "-br"]),
             (["-Mc", "-ua"], ["-Mc", "-ua", "-br", "-os", "-dv", "-cr"])]
    for without, with_ in pairs:
        times = {0: [], 1: []}
        peaks = {0: 0, 1: 0}
        for _ in range(a.reps):
            for k, options in enumerate((without, with_)):
                wall, peak = timed([a.bin] + options + ["-l", log])
                times[k].append(wall)
                peaks[k] = max(peaks[k], peak)
        t0, t1 = statistics.median(times[0]), statistics.median(times[1])
        print("%-40s %.3f s  peak %7.1f MB" % (" ".join(without), t0, peaks[0] / 1e6))
        print("%-40s %.3f s  peak %7.1f MB  = %.2fx the time; %.0f bytes more per distinct agent"
              % (" ".join(with_), t1, peaks[1] / 1e6, t1 / t0,
                 (peaks[1] - peaks[0]) / agents))


def timed(args):
    """The wall time and the peak resident bytes of one run."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - t0
    if status != 0:
        raise SystemExit("%s failed: %d" % (" ".join(args), status))
    return wall, usage.ru_maxrss * 1024


if __name__ == "__main__":
    main()
