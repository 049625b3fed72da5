import sys

class Overdrawn(Exception):
    def __init__(self, by):
        super().__init__("overdrawn")
        self.by = by

def withdraw(balance, amount):
    if amount > balance:
        if amount & 1 == 0:
            raise Overdrawn(amount - balance)
        raise ValueError("odd")
    return balance - amount

def attempt(amount):
    return withdraw(10, amount)

def main():
    caught = 0
    for i in range(1000000):
        try:
            caught += attempt(11 + (i & 1))
        except Overdrawn as e:
            caught += e.by
        except Exception:
            caught += 1
    print(caught)
    return 0 if caught == 1500000 else 1

sys.exit(main())
