import sys
s = 0
for i in range(100000000):
    s += i & 7
print(s)
sys.exit(0 if s == 350000000 else 1)
