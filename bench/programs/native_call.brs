// 10^7 calls of add(int, int) in a native module (native_call_module.cpp),
// beside method_call's 10^7 calls of a quarn method.
import "nbench.so" {
    int cdecl add(int a, int b);
};

// Writes v in decimal, one digit at a time (no string conversion involved).
void writeNumber(long v) {
    if (v >= 10) {
        writeNumber(v / 10);
    }
    switch (v % 10) {
        case 0: _system_.consoleWrite("0"); break;
        case 1: _system_.consoleWrite("1"); break;
        case 2: _system_.consoleWrite("2"); break;
        case 3: _system_.consoleWrite("3"); break;
        case 4: _system_.consoleWrite("4"); break;
        case 5: _system_.consoleWrite("5"); break;
        case 6: _system_.consoleWrite("6"); break;
        case 7: _system_.consoleWrite("7"); break;
        case 8: _system_.consoleWrite("8"); break;
        default: _system_.consoleWrite("9"); break;
    }
}

int main(String[] args) {
    int s = 0;
    int n = 10000000;
    for (int i = 0; i < n; i++) {
        s = add(s, 1);
    }
    writeNumber(s);
    _system_.consoleWrite("\n");
    return s == 10000000 ? 0 : 1;
}
