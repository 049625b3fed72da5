// Chains a million deep of arrays that each hold the one made before, and
// of closures that each capture the one made before: dropped when the
// method that holds them returns, without following them level by level on
// the native stack.
interface Link {
    Link previous();
};

Link wrap(Link before) {
    Link held = before;
    return new Link() {
        Link previous() {
            return held;
        }
    };
}

void dropArrays(int n) {
    Object[] outer = nilptr;
    for (int i = 0; i < n; i++) {
        Object[] a = new Object[1];
        a[0] = outer;
        outer = a;
    }
}

void dropClosures(int n) {
    Link l = nilptr;
    for (int i = 0; i < n; i++) {
        l = wrap(l);
    }
}

int main(String[] args) {
    dropArrays(1000000);
    _system_.consoleWrite("arrays dropped\n");
    dropClosures(1000000);
    _system_.consoleWrite("closures dropped\n");
    return 0;
}
