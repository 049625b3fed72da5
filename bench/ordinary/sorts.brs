// Staff records sorted three times by a merge sort that takes its ordering
// as a comparator object: by salary, by department then age, and by name
// length then id.  Each order is summarised by a rolling checksum of ids.
interface Comparator {
    int compare(Person a, Person b);
};

class Person {
    int id;
    int dept;
    int age;
    int salary;
    String name;
    Person(int id, int dept, int age, int salary, String name) {
        this.id = id;
        this.dept = dept;
        this.age = age;
        this.salary = salary;
        this.name = name;
    }
};

class BySalary : Comparator {
    int compare(Person a, Person b) {
        return a.salary - b.salary;
    }
};

class ByDeptAge : Comparator {
    int compare(Person a, Person b) {
        if (a.dept != b.dept) return a.dept - b.dept;
        return a.age - b.age;
    }
};

class ByNameId : Comparator {
    int compare(Person a, Person b) {
        int d = a.name.length() - b.name.length();
        if (d != 0) return d;
        return a.id - b.id;
    }
};

class Rng {
    int seed;
    Rng(int seed) { this.seed = seed; }
    int below(int n) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        return (seed >> 8) % n;
    }
};

class MergeSorter {
    Person[] tmp;
    Comparator cmp;

    MergeSorter(int n) { tmp = new Person[n]; }

    void sort(Person[] a, Comparator c) {
        cmp = c;
        sortRange(a, 0, a.length);
    }

    void sortRange(Person[] a, int lo, int hi) {
        if (hi - lo < 2) return;
        int mid = (lo + hi) / 2;
        sortRange(a, lo, mid);
        sortRange(a, mid, hi);
        int i = lo, j = mid, k = lo;
        while (i < mid && j < hi) {
            if (cmp.compare(a[j], a[i]) < 0) tmp[k++] = a[j++];
            else tmp[k++] = a[i++];
        }
        while (i < mid) tmp[k++] = a[i++];
        while (j < hi) tmp[k++] = a[j++];
        for (k = lo; k < hi; k++) a[k] = tmp[k];
    }
};

long checksum(Person[] people) {
    long sum = 0;
    for (int i = 0; i < people.length; i++) {
        sum = (sum * 31 + people[i].id) % 1000000007;
    }
    return sum;
}

int main(String[] args) {
    int n = 30000;
    String[] syllables = new String[6];
    syllables[0] = "an"; syllables[1] = "bo"; syllables[2] = "cel";
    syllables[3] = "dru"; syllables[4] = "e"; syllables[5] = "fin";
    Rng rng = new Rng(42);
    Person[] people = new Person[n];
    for (int i = 0; i < n; i++) {
        String name = syllables[rng.below(6)];
        int parts = rng.below(3);
        for (int p = 0; p < parts; p++) name = name + syllables[rng.below(6)];
        people[i] = new Person(i, rng.below(12), 20 + rng.below(45), 30000 + rng.below(90000), name);
    }
    MergeSorter sorter = new MergeSorter(n);
    Comparator[] orders = new Comparator[3];
    orders[0] = new BySalary();
    orders[1] = new ByDeptAge();
    orders[2] = new ByNameId();
    for (int round = 0; round < 2; round++) {
        for (int o = 0; o < orders.length; o++) {
            sorter.sort(people, orders[o]);
            _system_.consoleWrite("order " + o + ": " + checksum(people) + " first " + people[0].id + " last " + people[n - 1].id + "\n");
        }
    }
    return 0;
}
