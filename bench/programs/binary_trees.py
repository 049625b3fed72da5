import sys

class Tree:
    __slots__ = ("left", "right")
    def __init__(self, l, r):
        self.left = l
        self.right = r
    def count(self):
        if self.left is None:
            return 1
        return 1 + self.left.count() + self.right.count()

def build(depth):
    if depth == 0:
        return Tree(None, None)
    return Tree(build(depth - 1), build(depth - 1))

def main():
    kept = build(16)
    total = 0
    for _ in range(8):
        total += build(16).count()
    total += kept.count()
    print(total)
    return 0 if total == 1179639 else 1

sys.exit(main())
