import sys

class Mixer:
    def __init__(self):
        self.bias = 1
    def mix(self, a, b, c):
        if c > 0.5:
            return b + a + self.bias
        return b - a

def main():
    m = Mixer()
    acc = 0
    for i in range(10000000):
        acc = m.mix(i & 1023, acc, 0.75)
    print(acc)
    return 0 if acc == 5124877120 else 1

sys.exit(main())
