// A generic class derived from an ever larger instance of itself: its
// instances would never end; an error at its declaration says so.
class G<T> : G<G<T>> {
    T held;
};

int main(String[] args) {
    G<int> g = new G<int>();
    return 0;
}
