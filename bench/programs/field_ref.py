import sys

class Point:
    def __init__(self):
        self.x = 0
        self.y = 0
        self.moved = 0
        self.weight = 0.0
    def step(self, dx):
        self.x = self.x + dx
        self.y = self.x - self.y
        self.moved += dx
        self.weight = self.weight * 0.5 + 1.0

def main():
    p = Point()
    q = p
    for i in range(5000000):
        q.x = q.x + 1
        q.y = (q.y ^ q.x) & 65535
        q.moved = q.moved + q.y
        p.step(i & 1)
    r = p.moved + p.x
    print(r)
    return 0 if r == 164701510560 and p.weight > 1.99 else 1

sys.exit(main())
