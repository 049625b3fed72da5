// Binary trees of depth 16 built and walked, eight times over, plus one
// long-lived tree of the same depth kept to the end.
class Tree {
    Tree left;
    Tree right;
    Tree(Tree l, Tree r) { left = l; right = r; }
    int count() {
        if (left == nilptr) return 1;
        return 1 + left.count() + right.count();
    }
};

Tree build(int depth) {
    if (depth == 0) return new Tree(nilptr, nilptr);
    return new Tree(build(depth - 1), build(depth - 1));
}

int main(String[] args) {
    Tree kept = build(16);
    long total = 0;
    for (int round = 0; round < 8; round++) {
        total += build(16).count();
    }
    total += kept.count();
    _system_.consoleWrite("" + total + "\n");
    return total == 1179639L ? 0 : 1;
}
