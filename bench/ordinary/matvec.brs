// Power iteration on a dense matrix kept flattened in one double array:
// repeated matrix-vector products, each followed by scaling the vector to a
// largest entry of one.  Prints the estimate of the dominant eigenvalue and
// a checksum of the final vector, both scaled to integers.
class Matrix {
    int n;
    double[] cells;

    Matrix(int n) {
        this.n = n;
        cells = new double[n * n];
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++) {
                double v = ((i * 7 + j * 13) % 17) / 17.0;
                if (i == j) v += 2.0;
                cells[i * n + j] = v;
            }
        }
    }

    void times(double[] x, double[] y) {
        for (int i = 0; i < n; i++) {
            double sum = 0.0;
            int row = i * n;
            for (int j = 0; j < n; j++) sum += cells[row + j] * x[j];
            y[i] = sum;
        }
    }
};

// Scales v so its largest magnitude is one; returns that magnitude.
double normalise(double[] v) {
    double largest = 0.0;
    for (int i = 0; i < v.length; i++) {
        double a = Math.abs(v[i]);
        if (a > largest) largest = a;
    }
    for (int i = 0; i < v.length; i++) v[i] = v[i] / largest;
    return largest;
}

int main(String[] args) {
    int n = 240;
    Matrix m = new Matrix(n);
    double[] x = new double[n];
    double[] y = new double[n];
    for (int i = 0; i < n; i++) x[i] = 1.0 + (i % 5) * 0.25;
    double lambda = 0.0;
    for (int iter = 0; iter < 500; iter++) {
        m.times(x, y);
        lambda = normalise(y);
        double[] t = x;
        x = y;
        y = t;
    }
    double sum = 0.0;
    for (int i = 0; i < n; i++) sum += x[i] * (i + 1);
    _system_.consoleWrite("lambda " + (long) (lambda * 1000000.0) + "\n");
    _system_.consoleWrite("vector " + (long) (sum * 1000.0) + "\n");
    return 0;
}
