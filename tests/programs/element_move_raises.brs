// An element copy `b[k++] = a[j++]` written over two lines whose target
// index runs outside its array: the report names the target's line (the
// store's), not the source's.
class Box {
    int id;
    Box(int i) { id = i; }
};

int main(String[] args) {
    Box[] big = new Box[6];
    for (int i = 0; i < 6; i++) big[i] = new Box(20 + i);
    Box[] small = new Box[3];
    int j = 0;
    int k = 1;
    while (true)
        small[k++] =
            big[j++];
    return 0;
}
