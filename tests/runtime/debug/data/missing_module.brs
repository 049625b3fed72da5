// A native module that cannot be loaded: the debugger hears of each try and
// of the failure before the program ends.
import "quarnnosuchmodule" {
    int cdecl missing();
};

int main(String[] args) {
    return missing();
}
