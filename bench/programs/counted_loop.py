import sys

def main():
    s = 0
    for i in range(100000000):
        s += i
    print(s)
    return 0 if s == 4999999950000000 else 1

sys.exit(main())
