import sys

def make_step(scale):
    calls = 0
    def step(v):
        nonlocal calls
        calls += 1
        return v * scale + (calls & 3)
    return step

def main():
    s = make_step(1)
    total = 0
    for i in range(10000000):
        total += s(i & 15)
    print(total)
    return 0 if total == 90000000 else 1

sys.exit(main())
