// Two 200x200 double matrices multiplied, rows kept as arrays of arrays;
// the trace of the product checked.
double[][] filled(int n, double scale) {
    double[][] m = new double[n][n];
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            m[i][j] = scale * (i - j) * (i + j);
        }
    }
    return m;
}

int main(String[] args) {
    int n = 200;
    double[][] a = filled(n, 1.0 / n / n);
    double[][] b = filled(n, 2.0 / n / n);
    double[][] c = new double[n][n];
    for (int i = 0; i < n; i++) {
        double[] ai = a[i];
        double[] ci = c[i];
        for (int k = 0; k < n; k++) {
            double aik = ai[k];
            double[] bk = b[k];
            for (int j = 0; j < n; j++) {
                ci[j] += aik * bk[j];
            }
        }
    }
    double trace = 0.0;
    for (int i = 0; i < n; i++) trace += c[i][i];
    long scaled = (long) (trace * 1000.0);
    _system_.consoleWrite("" + scaled + "\n");
    return scaled == -14088781L ? 0 : 1;
}
