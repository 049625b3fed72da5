import sys

def main():
    n = 10000000
    composite = [False] * (n + 1)
    count = 0
    for i in range(2, n + 1):
        if not composite[i]:
            count += 1
            if i <= n // i:
                for j in range(i * i, n + 1, i):
                    composite[j] = True
    print(count)
    return 0 if count == 664579 else 1

sys.exit(main())
