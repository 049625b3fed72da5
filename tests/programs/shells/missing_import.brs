// A native module that cannot be loaded: the program never starts; the text
// names the module and the shell ends with status 1.
import "quarnnosuchmodule" {
    int cdecl missing();
};

int main(String[] args) {
    _system_.consoleWrite("started\n");
    return missing();
}
