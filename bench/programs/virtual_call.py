import sys

class Shape:
    def __init__(self, s):
        self.size = s
    def area(self):
        return 0

class Square(Shape):
    def area(self):
        return self.size * self.size

class Strip(Shape):
    def area(self):
        return self.size

def main():
    a, b = Square(3), Strip(5)
    total = 0
    for i in range(5000000):
        total += a.area()
        total += b.area()
    print(total)
    return 0 if total == 70000000 else 1

sys.exit(main())
