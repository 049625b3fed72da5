// A table-driven scanner: pseudo-random source lines (names, integers,
// decimals, operators and malformed tokens) are generated, then classified
// character by character by a state machine whose transitions live in an
// int table; counts each kind of token.
class Scanner {
    // States.
    static const int START = 0;
    static const int NAME = 1;
    static const int INT = 2;
    static const int INT_DOT = 3;
    static const int DECIMAL = 4;
    static const int OPERATOR = 5;
    static const int BAD = 6;
    // Character classes.
    static const int LETTER = 0;
    static const int DIGIT = 1;
    static const int DOT = 2;
    static const int SPACE = 3;
    static const int OP_CHAR = 4;
    static const int OTHER = 5;

    int[] classOf = new int[128];
    // Entry: next state in the low three bits, above them the kind of the
    // token that the move completes, plus one (zero when none).
    int[] moves = new int[7 * 6];
    int[] counts = new int[7];
    long chars = 0;

    Scanner() {
        for (int c = 0; c < 128; c++) classOf[c] = OTHER;
        for (int c = 'a'; c <= 'z'; c++) classOf[c] = LETTER;
        for (int c = 'A'; c <= 'Z'; c++) classOf[c] = LETTER;
        classOf['_'] = LETTER;
        for (int c = '0'; c <= '9'; c++) classOf[c] = DIGIT;
        classOf['.'] = DOT;
        classOf[' '] = SPACE;
        classOf['+'] = OP_CHAR; classOf['-'] = OP_CHAR; classOf['*'] = OP_CHAR;
        classOf['/'] = OP_CHAR; classOf['='] = OP_CHAR; classOf['<'] = OP_CHAR;
        classOf['>'] = OP_CHAR;
        for (int s = 0; s < 7; s++) {
            for (int k = 0; k < 6; k++) set(s, k, BAD, false);
            set(s, SPACE, START, s != START);
        }
        set(START, LETTER, NAME, false);
        set(START, DIGIT, INT, false);
        set(START, OP_CHAR, OPERATOR, false);
        set(NAME, LETTER, NAME, false);
        set(NAME, DIGIT, NAME, false);
        set(NAME, OP_CHAR, OPERATOR, true);
        set(INT, DIGIT, INT, false);
        set(INT, DOT, INT_DOT, false);
        set(INT, OP_CHAR, OPERATOR, true);
        set(INT_DOT, DIGIT, DECIMAL, false);
        set(DECIMAL, DIGIT, DECIMAL, false);
        set(DECIMAL, OP_CHAR, OPERATOR, true);
        set(OPERATOR, LETTER, NAME, true);
        set(OPERATOR, DIGIT, INT, true);
        set(OPERATOR, OP_CHAR, OPERATOR, false);
        // A number that ends at its dot is malformed.
        set(INT_DOT, SPACE, START, false);
        moves[INT_DOT * 6 + SPACE] = START + ((BAD + 1) << 3);
    }

    void set(int state, int cls, int next, bool completes) {
        int done = completes ? state + 1 : 0;
        moves[state * 6 + cls] = next + (done << 3);
    }

    void scan(String line) {
        int state = START;
        int n = line.length();
        for (int i = 0; i < n; i++) {
            int move = moves[state * 6 + classOf[line.charAt(i)]];
            int done = move >> 3;
            if (done != 0) counts[done - 1]++;
            state = move & 7;
        }
        chars += n;
        // The end of the line ends the last token as a space would.
        int last = moves[state * 6 + SPACE] >> 3;
        if (last != 0) counts[last - 1]++;
    }
};

class Rng {
    int seed;
    Rng(int seed) { this.seed = seed; }
    int below(int n) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        return (seed >> 8) % n;
    }
};

String token(Rng rng, String letters, String digits, String ops) {
    int kind = rng.below(10);
    String t = "";
    if (kind < 4) {
        int len = 1 + rng.below(8);
        for (int i = 0; i < len; i++) t = t + letters.charAt(rng.below(letters.length()));
    } else if (kind < 7) {
        int len = 1 + rng.below(5);
        for (int i = 0; i < len; i++) t = t + digits.charAt(rng.below(10));
        if (kind == 6) t = t + "." + digits.charAt(rng.below(10)) + digits.charAt(rng.below(10));
    } else if (kind < 9) {
        t = t + ops.charAt(rng.below(ops.length()));
        if (rng.below(3) == 0) t = t + "=";
    } else {
        int bad = rng.below(3);
        if (bad == 0) t = "7.";
        else if (bad == 1) t = "x$y";
        else t = "12ab";
    }
    return t;
}

int main(String[] args) {
    String letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
    String digits = "0123456789";
    String ops = "+-*/=<>";
    Rng rng = new Rng(4242);
    int count = 30000;
    String[] lines = new String[count];
    for (int i = 0; i < count; i++) {
        String line = token(rng, letters, digits, ops);
        int tokens = 3 + rng.below(10);
        for (int k = 1; k < tokens; k++) {
            // Operators are sometimes written without spaces around them.
            if (rng.below(4) == 0) line = line + token(rng, letters, digits, ops);
            else line = line + " " + token(rng, letters, digits, ops);
        }
        lines[i] = line;
    }
    Scanner scanner = new Scanner();
    for (int pass = 0; pass < 3; pass++) {
        for (int i = 0; i < count; i++) scanner.scan(lines[i]);
    }
    _system_.consoleWrite("chars " + scanner.chars + "\n");
    _system_.consoleWrite("names " + scanner.counts[Scanner.NAME] + " ints " + scanner.counts[Scanner.INT] +
        " decimals " + scanner.counts[Scanner.DECIMAL] + " operators " + scanner.counts[Scanner.OPERATOR] +
        " malformed " + scanner.counts[Scanner.BAD] + "\n");
    return 0;
}
