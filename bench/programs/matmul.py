import sys

def filled(n, scale):
    return [[scale * (i - j) * (i + j) for j in range(n)] for i in range(n)]

def main():
    n = 200
    a = filled(n, 1.0 / n / n)
    b = filled(n, 2.0 / n / n)
    c = [[0.0] * n for _ in range(n)]
    for i in range(n):
        ai, ci = a[i], c[i]
        for k in range(n):
            aik, bk = ai[k], b[k]
            for j in range(n):
                ci[j] += aik * bk[j]
    trace = 0.0
    for i in range(n):
        trace += c[i][i]
    scaled = int(trace * 1000.0)
    print(scaled)
    return 0 if scaled == -14088781 else 1

sys.exit(main())
