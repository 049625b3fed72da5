// A class whose bases, declared after it, have operator methods but not the
// one used: the operator is refused with the operand's class named.
class Leaf : Base {
    int twice() { return (this + this).v + (this * this).v; }
};

class Base {
    int v = 1;
    Base operator + (Base o) { return this; }
    bool operator == (Base o) { return v == o.v; }
};

int main(String[] args) {
    return new Leaf().twice();
}
