/* A stand-in for a Linux runtime shell: an ordinary executable that the
   packer's tests give a ".vm" section and then run, to see that packing
   left it runnable. */
int main(void) { return 7; }
