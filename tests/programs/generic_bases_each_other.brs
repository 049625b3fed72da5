// Two generic classes derived from each other: an error at the declaration
// of the first instance, never endless recursion.
class A<T> : B<T> {
    T a;
};

class B<T> : A<T> {
    T b;
};

int main(String[] args) {
    A<int> a = new A<int>();
    return 0;
}
