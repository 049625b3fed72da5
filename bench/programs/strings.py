# The peer of strings.brs: one operation over a 1 MB text per run.
import sys


def main():
    op = sys.argv[1] if len(sys.argv) > 1 else ""
    s = "The quick brown fox jumps over the lazy dog; pack my box: 5 jug\n"
    for _ in range(14):
        s = s + s
    text = s + "needle"
    result, expected, steady = -1, 0, True
    if op == "indexOf":
        expected, runs, run = 1048576, 2000, lambda: text.find("needle")
    elif op == "countString":
        expected, runs, run = 16384, 300, lambda: text.count("fox")
    elif op == "countChar":
        expected, runs, run = 81920, 100, lambda: text.count("o")
    elif op == "equals":
        other = "".join([s, "needle"])
        expected, runs = 5000, 0
        result = sum(1 for _ in range(5000) if text == other)
    elif op == "replace":
        expected, runs, run = 1081350, 20, lambda: len(text.replace("a", "bb"))
    elif op == "split":
        expected, runs, run = 16385, 20, lambda: len(text.split("\n"))
    elif op == "concat":
        expected, runs = 60000, 0
        grown = ""
        for _ in range(30000):
            grown = grown + "ab"
        result = len(grown)
    else:
        runs = 0
    for i in range(runs):
        r = run()
        if i == 0:
            result = r
        elif r != result:
            steady = False
    print(result)
    return 0 if steady and result == expected else 1


sys.exit(main())
