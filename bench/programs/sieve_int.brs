// The sieve of Eratosthenes to 10^7 over an int[], counting the primes.
int main(String[] args) {
    int n = 10000000;
    int[] composite = new int[n + 1];
    int count = 0;
    for (int i = 2; i <= n; i++) {
        if (composite[i] == 0) {
            count++;
            if (i <= n / i) {
                for (int j = i * i; j <= n; j += i) {
                    composite[j] = 1;
                }
            }
        }
    }
    _system_.consoleWrite("" + count + "\n");
    return count == 664579 ? 0 : 1;
}
