// The other static library the language-service host loads.
class LibB {
    int b() { return 2; }
};
