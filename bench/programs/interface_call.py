import sys

class Doubler:
    def scale(self, v):
        return v + v

class Shifter:
    def __init__(self):
        self.by = 3
    def scale(self, v):
        return v >> self.by

def main():
    a, b = Doubler(), Shifter()
    total = 0
    for i in range(5000000):
        total += a.scale(i)
        total += b.scale(i)
    print(total)
    return 0 if total == 26562492500000 else 1

sys.exit(main())
