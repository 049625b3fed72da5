import sys
import threading

class Counter:
    def __init__(self):
        self.lock = threading.Lock()
        self.value = 0

def adder(counter):
    for _ in range(200000):
        with counter.lock:
            counter.value += 1

def main():
    counter = Counter()
    threads = [threading.Thread(target=adder, args=(counter,)) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(counter.value)
    return 0 if counter.value == 3200000 else 1

sys.exit(main())
