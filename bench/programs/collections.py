# The peer of collections.brs: 10^6 ints appended to a list and walked back,
# in order ("list") or by index ("vector"), or stored in a dict under
# scattered keys and read back by key ("map").
import sys


def main():
    kind = sys.argv[1] if len(sys.argv) > 1 else ""
    n = 1000000
    total = 0
    items = []
    if kind == "map":
        table = {}
        for i in range(n):
            table[(i * 7919) % n] = i
        for i in range(n):
            total += table[(i * 7919) % n]
    else:
        for i in range(n):
            items.append(i)
    if kind == "list":
        for v in items:
            total += v
    elif kind == "vector":
        for i in range(len(items)):
            total += items[i]
    print(total)
    return 0 if total == 499999500000 else 1


sys.exit(main())
