// An imported module that is not there: the program never starts, the
// loader's text is printed and the run ends with status 1.
import "nvalues_nowhere" {
    int cdecl nv_add(int a, int b);
};

int main(String[] args) {
    _system_.consoleWrite("started\n");
    return nv_add(1, 2);
}
