// A recursive-descent parser and evaluator for integer expressions over
// pseudo-random expression texts, some of them damaged on purpose.  Syntax
// errors and division by zero are thrown as exceptions, caught per
// expression and counted.
class ParseError : Exception {
    int position;
    ParseError(String what, int position) {
        super(what);
        this.position = position;
    }
};

class EvalError : Exception {
    EvalError(String what) { super(what); }
};

class Parser {
    // Token kinds.
    static const int END = 0;
    static const int NUMBER = 1;
    static const int OP = 2;
    static const int OPEN = 3;
    static const int CLOSE = 4;

    String src;
    int pos;
    int kind;
    long number;
    char op;
    int tokenStart;

    long parse(String text) {
        src = text;
        pos = 0;
        advance();
        long v = expression();
        if (kind != END) throw new ParseError("trailing input", tokenStart);
        return v;
    }

    void advance() {
        int n = src.length();
        while (pos < n && src.charAt(pos) == ' ') pos++;
        tokenStart = pos;
        if (pos >= n) {
            kind = END;
            return;
        }
        char c = src.charAt(pos);
        if (c >= '0' && c <= '9') {
            long v = 0;
            while (pos < n) {
                c = src.charAt(pos);
                if (c < '0' || c > '9') break;
                v = v * 10 + (c - '0');
                pos++;
            }
            kind = NUMBER;
            number = v;
            return;
        }
        pos++;
        if (c == '(') kind = OPEN;
        else if (c == ')') kind = CLOSE;
        else if (c == '+' || c == '-' || c == '*' || c == '/') {
            kind = OP;
            op = c;
        } else {
            throw new ParseError("unexpected character", tokenStart);
        }
    }

    long expression() {
        long v = term();
        while (kind == OP && (op == '+' || op == '-')) {
            char o = op;
            advance();
            long r = term();
            if (o == '+') v = v + r;
            else v = v - r;
        }
        return v;
    }

    long term() {
        long v = factor();
        while (kind == OP && (op == '*' || op == '/')) {
            char o = op;
            advance();
            long r = factor();
            if (o == '*') {
                v = v * r;
            } else {
                if (r == 0) throw new EvalError("division by zero");
                v = v / r;
            }
        }
        return v;
    }

    long factor() {
        if (kind == NUMBER) {
            long v = number;
            advance();
            return v;
        }
        if (kind == OPEN) {
            advance();
            long v = expression();
            if (kind != CLOSE) throw new ParseError("missing )", tokenStart);
            advance();
            return v;
        }
        if (kind != OP || op != '-') throw new ParseError("operand expected", tokenStart);
        advance();
        return -factor();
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

String generate(Rng rng, int depth) {
    if (depth == 0 || rng.below(4) == 0) {
        if (rng.below(8) == 0) return "-" + rng.below(10);
        return "" + rng.below(100);
    }
    String ops = "+-*/";
    String left = generate(rng, depth - 1);
    char o = ops.charAt(rng.below(4));
    String right = generate(rng, depth - 1);
    String text = left + " " + o + " " + right;
    if (rng.below(2) == 0) return "(" + text + ")";
    return text;
}

// Damages a text now and then: a stray character, a lost last character
// or an unbalanced parenthesis.
String damage(Rng rng, String text) {
    int what = rng.below(12);
    if (what == 0) {
        int at = rng.below(text.length());
        String tail = "";
        if (at + 1 < text.length()) tail = text.substring(at + 1, text.length());
        return text.substring(0, at) + "?" + tail;
    }
    if (what == 1) return text.substring(0, text.length() - 1);
    if (what == 2) return "(" + text;
    return text;
}

int main(String[] args) {
    Rng rng = new Rng(777);
    Parser parser = new Parser();
    int good = 0, syntax = 0, divide = 0;
    long sum = 0;
    long positions = 0;
    for (int i = 0; i < 50000; i++) {
        String text = damage(rng, generate(rng, 3));
        try {
            long v = parser.parse(text);
            good++;
            long m = v % 1000003;
            if (m < 0) m += 1000003;
            sum = (sum * 31 + m) % 1000000007;
        } catch (ParseError e) {
            syntax++;
            positions += e.position;
        } catch (EvalError e) {
            divide++;
        }
    }
    _system_.consoleWrite("good " + good + " syntax " + syntax + " divide " + divide + "\n");
    _system_.consoleWrite("checksum " + sum + " positions " + positions + "\n");
    return 0;
}
