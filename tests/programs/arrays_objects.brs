// Arrays beyond single elements: arrays of arrays, typed literals, arrays of
// objects that start empty, arrays of a derived class used as arrays of its
// base, arrays changed by the methods they are passed to and returned from
// them, lengths, and indexes outside the array.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

class Cell {
    int v;
    Cell(int v) { this.v = v; }
};

class Shape {
    int sides() { return 0; }
};

class Square : Shape {
    int sides() { return 4; }
};

int totalSides(Shape[] shapes) {
    int s = 0;
    for (int i = 0; i < shapes.length; i++) s += shapes[i].sides();
    return s;
}

void fill(int[] a, int from) {
    for (int i = 0; i < a.length; i++) a[i] = from + i;
}

int[] squares(int n) {
    int[] r = new int[n];
    for (int i = 0; i < n; i++) r[i] = i * i;
    return r;
}

bool outside(int[] a, int index) {
    try {
        a[index] = 1;
    } catch (IndexOutOfBoundsException e) {
        return true;
    }
    return false;
}

int main(String[] args) {
    int[][] grid = new int[3][4];
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) grid[r][c] = r * 10 + c;
    }
    check("array of arrays", grid.length == 3 && grid[1].length == 4 && grid[2][3] == 23 && grid[0][1] == 1);
    int[] row = grid[1];
    row[0] = 99;
    check("a row is shared with its grid", grid[1][0] == 99);

    int[] lit = {5, 6, 7};
    long[] longs = {1, 5000000000L};
    check("typed literals", lit.length == 3 && lit[2] == 7 && longs[1] == 5000000000L);

    Cell[] cells = new Cell[3];
    check("object array starts empty", cells[0] == nilptr && cells[2] == nilptr);
    cells[1] = new Cell(4);
    cells[1].v += 3;
    check("object element fields", cells[1].v == 7);

    int[] a = new int[4];
    fill(a, 10);
    check("callee fills the caller's array", a[0] == 10 && a[3] == 13);
    int[] sq = squares(6);
    check("array returned from a method", sq.length == 6 && sq[5] == 25);
    check("empty array", squares(0).length == 0);

    check("index equal to the length raises", outside(a, 4));
    check("negative index raises", outside(a, -1));
    check("large index raises", outside(a, 2147483647));
    check("a refused store changes nothing", a[0] == 10 && a[3] == 13);

    Square[] tiles = new Square[2];
    tiles[0] = new Square();
    tiles[1] = new Square();
    Shape[] shapes = tiles;
    check("derived array used as a base array", totalSides(tiles) == 8 && totalSides(shapes) == 8);
    Object held = tiles;
    Square[] back = (Square[]) held;
    check("array cast back from Object", back.length == 2 && back[1].sides() == 4);
    Shape[][] board = new Shape[2][2];
    board[1][0] = new Square();
    check("two-dimensional object array", board[1][0].sides() == 4 && board[0][0] == nilptr);

    char[] text = new char[3];
    text[0] = 'a';
    text[1] = text[0] + 1;
    check("char elements", text[1] == 'b' && text[2] == 0);
    return sq[3];
}
