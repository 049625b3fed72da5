// Arrays, array types, array literals, element access and casts.
int[] primes = {2, 3, 5, 7, 11};
int[][] grid = new int[3][4];
String[] names = new String[10];

double average(int[] values) {
    long sum = 0L;
    for (int i = 0; i < values.length; i++) sum += values[i];
    return (double) sum / values.length;
}

void fill() {
    grid[1][2] = primes[0] + primes[1];
    Object o = (Object) grid;
    int[] copy = (int[]) o.clone();
    char c = 'x';
    int mask = 0xFF & ~0x0f;
    float ratio = .5f * 1.25f;
    String s = "multi
line string with \"quotes\"";
    names[0] = s.substring(0, 4).trim();
    f()[0] = g().h[1];
}
