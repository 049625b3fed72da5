// 10^6 objects of two fields, all alive at once in a list (the bench takes
// the peak memory over the start-up program's, per object).
class Cell {
    Cell next;
    int value;
};

int main(String[] args) {
    Cell head = nilptr;
    for (int i = 0; i < 1000000; i++) {
        Cell c = new Cell();
        c.value = i;
        c.next = head;
        head = c;
    }
    long sum = 0;
    for (Cell c = head; c != nilptr; c = c.next) sum += c.value;
    _system_.consoleWrite("" + sum + "\n");
    return sum == 499999500000L ? 0 : 1;
}
