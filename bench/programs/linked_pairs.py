import sys

class Node:
    __slots__ = ("other", "value")
    def __init__(self, v):
        self.other = None
        self.value = v

def main():
    total = 0
    for i in range(2000000):
        a = Node(i)
        b = Node(1)
        a.other = b
        b.other = a
        total += a.other.other.value + b.value
    print(total)
    return 0 if total == 2000001000000 else 1

sys.exit(main())
