// A generic class derived from itself: an error at its declaration, never
// a compiler that recurses until its stack is gone.
class G<T> : G<T> {
    T held;
};

int main(String[] args) {
    G<int> g = new G<int>();
    return 0;
}
