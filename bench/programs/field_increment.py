import sys

class Counter:
    def __init__(self):
        self.n = 0

def main():
    o = Counter()
    for i in range(10000000):
        o.n += 1
    print(o.n)
    return 0 if o.n == 10000000 else 1

sys.exit(main())
