// A small stack machine: programs are assembled into an int array with
// labels patched afterwards, then interpreted by a loop that switches on
// the opcode.  Runs a checksum loop and a prime count by trial division.
class Op {
    static const int HALT = 0;
    static const int PUSH = 1;
    static const int LOAD = 2;
    static const int STORE = 3;
    static const int ADD = 4;
    static const int SUB = 5;
    static const int MUL = 6;
    static const int MOD = 7;
    static const int LT = 8;
    static const int JZ = 9;
    static const int JNZ = 10;
    static const int JMP = 11;
    static const int INC = 12;
};

class Assembler {
    int[] code = new int[256];
    int size = 0;
    int[] labels = new int[16];
    int[] fixAt = new int[64];
    int[] fixLabel = new int[64];
    int fixes = 0;

    void emit(int op) {
        code[size++] = op;
    }
    void emit(int op, int arg) {
        code[size++] = op;
        code[size++] = arg;
    }
    void jump(int op, int label) {
        code[size++] = op;
        fixAt[fixes] = size;
        fixLabel[fixes] = label;
        fixes++;
        code[size++] = -1;
    }
    void mark(int label) {
        labels[label] = size;
    }
    int[] finish() {
        for (int i = 0; i < fixes; i++) code[fixAt[i]] = labels[fixLabel[i]];
        int[] out = new int[size];
        for (int i = 0; i < size; i++) out[i] = code[i];
        return out;
    }
};

class Machine {
    int[] stack = new int[64];
    int[] regs = new int[8];
    long steps = 0;

    int run(int[] code) {
        int pc = 0;
        int sp = 0;
        while (true) {
            int op = code[pc++];
            steps++;
            switch (op) {
                case Op.HALT:
                    return sp;
                case Op.PUSH:
                    stack[sp++] = code[pc++];
                    break;
                case Op.LOAD:
                    stack[sp++] = regs[code[pc++]];
                    break;
                case Op.STORE:
                    regs[code[pc++]] = stack[--sp];
                    break;
                case Op.ADD:
                    sp--;
                    stack[sp - 1] = stack[sp - 1] + stack[sp];
                    break;
                case Op.SUB:
                    sp--;
                    stack[sp - 1] = stack[sp - 1] - stack[sp];
                    break;
                case Op.MUL:
                    sp--;
                    stack[sp - 1] = stack[sp - 1] * stack[sp];
                    break;
                case Op.MOD:
                    sp--;
                    stack[sp - 1] = stack[sp - 1] % stack[sp];
                    break;
                case Op.LT:
                    sp--;
                    stack[sp - 1] = stack[sp - 1] < stack[sp] ? 1 : 0;
                    break;
                case Op.JZ:
                    if (stack[--sp] == 0) pc = code[pc];
                    else pc++;
                    break;
                case Op.JNZ:
                    if (stack[--sp] != 0) pc = code[pc];
                    else pc++;
                    break;
                case Op.JMP:
                    pc = code[pc];
                    break;
                case Op.INC:
                    regs[code[pc++]]++;
                    break;
                default:
                    return -1;
            }
        }
        return -1;
    }
};

// acc = (acc * 31 + i) % 1000003 for i below r2; r3 counts multiples of 3.
int[] checksumProgram() {
    Assembler a = new Assembler();
    a.emit(Op.PUSH, 0); a.emit(Op.STORE, 0);
    a.emit(Op.PUSH, 0); a.emit(Op.STORE, 1);
    a.emit(Op.PUSH, 0); a.emit(Op.STORE, 3);
    a.mark(0);
    a.emit(Op.LOAD, 0); a.emit(Op.LOAD, 2); a.emit(Op.LT); a.jump(Op.JZ, 1);
    a.emit(Op.LOAD, 1); a.emit(Op.PUSH, 31); a.emit(Op.MUL); a.emit(Op.LOAD, 0); a.emit(Op.ADD);
    a.emit(Op.PUSH, 1000003); a.emit(Op.MOD); a.emit(Op.STORE, 1);
    a.emit(Op.LOAD, 0); a.emit(Op.PUSH, 3); a.emit(Op.MOD); a.jump(Op.JNZ, 2);
    a.emit(Op.INC, 3);
    a.mark(2);
    a.emit(Op.INC, 0); a.jump(Op.JMP, 0);
    a.mark(1);
    a.emit(Op.HALT);
    return a.finish();
}

// Counts the primes from 2 below r5 into r1, by trial division.
int[] primesProgram() {
    Assembler a = new Assembler();
    a.emit(Op.PUSH, 2); a.emit(Op.STORE, 0);
    a.emit(Op.PUSH, 0); a.emit(Op.STORE, 1);
    a.mark(0);
    a.emit(Op.LOAD, 0); a.emit(Op.LOAD, 5); a.emit(Op.LT); a.jump(Op.JZ, 4);
    a.emit(Op.PUSH, 2); a.emit(Op.STORE, 2);
    a.mark(1);
    a.emit(Op.LOAD, 0); a.emit(Op.LOAD, 2); a.emit(Op.LOAD, 2); a.emit(Op.MUL); a.emit(Op.LT); a.jump(Op.JNZ, 2);
    a.emit(Op.LOAD, 0); a.emit(Op.LOAD, 2); a.emit(Op.MOD); a.jump(Op.JZ, 3);
    a.emit(Op.INC, 2); a.jump(Op.JMP, 1);
    a.mark(2);
    a.emit(Op.INC, 1);
    a.mark(3);
    a.emit(Op.INC, 0); a.jump(Op.JMP, 0);
    a.mark(4);
    a.emit(Op.HALT);
    return a.finish();
}

int main(String[] args) {
    Machine m = new Machine();
    int[] sums = checksumProgram();
    for (int run = 1; run <= 3; run++) {
        m.regs[2] = 30000 * run;
        m.run(sums);
        _system_.consoleWrite("checksum " + m.regs[2] + ": " + m.regs[1] + " thirds " + m.regs[3] + "\n");
    }
    int[] primes = primesProgram();
    m.regs[5] = 25000;
    m.run(primes);
    _system_.consoleWrite("primes below " + m.regs[5] + ": " + m.regs[1] + "\n");
    _system_.consoleWrite("steps " + m.steps + "\n");
    return 0;
}
