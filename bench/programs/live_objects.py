import sys

class Cell:
    __slots__ = ("next", "value")
    def __init__(self, nxt, value):
        self.next = nxt
        self.value = value

def main():
    head = None
    for i in range(1000000):
        head = Cell(head, i)
    total = 0
    c = head
    while c is not None:
        total += c.value
        c = c.next
    print(total)
    return 0 if total == 499999500000 else 1

sys.exit(main())
