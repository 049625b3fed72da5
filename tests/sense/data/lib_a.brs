// One of the static libraries the language-service host loads.
class LibA {
    int a() { return 1; }
};
