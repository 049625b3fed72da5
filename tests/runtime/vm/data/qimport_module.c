/* A native module for the import tests: two functions, and the entry and
   exit points the loader records. */
int qimport_add(int a, int b) { return a + b; }
int qimport_twice(int a, int b) { return 2 * a + (b - b); }
void KNLMain(void* env, int reason) { (void)env; (void)reason; }
void KNLExit(void* env, int reason) { (void)env; (void)reason; }
