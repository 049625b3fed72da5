// A program that imports a native library: `brask -gs` writes the C++ glue
// source such a library implements:
//   build/bin/brask -gs examples/clock.brs -o build/
import "libclock.so" {
    long cdecl ticks();
};
int main(String[] args) {
    return 0;
}
