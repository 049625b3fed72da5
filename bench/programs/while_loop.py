import sys
i, s, d = 0, 0, 0.0
while i < 30000000:
    s += i % 3
    d = d * 0.5 + 1.0
    s += i >> 20
    i = i + 1
print(s)
sys.exit(0 if s == 444278144 and 1.99 < d < 2.01 else 1)
