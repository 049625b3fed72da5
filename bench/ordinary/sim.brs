// A discrete event simulation of a shop with three tills: customers arrive,
// queue, are served and leave, and a periodic audit samples the queue.
// Events are objects of subclasses of Event held in a time-ordered heap.
class Rng {
    int seed;
    Rng(int seed) { this.seed = seed; }
    int below(int n) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        return (seed >> 8) % n;
    }
};

class Event {
    int time;
    int seq;
    void fire(Shop shop) { }
    bool before(Event o) {
        if (time != o.time) return time < o.time;
        return seq < o.seq;
    }
};

class Arrival : Event {
    int customer;
    Arrival(int customer) { this.customer = customer; }
    void fire(Shop shop) {
        shop.arrive(customer, time);
        if (customer + 1 < shop.customers) {
            shop.schedule(new Arrival(customer + 1), time + 1 + shop.rng.below(9));
        }
    }
};

class Departure : Event {
    int till;
    int arrivedAt;
    Departure(int till, int arrivedAt) { this.till = till; this.arrivedAt = arrivedAt; }
    void fire(Shop shop) {
        shop.depart(till, arrivedAt, time);
    }
};

class Audit : Event {
    void fire(Shop shop) {
        shop.audits++;
        shop.queueSamples += shop.waitingCount;
        if (shop.waitingCount > shop.longestQueue) shop.longestQueue = shop.waitingCount;
        if (!shop.closed()) shop.schedule(new Audit(), time + 50);
    }
};

class EventQueue {
    Event[] heap = new Event[64];
    int size = 0;

    void add(Event e) {
        if (size == heap.length) {
            Event[] bigger = new Event[size * 2];
            for (int i = 0; i < size; i++) bigger[i] = heap[i];
            heap = bigger;
        }
        int i = size++;
        while (i > 0) {
            int parent = (i - 1) / 2;
            if (heap[parent].before(e)) break;
            heap[i] = heap[parent];
            i = parent;
        }
        heap[i] = e;
    }

    Event take() {
        Event top = heap[0];
        Event last = heap[--size];
        heap[size] = nilptr;
        int i = 0;
        while (2 * i + 1 < size) {
            int child = 2 * i + 1;
            if (child + 1 < size && heap[child + 1].before(heap[child])) child++;
            if (last.before(heap[child])) break;
            heap[i] = heap[child];
            i = child;
        }
        if (size > 0) heap[i] = last;
        return top;
    }
};

class Shop {
    int customers;
    Rng rng = new Rng(2024);
    EventQueue events = new EventQueue();
    int nextSeq = 0;
    bool[] tillBusy = new bool[3];
    int[] tillServed = new int[3];
    int[] waiting = new int[4096];
    int waitHead = 0;
    int waitingCount = 0;
    int served = 0;
    long totalWait = 0;
    long totalStay = 0;
    int longestWait = 0;
    int audits = 0;
    long queueSamples = 0;
    int longestQueue = 0;
    int fired = 0;

    Shop(int customers) { this.customers = customers; }

    void schedule(Event e, int at) {
        e.time = at;
        e.seq = nextSeq++;
        events.add(e);
    }

    bool closed() { return served == customers; }

    void startService(int till, int arrivedAt, int now) {
        tillBusy[till] = true;
        int wait = now - arrivedAt;
        totalWait += wait;
        if (wait > longestWait) longestWait = wait;
        schedule(new Departure(till, arrivedAt), now + 5 + rng.below(11 + till * 4));
    }

    void arrive(int customer, int now) {
        for (int t = 0; t < 3; t++) {
            if (!tillBusy[t]) {
                startService(t, now, now);
                return;
            }
        }
        waiting[(waitHead + waitingCount) % 4096] = now;
        waitingCount++;
    }

    void depart(int till, int arrivedAt, int now) {
        served++;
        totalStay += now - arrivedAt;
        tillServed[till]++;
        tillBusy[till] = false;
        if (waitingCount > 0) {
            int first = waiting[waitHead];
            waitHead = (waitHead + 1) % 4096;
            waitingCount--;
            startService(till, first, now);
        }
    }

    void run() {
        schedule(new Arrival(0), 0);
        schedule(new Audit(), 0);
        while (events.size > 0) {
            Event e = events.take();
            e.fire(this);
            fired++;
        }
    }
};

int main(String[] args) {
    Shop shop = new Shop(200000);
    shop.run();
    _system_.consoleWrite("events " + shop.fired + " served " + shop.served + "\n");
    _system_.consoleWrite("tills " + shop.tillServed[0] + " " + shop.tillServed[1] + " " + shop.tillServed[2] + "\n");
    _system_.consoleWrite("wait total " + shop.totalWait + " longest " + shop.longestWait + " stay total " + shop.totalStay + "\n");
    _system_.consoleWrite("audits " + shop.audits + " queue samples " + shop.queueSamples + " longest queue " + shop.longestQueue + "\n");
    return 0;
}
