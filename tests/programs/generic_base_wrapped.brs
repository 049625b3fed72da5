// A generic class derived from an instance of itself whose argument is
// wrapped in another template at every level: the instances would never
// end; an error at its declaration says so.
class Wrap<T> {
    T inner;
};

class G<T> : G<Wrap<T>> {
    T held;
};

int main(String[] args) {
    G<int> g = new G<int>();
    return 0;
}
