class A {
    int operator >> (int n) { }
};
