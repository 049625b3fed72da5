// Double and int arrays held in members are read element by element in the
// shape of a matrix-vector product (`sum += cells[row + j] * x[j]`), and
// written back plain and compound, while program threads replace the
// members with fresh arrays and the old ones go.  The reader runs alone
// first; the writers start from inside its loop, so that it goes on reading
// through the change.  Every element read must be one some generation
// stored: generation g fills cells with g / 2.0 and steps with g.
class Grid {
    double[] cells;
    int[] steps;
    Refiller[] writers;

    Grid() { refill(0); }

    void refill(int g) {
        int n = 64 + (g % 5) * 32;
        double[] c = new double[n];
        int[] s = new int[n];
        for (int i = 0; i < n; i++) {
            c[i] = g / 2.0;
            s[i] = g;
        }
        cells = c;
        steps = s;
    }

    // Reads and stores back elements; starts the writers at round startAt.
    int scan(int rounds, int highest, int startAt, double[] x) {
        int bad = 0;
        for (int r = 0; r < rounds; r++) {
            if (r == startAt) {
                writers = new Refiller[2];
                for (int w = 0; w < 2; w++) {
                    writers[w] = new Refiller(this, 1000 + w * 1000);
                    writers[w].start();
                }
            }
            int row = r % 8;
            double sum = 0.0;
            for (int j = 0; j < 8; j++) sum += cells[row * 8 + j] * x[j];
            // x is all ones: eight elements of some generations, each at
            // most highest / 2 and a multiple of one half.
            if (sum < 0.0 || sum > highest * 4.0 || sum * 2.0 != (long) (sum * 2.0)) bad++;
            int k = r % 64;
            double v = cells[k];
            if (v < 0.0 || v * 2.0 > highest || v * 2.0 != (long) (v * 2.0)) bad++;
            cells[k] = v;
            cells[k] += 0.0;
            cells[k] *= 1.0;
            int s = steps[k];
            if (s < 0 || s > highest) bad++;
            steps[k] = s;
        }
        return bad;
    }
};

class Refiller : Thread {
    Grid grid;
    int first;
    Refiller(Grid g, int from) {
        grid = g;
        first = from;
    }
    void run() override {
        for (int g = first; g < first + 1500; g++) grid.refill(g);
    }
};

int main(String[] args) {
    Grid grid = new Grid();
    double[] x = new double[8];
    for (int j = 0; j < 8; j++) x[j] = 1.0;
    int bad = 0;
    for (int g = 1; g <= 40; g++) {
        grid.refill(g);
        bad += grid.scan(500, g, -1, x);
    }
    _system_.consoleWrite("one thread: " + bad + " bad reads, last " + grid.cells[7] + " " + grid.steps[7] + "\n");
    bad += grid.scan(300000, 5000, 1000, x);
    grid.writers[0].join();
    grid.writers[1].join();
    bad += grid.scan(1000, 5000, -1, x);
    _system_.consoleWrite("with two writers: " + bad + " bad reads\n");
    return 0;
}
