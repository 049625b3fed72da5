import sys

class Counter:
    def __init__(self):
        self.n = 0

    def inc(self):
        self.n += 1

def main():
    o = Counter()
    for i in range(10000000):
        o.inc()
    print(o.n)
    return 0 if o.n == 10000000 else 1

sys.exit(main())
